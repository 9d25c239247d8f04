# Counts IRQ0 in its own handler while the foreground idles; the divisor and whether the
# handler acknowledges are parameters the tests patch.
    .code16
    .include "common.inc"
    .text
start:
    jmp main
    .org 0x04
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

handler:
    incw %cs:count
    cmpb $0, %cs:send_eoi
    je 1f
    push %ax
    mov $0x20, %al
    out %al, $0x20
    pop %ax
1:  iret
