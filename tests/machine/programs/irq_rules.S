# Runs the timer at divisor 96 through three phases marked in the port log: interrupts
# disabled, IRQ0 masked in the PIC, and a handler that stops acknowledging.
    .code16
    .include "common.inc"
    program_with_parameters
count:    .word 0        # 104h
send_eoi: .byte 1        # 106h
main:
    install_irq0 handler
    cli
    mov $96, %ax
    set_timer_divisor

    mark 1                # IF clear for several timer periods
    mov $600, %cx
1:  loop 1b
    mark 2
    sti
    nop                   # the latched request is taken after this instruction
    nop

    mov $0x01, %al        # IRQ0 masked with IF set
    out %al, $0x21
    mark 3
    mov $600, %cx
2:  loop 2b
    mark 4
    mov $0x00, %al
    out %al, $0x21        # taken right after this instruction
    nop

    movb $0, %cs:send_eoi # the next handler leaves IRQ0 in service
    mark 5
    mov $3000, %cx
3:  loop 3b
    mark 6
    exit_with 0

    counting_irq0_handler count, send_eoi
