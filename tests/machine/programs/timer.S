# Counts IRQ0 in its own handler while the foreground idles; the divisor and whether the
# handler acknowledges are parameters the tests patch.
    .code16
    .include "common.inc"
    program_with_parameters
divisor:  .word 0x0060   # 104h
count:    .word 0        # 106h
send_eoi: .byte 1        # 108h
main:
    install_irq0 handler
    cli
    mov divisor, %ax
    set_timer_divisor
    sti
idle:
    jmp idle

    counting_irq0_handler count, send_eoi
