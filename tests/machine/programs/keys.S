# Optionally masks IRQ1 for some BIOS ticks, polls the keyboard status once, then reads
# `wanted` keys with the BIOS read-key call and exits with that count.
    .code16
    .include "common.inc"
    program_with_parameters
wanted:     .byte 1          # 104h
mask_ticks: .byte 0          # 105h
status_zf:  .byte 0xFF       # 106h: ZF of the status call, 1 = no key
            .byte 0
status_ax:  .word 0          # 108h
keys:       .fill 8, 2, 0    # 10Ah: the key words read
main:
    cmpb $0, mask_ticks
    je read
    in $0x21, %al
    or $0x02, %al
    out %al, $0x21
    mark 1
    mov $0x40, %ax
    mov %ax, %es
    mov %es:0x6c, %bx
    movzbw mask_ticks, %cx
    add %cx, %bx
1:  cmp %bx, %es:0x6c
    jne 1b
    in $0x21, %al
    and $0xFD, %al
    out %al, $0x21
    mark 2
read:
    mov $0x01, %ah
    int $0x16
    setz status_zf
    mov %ax, status_ax
    mov $keys, %di
    movzbw wanted, %cx
2:  jcxz done
    mov $0x00, %ah
    int $0x16
    mov %ax, (%di)
    add $2, %di
    dec %cx
    jmp 2b
done:
    mov wanted, %al
    mov $0x4C, %ah
    int $0x21
