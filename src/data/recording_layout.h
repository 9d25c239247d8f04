/*
 * The one definition of where the recording lies in vexo.exe. The linker script and the
 * program's assembly read it through the C preprocessor; the host tools (vexo-encode, the
 * tests) include it too, so that the program and the tools that write into it cannot
 * disagree. Plain numbers only: it must read the same as C++, as assembly and as a linker
 * script. docs/program-layout.md describes the file this makes.
 *
 * File: MZ header (VEXO_MZ_HEADER_BYTES) | blocks 1 to 5 in order, each starting on a
 * paragraph (16 bytes), the gap before the next one zero | the near segment, from the
 * paragraph after block 5 to the end of the file.
 */
#ifndef VEXO_RECORDING_LAYOUT_H
#define VEXO_RECORDING_LAYOUT_H

/*
 * The player's clock: the timer's input clock and the divisor the program sets on channel 0, one
 * sample a tick (about 12,429 ticks a second).
 */
#define VEXO_TIMER_CLOCK_HZ 1193182
#define VEXO_TIMER_DIVISOR 96

#define VEXO_BLOCK_COUNT 5
#define VEXO_BLOCK1_BYTES 63824
#define VEXO_BLOCK2_BYTES 65499
#define VEXO_BLOCK3_BYTES 65498
#define VEXO_BLOCK4_BYTES 65404
#define VEXO_BLOCK5_BYTES 64999

/* The order the blocks sound in, by block number: block 2 twice in a row. */
#define VEXO_PLAY_LIST 1, 2, 2, 3, 4, 5

/*
 * The MZ header is three paragraphs. Its standard fields end at 1Ch; the rest carries the
 * layout mark, which DOS neither loads nor reads (there are no relocation entries):
 *   1Ch  4 bytes   signature "VEXO"
 *   20h  2 bytes   layout version
 *   22h  2 bytes   length of block 1 in bytes, then blocks 2 to 5 at 24h, 26h, 28h, 2Ah
 *   2Ch  4 bytes   zero
 * Raise the version whenever the file is arranged differently in a way the lengths do not
 * show (the header, the order of the parts, where they start).
 */
#define VEXO_MZ_HEADER_BYTES 48
#define VEXO_MARK_OFFSET 0x1C
#define VEXO_MARK_SIGNATURE 0x4F584556 /* "VEXO" as a little-endian 32-bit word */
#define VEXO_MARK_VERSION_OFFSET 0x20
#define VEXO_MARK_LENGTHS_OFFSET 0x22
#define VEXO_LAYOUT_VERSION 1

#endif
