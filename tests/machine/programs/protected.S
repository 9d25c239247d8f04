# Enters protected mode with its own GDT and IDT (the .COM's segment at PSP 0800h, linear
# 8000h, as a 16-bit code and data segment), and checks what comes through the IDT: a #GP with
# its error code and the address of the faulting instruction, an INT n, the timer's IRQ0, and
# a far call through a 286 call gate (whose high offset word, which a 386 ignores, is FFFFh).
# Then back to real mode and out through DOS with what it found: exit code 0 when all is right,
# else the number of the first check that failed.
    .code16
    .include "common.inc"
    .set BASE, 0x8000
    .set CODE, 0x08
    .set DATA, 0x10
    .set GATE, 0x18
    .set BAD_SELECTOR, 0x58        # past the GDT's limit: #GP(58h)
    .text
    cli
    mov $0xFF, %al                  # only IRQ0 through
    out %al, $0x21
    mov $0xFE, %al
    out %al, $0x21
    lgdt gdt_pointer
    lidt idt_pointer
    mov %cr0, %eax
    or $1, %al
    mov %eax, %cr0
    ljmp $CODE, $protected
protected:
    mov $DATA, %ax
    mov %ax, %ds
    mov %ax, %ss
    mov $BAD_SELECTOR, %ax
faulting:
    mov %ax, %es                    # #GP: the handler records and skips it
after_fault:
    int $0x30
    lcall $GATE, $0
    sti
    hlt                             # until IRQ0
    cli
    # Back to real mode.
    mov %cr0, %eax
    and $0xFE, %al
    mov %eax, %cr0
    ljmp $0x0800, $real
real:
    mov %cs, %ax
    mov %ax, %ds
    mov %ax, %ss
    mov $1, %al
    cmpw $BAD_SELECTOR, gp_error
    jne done
    mov $2, %al
    cmpw $faulting, gp_ip
    jne done
    mov $3, %al
    cmpw $CODE, gp_cs
    jne done
    mov $4, %al
    cmpb $1, int_taken
    jne done
    mov $5, %al
    cmpb $1, irq_taken
    jne done
    mov $6, %al
    cmpb $1, gate_taken
    jne done
    mov $0, %al
done:
    mov $0x4C, %ah
    int $0x21

general_protection:
    popw gp_error
    popw gp_ip
    popw gp_cs
    popw %bx                        # the flags
    push %bx
    push %cs
    push $after_fault
    iret
software:
    movb $1, int_taken
    iret
through_gate:
    movb $1, gate_taken
    lret
timer:
    movb $1, irq_taken
    push %ax
    mov $0x20, %al
    out %al, $0x20
    pop %ax
    iret

gp_error: .word 0
gp_ip: .word 0
gp_cs: .word 0
int_taken: .byte 0
irq_taken: .byte 0
gate_taken: .byte 0

    .balign 8
gdt:
    .quad 0
    .word 0xFFFF, BASE & 0xFFFF     # CODE: 16-bit, readable
    .byte BASE >> 16, 0x9A, 0x00, 0x00
    .word 0xFFFF, BASE & 0xFFFF     # DATA: 16-bit, writable
    .byte BASE >> 16, 0x92, 0x00, 0x00
    .word through_gate, CODE        # GATE: a 286 call gate, no parameters
    .byte 0, 0x84
    .word 0xFFFF
gdt_end:
gdt_pointer:
    .word gdt_end - gdt - 1
    .long BASE + gdt

# 16-bit interrupt gates: #GP at 0Dh, IRQ0 at 08h (where the PIC sends it), INT 30h.
    .macro gate handler
    .word \handler, CODE
    .byte 0, 0x86
    .word 0
    .endm
    .balign 8
idt:
    .rept 8
    .quad 0
    .endr
    gate timer                      # 08h
    .rept 4
    .quad 0
    .endr
    gate general_protection         # 0Dh
    .rept 0x30 - 0x0E
    .quad 0
    .endr
    gate software                   # 30h
idt_end:
idt_pointer:
    .word idt_end - idt - 1
    .long BASE + idt
