/*
 * Process entry. DOS hands over with CS:IP and SS:SP from the MZ header and DS = ES = PSP.
 * The compiled code needs DS = ES = SS = CS, a zero upper half of ESP (it addresses the stack
 * through ESP), the direction flag clear and a zeroed bss.
 */
    .code16
    .section .text.entry, "ax"
    .globl _start
_start:
    cli
    mov     %cs, %ax
    mov     %ax, %ds
    mov     %ax, %es
    mov     %ax, %ss
    mov     $STACK_TOP, %esp
    sti
    cld
    mov     $__bss_start, %di
    mov     $__bss_end, %cx
    sub     %di, %cx
    xor     %al, %al
    rep stosb
    calll   run_program
    /* run_program never returns; stop here rather than run into whatever follows. */
1:  hlt
    jmp     1b

    .section .note.GNU-stack, "", @progbits
