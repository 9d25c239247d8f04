# Starts diskette motor 0 and 1 with a timeout of 3 ticks, then waits for 5 BIOS ticks.
    .code16
    .include "common.inc"
    .text
    mov $0x40, %ax
    mov %ax, %es
    movb $3, %es:0x40
    movb $0x83, %es:0x3f
    mov %es:0x6c, %bx
    add $5, %bx
1:  cmp %bx, %es:0x6c
    jne 1b
    exit_with 0
