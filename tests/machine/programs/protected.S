# Enters protected mode with its own GDT and IDT (the .COM's segment at PSP 0800h, linear
# 8000h, as a 16-bit code and data segment), and checks what comes through the IDT: a #GP with
# its error code and the address of the faulting instruction, an INT n, the timer's IRQ0, and
# a far call through a 286 call gate (whose high offset word, which a 386 ignores, is FFFFh),
# and paging: with the first megabyte mapped at E0000000h as well, code run there reads its
# own data there.
# Then back to real mode and out through DOS with what it found: exit code 0 when all is right,
# else the number of the first check that failed.
    .code16
    .include "common.inc"
    .set BASE, 0x8000
    .set CODE, 0x08
    .set DATA, 0x10
    .set GATE, 0x18
    .set HIGH_CODE, 0x20            # CODE's bytes at their linear address + E0000000h
    .set FLAT, 0x28                 # 4 GiB from 0
    .set HIGH, 0xE0000000
    .set TABLES, 0x2000             # segment of the page directory and its two tables
    .set BAD_SELECTOR, 0x58        # past the GDT's limit: #GP(58h)
    .text
    cli
    mov $0xFF, %al                  # only IRQ0 through
    out %al, $0x21
    mov $0xFE, %al
    out %al, $0x21
    # The page directory: linear 0 and E0000000h each to a table of the first megabyte.
    mov $TABLES, %ax
    mov %ax, %es
    xor %di, %di
    xor %ax, %ax
    mov $0x1800, %cx
    cld
    rep stosw
    movl $(TABLES * 16 + 0x1003), %es:0
    movl $(TABLES * 16 + 0x2003), %es:(HIGH >> 20)
    mov $0x1000, %di
    mov $3, %eax                    # present, writable
    mov $256, %cx
1:  mov %eax, %es:(%di)
    mov %eax, %es:0x1000(%di)
    add $0x1000, %eax
    add $4, %di
    loop 1b
    mov $(TABLES * 16), %eax
    mov %eax, %cr3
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
    mov %cr0, %eax
    or $0x80000000, %eax
    mov %eax, %cr0
    ljmp $HIGH_CODE, $paged
paged:
    mov $FLAT, %ax
    mov %ax, %es
    mov $(HIGH + BASE + paging_magic), %ebx
    mov %es:(%ebx), %ax
    cmp paging_magic, %ax
    jne 1f
    movb $1, paged_read
1:  ljmp $CODE, $unpaged
unpaged:
    mov %cr0, %eax
    and $0x7FFFFFFF, %eax
    mov %eax, %cr0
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
    mov $7, %al
    cmpb $1, paged_read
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
paged_read: .byte 0
paging_magic: .word 0x5AA5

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
    .word 0xFFFF, BASE & 0xFFFF     # HIGH_CODE: 16-bit, readable
    .byte BASE >> 16, 0x9A, 0x00, HIGH >> 24
    .word 0xFFFF, 0                 # FLAT: 4 GiB in pages, writable
    .byte 0, 0x92, 0x8F, 0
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
