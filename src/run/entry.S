/*
 * Process entry. It runs on any PC, so the assembler holds this file to the 8086's
 * instructions: the rest of the program is 386 code, and on an older processor the run ends
 * here with a message, before anything in the machine is touched.
 *
 * FLAGS bits 12 to 15 tell the processors apart: on an 8086 or 8088 they cannot be cleared,
 * on a 286 in real mode they cannot be set, on a 386 or later both can be done.
 */
    .arch i8086
    .code16

#include "../platform/dos_functions.h"

#define FLAGS_HIGH_BITS 0xF000

    .section .text.entry, "ax"
    .globl _start
_start:
    pushf
    pop     %bx                     /* the flags as DOS handed them over */
    mov     %bx, %ax
    and     $~FLAGS_HIGH_BITS, %ax
    push    %ax
    popf
    pushf
    pop     %cx                     /* after trying to clear the bits */
    mov     %bx, %ax
    or      $FLAGS_HIGH_BITS, %ax
    push    %ax
    popf
    pushf
    pop     %ax                     /* after trying to set them */
    push    %bx
    popf                            /* the flags as they were */
    and     $FLAGS_HIGH_BITS, %cx
    cmp     $FLAGS_HIGH_BITS, %cx
    je      too_old                 /* 8086 or 8088 */
    test    $FLAGS_HIGH_BITS, %ax
    jz      too_old                 /* 286 */
    jmp     start_386

/* Nothing has been changed yet, so there is nothing to give back: the message and the end. */
too_old:
    push    %cs
    pop     %ds
    mov     $needs_386_text, %dx
    mov     $DOS_DISPLAY_STRING, %ah
    int     $DOS_INTERRUPT
    mov     $(DOS_EXIT << 8 | 1), %ax  /* return code 1 */
    int     $DOS_INTERRUPT

    .section .rodata
needs_386_text:
    .ascii  "This program needs a 386 or later processor.\r\n$"

    .section .note.GNU-stack, "", @progbits
