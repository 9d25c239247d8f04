/*
 * The 386 start-up, once the entry has found a 386 or later. DOS hands over with CS:IP and
 * SS:SP from the MZ header and DS = ES = PSP. The compiled code needs DS = ES = SS = CS, a
 * zero upper half of ESP (it addresses the stack through ESP), the direction flag clear and a
 * zeroed bss.
 */
    .code16
    .text
    .globl start_386
start_386:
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
