/*
 * The PC's I/O ports the program uses, and the bits in them that both its C++ and its assembly
 * write, as plain numbers: io.h's Port and the speaker player (player.S, through the C
 * preprocessor) read this one definition.
 */
#ifndef VEXO_PC_PORTS_H
#define VEXO_PC_PORTS_H

/* The 8259A interrupt controller: command (end of interrupt) and interrupt mask. */
#define PORT_PIC_COMMAND 0x20
#define PORT_PIC_MASK 0x21
#define PIC_END_OF_INTERRUPT 0x20 /* non-specific EOI */
#define PIC_IRQ0_TIMER 0x01       /* mask bit of the timer's line */
#define PIC_IRQ1_KEYBOARD 0x02    /* mask bit of the keyboard's line */

/* The 8253 timer: channel 0's count and the control word. */
#define PORT_TIMER_CHANNEL0 0x40
#define PORT_TIMER_CONTROL 0x43

/* System control port B: bit 0 gates timer channel 2 to the speaker, bit 1 drives its line. */
#define PORT_SYSTEM_CONTROL 0x61
#define SYSTEM_CONTROL_SPEAKER_GATE 0x01
#define SYSTEM_CONTROL_SPEAKER_DATA 0x02

/* The Hercules card: 6845 index (word writes put the value in 3B5h), mode control, configuration. */
#define PORT_HGC_CRTC 0x3B4
#define PORT_HGC_MODE_CONTROL 0x3B8
#define PORT_HGC_CONFIGURATION 0x3BF

#endif
