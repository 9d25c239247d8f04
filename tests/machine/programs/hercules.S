# Programs the Hercules card for 720x348 graphics with word writes to the 6845, lights four
# pixels with the video off, then turns it on.
    .code16
    .include "common.inc"
    .text
    mov $0x3BF, %dx
    mov $0x01, %al
    out %al, %dx
    mov $0x3B8, %dx
    mov $0x00, %al
    out %al, %dx
    mov $0x3B4, %dx
    mov $crtc, %si
    mov $16, %cx
1:  lodsw
    out %ax, %dx
    loop 1b
    mov $0xB000, %ax
    mov %ax, %es
    movb $0x80, %es:0                  # (0, 0)
    movb $0x01, %es:89                 # (719, 0)
    movb $0x40, %es:0x2000             # (1, 1): bank 1
    movb $0x80, %es:(0x6000 + 90 * 86) # (0, 347): bank 3, last row
    mark 1
    mov $0x3B8, %dx
    mov $0x0A, %al
    out %al, %dx
    mark 2
    exit_with 0
crtc:
    .byte 0, 0x35, 1, 0x2D, 2, 0x2E, 3, 0x07, 4, 0x5B, 5, 0x02, 6, 0x57, 7, 0x57
    .byte 8, 0x02, 9, 0x03, 10, 0x00, 11, 0x00, 12, 0x00, 13, 0x00, 14, 0x00, 15, 0x00
