# The emulated machine's ROM at F000:0000. Hardware interrupt handlers are real code so that
# their instructions, stack use and port accesses are what the program under test sees; the
# service stubs hand the call to the host with the same `int` a program would use, so that a
# far call through a saved vector works as well. It holds to the 8086's instructions, so that
# it runs whichever processor the machine stands in for.
    .arch i8086
    .code16
    .text

# The BIOS data area at segment 0040h: the fields the handlers keep.
    .equ BIOS_DATA_SEGMENT, 0x40
    .equ MOTOR_STATUS, 0x3f       # bits 0-3: diskette motor running
    .equ MOTOR_TIMEOUT, 0x40      # ticks left until the motors are turned off
    .equ TICKS_LOW, 0x6c          # timer ticks since midnight
    .equ TICKS_HIGH, 0x6e
    .equ DAY_ROLLOVER, 0x70       # set when the count passes midnight
    .equ TICKS_PER_DAY_HIGH, 0x18 # midnight at 1800B0h ticks
    .equ TICKS_PER_DAY_LOW, 0xb0
    .equ MOTORS_OFF_MASK, 0xf0

    .equ PIC_COMMAND, 0x20
    .equ END_OF_INTERRUPT, 0x20
    .equ KEYBOARD_DATA, 0x60
    .equ STORE_KEY_CALL, 0xf0     # the host's private call, see below

# IRQ0: advance the time-of-day count, run the diskette motor timeout, acknowledge.
    .org 0x00
timer_irq:
    push %ds
    push %ax
    mov $BIOS_DATA_SEGMENT, %ax
    mov %ax, %ds
    addw $1, TICKS_LOW
    adcw $0, TICKS_HIGH
    cmpw $TICKS_PER_DAY_HIGH, TICKS_HIGH
    jne 1f
    cmpw $TICKS_PER_DAY_LOW, TICKS_LOW
    jne 1f
    movw $0, TICKS_LOW
    movw $0, TICKS_HIGH
    movb $1, DAY_ROLLOVER
1:  cmpb $0, MOTOR_TIMEOUT        # the timeout counts down only while it runs
    je 2f
    decb MOTOR_TIMEOUT
    jne 2f
    andb $MOTORS_OFF_MASK, MOTOR_STATUS   # timeout over: every diskette motor is off
2:  mov $END_OF_INTERRUPT, %al
    out %al, $PIC_COMMAND
    pop %ax
    pop %ds
    iret

# IRQ1: take the byte from the keyboard controller; the host turns the key into a BIOS key
# word in the buffer at 0040:001E (private call 0F0h, honoured only from this ROM).
    .org 0x50
keyboard_irq:
    push %ax
    in $KEYBOARD_DATA, %al
    int $STORE_KEY_CALL
    mov $END_OF_INTERRUPT, %al
    out %al, $PIC_COMMAND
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
