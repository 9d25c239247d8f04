# What the processor shows: FLAGS bits 12-15 after trying to clear and to set them, the FLAGS
# in an interrupt frame, optionally (386 code) whether the alignment-check flag can be set,
# then one instruction the tests patch in, optionally run a second time with its first byte
# rewritten.
    .arch i8086
    .code16
    .include "common.inc"
    program_with_parameters
flags_cleared: .word 0      # 104h: FLAGS after POPF of the start value with bits 12-15 clear
flags_set:     .word 0      # 106h: ... with bits 12-15 set
frame_flags:   .word 0      # 108h: FLAGS as an IRQ0 pushed them
eflags_ac:     .long 0      # 10Ah: EFLAGS after POPFD with the alignment-check flag set
check_ac:      .byte 0      # 10Eh: nonzero: run the 386 part
rewrite_with:  .byte 0      # 10Fh: nonzero: a second pass with this byte as the first
instruction:                # 110h: the instruction under test, among NOPs
    .fill 8, 1, 0x90
    jmp done

main:
    pushf
    pop %bx
    mov %bx, %ax
    and $0x0FFF, %ax
    push %ax
    popf
    pushf
    pop flags_cleared
    mov %bx, %ax
    or $0xF000, %ax
    push %ax
    popf
    pushf
    pop flags_set
    push %bx
    popf

    install_irq0 handler
    sti
1:  cmpw $0, frame_flags
    je 1b
    cli

    cmpb $0, check_ac
    je 2f
    .arch i386
    pushfl
    popl %ecx
    movl %ecx, %eax
    orl $0x40000, %eax
    pushl %eax
    popfl
    pushfl
    popl eflags_ac
    pushl %ecx
    popfl
    .arch i8086
2:  jmp instruction
done:
    mov rewrite_with, %al
    cmp $0, %al
    je 3f
    mov %al, instruction
    movb $0, rewrite_with
    jmp instruction
3:  exit_with 0

# Keeps the FLAGS word of its frame (IP, CS, FLAGS above the saved BP and AX).
handler:
    push %ax
    push %bp
    mov %sp, %bp
    mov 8(%bp), %ax
    or $0x0002, %ax           # bit 1 is always set: the word is never 0
    mov %ax, %cs:frame_flags
    mov $0x20, %al
    out %al, $0x20
    pop %bp
    pop %ax
    iret
