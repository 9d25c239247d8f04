# Scribbles on CGA memory, sets the BIOS mode patched at 104h, draws four known bytes in
# graphics modes, and reports mode, columns and page from function 0Fh.
    .code16
    .include "common.inc"
    program_with_parameters
mode:    .byte 0x04          # 104h
got:     .word 0             # 105h: AX of function 0Fh
page:    .byte 0xFF          # 107h: BH of function 0Fh
main:
    mov $0xB800, %ax
    mov %ax, %es
    movl $0x55555555, %es:0
    movw $0x5555, %es:0x3FFE
    mov mode, %al
    mov $0x00, %ah
    int $0x10
    mov mode, %al
    and $0xFE, %al
    cmp $0x04, %al
    jne 1f
    movb $0x1B, %es:0          # line 0: pixels 0, 1, 2, 3
    movb $0xE4, %es:0x2000     # line 1: pixels 3, 2, 1, 0
    movb $0xC0, %es:(0x1F40-1) # line 198, last byte: pixel 316 = 3
1:  mov $0x0F, %ah
    mov $0x77, %bh
    int $0x10
    mov %ax, got
    mov %bh, page
    mov $0x4C, %ah
    int $0x21
