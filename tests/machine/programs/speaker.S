# Drives the speaker line through port 61h: data bit on, gate and data on, data off.
    .code16
    .include "common.inc"
    .text
    in $0x61, %al
    and $0xFC, %al
    mov %al, %bl
    or $0x02, %al
    out %al, $0x61      # line high
    mov $100, %cx
1:  loop 1b
    mov %bl, %al
    or $0x03, %al
    out %al, $0x61      # gate on too: the line stays high
    mov $100, %cx
2:  loop 2b
    mov %bl, %al
    out %al, $0x61      # line low
    exit_with 0
