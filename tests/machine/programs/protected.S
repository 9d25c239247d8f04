# Enters protected mode with its own GDT and IDT (the .COM's segment at PSP 0800h, linear
# 8000h, as a 16-bit code and data segment), and checks what comes through the IDT: a #GP with
# its error code and the address of the faulting instruction, an INT n, the timer's IRQ0, and
# a far call through a 286 call gate (whose high offset word, which a 386 ignores, is FFFFh),
# paging (with the first megabyte mapped at E0000000h as well, code run there reads its own data
# there), an undefined instruction (#UD through the IDT) and virtual-8086 mode (an INT n from
# there comes to ring 0 on the TSS's stack, with the data segments cleared).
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
    .set TSS, 0x30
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
undefined:
    .byte 0x8E, 0xC8                # mov cs,ax: #UD
after_undefined:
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
    # To virtual-8086 mode through a 32-bit IRET, with IOPL 3, at the .COM's own segment.
    mov $TSS, %ax
    ltr %ax
    movzwl %sp, %eax
    mov %eax, tss + 4               # ESP0, the stack as it is now
    movw $DATA, tss + 8             # SS0
    pushl $0                        # GS
    pushl $0                        # FS
    pushl $0x0800                   # DS
    pushl $0                        # ES
    pushl $0x0800                   # SS
    pushl $0xE000                   # ESP
    pushl $0x23002                  # EFLAGS: VM, IOPL 3
    pushl $0x0800                   # CS
    pushl $in_v86                   # EIP
    iretl
in_v86:
    int $0x31
    jmp in_v86
after_v86:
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
    mov $8, %al
    cmpw $undefined, ud_ip
    jne done
    mov $9, %al
    cmpw $0x0800, v86_cs
    jne done
    mov $10, %al
    cmpw $0, v86_ds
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
invalid_opcode:
    popw ud_ip
    pop %bx                         # CS
    push %bx
    push $after_undefined
    iret
from_v86:                           # a 16-bit gate: IP, CS, FLAGS, SP, SS, ES, DS, FS, GS
    mov %ds, %bx
    mov $DATA, %ax
    mov %ax, %ds
    mov %bx, v86_ds
    pop %ax
    pop v86_cs
    mov tss + 4, %sp
    jmp after_v86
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
ud_ip: .word 0
v86_cs: .word 0
v86_ds: .word 0xFFFF
    .balign 4
tss:
    .fill 0x68, 1, 0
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
    .word 0x67, BASE + tss          # TSS: a 386 task state segment
    .byte 0, 0x89, 0x00, 0
gdt_end:
gdt_pointer:
    .word gdt_end - gdt - 1
    .long BASE + gdt

# 16-bit interrupt gates: #UD at 06h, IRQ0 at 08h (where the PIC sends it), #GP at 0Dh, INT 30h and 31h.
    .macro gate handler, access=0x86
    .word \handler, CODE
    .byte 0, \access
    .word 0
    .endm
    .balign 8
idt:
    .rept 6
    .quad 0
    .endr
    gate invalid_opcode             # 06h
    .quad 0
    gate timer                      # 08h
    .rept 4
    .quad 0
    .endr
    gate general_protection         # 0Dh
    .rept 0x30 - 0x0E
    .quad 0
    .endr
    gate software                   # 30h
    gate from_v86, 0xE6             # 31h, which ring 3 may call
idt_end:
idt_pointer:
    .word idt_end - idt - 1
    .long BASE + idt
