# The emulated machine's ROM at F000:0000. Hardware interrupt handlers are real code so that
# their instructions, stack use and port accesses are what the program under test sees; the
# service stubs hand the call to the host with the same `int` a program would use, so that a
# far call through a saved vector works as well.
    .code16
    .text

# IRQ0: advance the time-of-day count, run the diskette motor timeout, acknowledge.
    .org 0x00
timer_irq:
    push %ds
    push %ax
    mov $0x40, %ax
    mov %ax, %ds
    addw $1, 0x6c
    adcw $0, 0x6e
    cmpw $0x18, 0x6e          # midnight at 1800B0h ticks
    jne 1f
    cmpw $0xb0, 0x6c
    jne 1f
    movw $0, 0x6c
    movw $0, 0x6e
    movb $1, 0x70
1:  cmpb $0, 0x40             # motor timeout counts down only while it runs
    je 2f
    decb 0x40
    jne 2f
    andb $0xf0, 0x3f          # timeout over: every diskette motor is off
2:  mov $0x20, %al
    out %al, $0x20
    pop %ax
    pop %ds
    iret

# IRQ1: take the byte from the keyboard controller; the host turns the key into a BIOS key
# word in the buffer at 0040:001E (private call 0F0h, honoured only from this ROM).
    .org 0x50
keyboard_irq:
    push %ax
    in $0x60, %al
    int $0xf0
    mov $0x20, %al
    out %al, $0x20
    pop %ax
    iret

    .org 0x70
video_service:
    int $0x10
    lret $2
    .org 0x78
keyboard_service:
    int $0x16
    lret $2
    .org 0x80
dos_service:
    int $0x21
    lret $2
    .org 0x88
terminate_service:
    int $0x20
    iret
    .org 0x90
unused_vector:
    iret
