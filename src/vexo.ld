/*
 * Layout of vexo.exe, a DOS MZ executable with no relocations. The build runs this script
 * through the C preprocessor, which brings in the recording's layout from
 * data/recording_layout.h, the definition the host tools share.
 *
 * File:   MZ header with the layout mark | recording blocks 1-5, each on a paragraph | near segment
 * Memory: the load module as in the file, then the rest of the 64 KB near segment
 *         (bss and stack) covered by the header's minimum allocation.
 *
 * The near segment holds code, data, bss and stack with CS = DS = ES = SS; its offsets start
 * at 0. Each recording block is linked at offset 0 of its own far segment, which the program
 * finds at run time as CS minus the block's distance in paragraphs (exported below).
 */
#include "recording_layout.h"

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

MZ_HEADER_BYTES = VEXO_MZ_HEADER_BYTES;
STACK_TOP = 0xFFFC;

SECTIONS
{
    .mz_header 0 : AT(0)
    {
        SHORT(0x5A4D)                               /* "MZ" */
        SHORT(__file_bytes % 512)                   /* bytes in the last 512-byte page */
        SHORT((__file_bytes + 511) / 512)           /* pages in the file */
        SHORT(0)                                    /* relocation entries */
        SHORT(MZ_HEADER_BYTES / 16)                 /* header size in paragraphs */
        SHORT(__min_alloc_paragraphs)               /* minimum extra paragraphs: bss and stack */
        SHORT(0xFFFF)                               /* maximum extra paragraphs */
        SHORT(__near_paragraph)                     /* SS, relative to the load segment */
        SHORT(STACK_TOP)                            /* SP */
        SHORT(0)                                    /* checksum, unused */
        SHORT(_start)                               /* IP */
        SHORT(__near_paragraph)                     /* CS, relative to the load segment */
        SHORT(0x1C)                                 /* offset of the (empty) relocation table */
        SHORT(0)                                    /* overlay number */
        __layout_mark = .;
        LONG(VEXO_MARK_SIGNATURE)                   /* the layout mark: signature, version, */
        SHORT(VEXO_LAYOUT_VERSION)                  /* and each block's length */
        SHORT(SIZEOF(.block1))
        SHORT(SIZEOF(.block2))
        SHORT(SIZEOF(.block3))
        SHORT(SIZEOF(.block4))
        SHORT(SIZEOF(.block5))
        . = MZ_HEADER_BYTES;
    }

    .block1 0 : AT(MZ_HEADER_BYTES) { KEEP(*(.recording.block1)) }
    .block2 0 : AT(ALIGN(LOADADDR(.block1) + SIZEOF(.block1), 16)) { KEEP(*(.recording.block2)) }
    .block3 0 : AT(ALIGN(LOADADDR(.block2) + SIZEOF(.block2), 16)) { KEEP(*(.recording.block3)) }
    .block4 0 : AT(ALIGN(LOADADDR(.block3) + SIZEOF(.block3), 16)) { KEEP(*(.recording.block4)) }
    .block5 0 : AT(ALIGN(LOADADDR(.block4) + SIZEOF(.block4), 16)) { KEEP(*(.recording.block5)) }

    __near_load = ALIGN(LOADADDR(.block5) + SIZEOF(.block5), 16);
    __near_paragraph = (__near_load - MZ_HEADER_BYTES) / 16;

    .text 0 : AT(__near_load)
    {
        KEEP(*(.text.entry))
        *(.text .text.*)
    }
    /* Each part of the near segment lies in the file at its offset from the segment's start;
       left alone, ld would align the file position by the section's own alignment. */
    .rodata : AT(__near_load + ADDR(.rodata)) { *(.rodata .rodata.*) }
    .data : AT(__near_load + ADDR(.data)) { *(.data .data.*) }
    __near_file_end = .;
    __file_bytes = __near_load + __near_file_end;

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    }
    __min_alloc_paragraphs = (0x10000 - __near_file_end + 15) / 16;

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.fini_array*) *(.ctors*) *(.dtors*) }
}

/* Each block's length, and the distance of its segment below the code segment in paragraphs. */
__block1_length = SIZEOF(.block1);
__block2_length = SIZEOF(.block2);
__block3_length = SIZEOF(.block3);
__block4_length = SIZEOF(.block4);
__block5_length = SIZEOF(.block5);
__block1_distance = __near_paragraph - (LOADADDR(.block1) - MZ_HEADER_BYTES) / 16;
__block2_distance = __near_paragraph - (LOADADDR(.block2) - MZ_HEADER_BYTES) / 16;
__block3_distance = __near_paragraph - (LOADADDR(.block3) - MZ_HEADER_BYTES) / 16;
__block4_distance = __near_paragraph - (LOADADDR(.block4) - MZ_HEADER_BYTES) / 16;
__block5_distance = __near_paragraph - (LOADADDR(.block5) - MZ_HEADER_BYTES) / 16;

ASSERT(SIZEOF(.block1) == VEXO_BLOCK1_BYTES, "recording block 1 is not of its length in recording_layout.h")
ASSERT(SIZEOF(.block2) == VEXO_BLOCK2_BYTES, "recording block 2 is not of its length in recording_layout.h")
ASSERT(SIZEOF(.block3) == VEXO_BLOCK3_BYTES, "recording block 3 is not of its length in recording_layout.h")
ASSERT(SIZEOF(.block4) == VEXO_BLOCK4_BYTES, "recording block 4 is not of its length in recording_layout.h")
ASSERT(SIZEOF(.block5) == VEXO_BLOCK5_BYTES, "recording block 5 is not of its length in recording_layout.h")
ASSERT(__layout_mark == VEXO_MARK_OFFSET, "the layout mark must follow the standard header fields")
ASSERT(_start == 0, "the entry must open the near segment")
ASSERT(__bss_end <= STACK_TOP - 1024, "near segment: code, data and bss leave under 1 KB of stack")
ASSERT(__file_bytes / 512 < 0xFFFF, "image too large for the MZ header")
