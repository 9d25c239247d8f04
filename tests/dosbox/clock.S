# Runs vexo.exe through DOS EXEC and prints the BIOS tick count (0040:006Ch, in hex) before and
# after it, so a DOSBox session shows how far DOS's time of day went on over the run.
    .arch i8086
    .code16
    .text
start:
    mov $stack_top, %sp
    call print_ticks
    mov $0x4A00, %ax              # keep 4 KB, the rest is for vexo.exe
    mov $0x100, %bx
    int $0x21
    mov %cs, tail_segment
    mov %cs, fcb1_segment
    mov %cs, fcb2_segment
    mov %sp, saved_sp
    mov $0x4B00, %ax              # load and run
    mov $program, %dx
    mov $parameters, %bx
    int $0x21
    cli                           # EXEC leaves only CS:IP for certain
    mov %cs, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %ss
    mov saved_sp, %sp
    sti
    call print_ticks
    mov $0x4C00, %ax
    int $0x21

print_ticks:
    push %ds
    mov $0x40, %ax
    mov %ax, %ds
    mov 0x6E, %ax
    mov 0x6C, %bx
    pop %ds
    call print_hex16
    mov %bx, %ax
    call print_hex16
    mov $line_end, %dx
    mov $0x09, %ah
    int $0x21
    ret

print_hex16:
    mov $4, %cx
1:  push %cx
    mov $4, %cl
    rol %cl, %ax
    pop %cx
    push %ax
    and $0x0F, %al
    add $'0', %al
    cmp $'9', %al
    jbe 2f
    add $'A' - '9' - 1, %al
2:  mov %al, %dl
    mov $0x02, %ah
    int $0x21
    pop %ax
    loop 1b
    ret

program:   .asciz "vexo.exe"
line_end:  .ascii "\r\n$"
tail:      .byte 0, 0x0D
parameters:
    .word 0                       # the same environment
    .word tail
tail_segment: .word 0
    .word 0x5C
fcb1_segment: .word 0
    .word 0x6C
fcb2_segment: .word 0
saved_sp:  .word 0
    .fill 256, 1, 0
stack_top:
