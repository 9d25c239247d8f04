# Prints through DOS, opens the file named at 104h, reads twice, closes, and keeps every
# call's carry flag and AX for the tests.
    .code16
    .include "common.inc"
    program_with_parameters
name:       .fill 16, 1, 0   # 104h
read_count: .word 16         # 114h
results:    .fill 8, 2, 0    # 116h: CF, AX of open, read, read, close
text:       .ascii "ab$cd"
main:
    mov $text, %dx
    mov $0x09, %ah
    int $0x21
    mov $'X', %dl
    mov $0x02, %ah
    int $0x21

    mov $results, %di
    mov $name, %dx
    mov $0x3D00, %ax
    int $0x21
    call keep
    jc done
    mov %ax, %bx
    mov read_count, %cx
    mov $buffer, %dx
    mov $0x3F, %ah
    int $0x21
    call keep
    mov read_count, %cx
    mov $(buffer + 0x100), %dx
    mov $0x3F, %ah
    int $0x21
    call keep
    mov $0x3E, %ah
    int $0x21
    call keep
done:
    exit_with 0

# Stores CF (as 0/1) and AX at DI and moves DI on; keeps CF.
keep:
    setc %cs:(%di)
    movb $0, %cs:1(%di)
    mov %ax, %cs:2(%di)
    add $4, %di
    cmpb $0, %cs:-4(%di)
    je 1f
    stc
1:  ret

    .org 0x200
buffer:
