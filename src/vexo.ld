/*
 * Layout of vexo.exe, a DOS MZ executable with no relocations.
 *
 * File:   MZ header (32 bytes) | recording blocks 1-5, each on a paragraph | near segment
 * Memory: the load module as in the file, then the rest of the 64 KB near segment
 *         (bss and stack) covered by the header's minimum allocation.
 *
 * The near segment holds code, data, bss and stack with CS = DS = ES = SS; its offsets start
 * at 0. Each recording block is linked at offset 0 of its own far segment, which the program
 * finds at run time as CS minus the block's distance in paragraphs (exported below).
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

MZ_HEADER_BYTES = 32;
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
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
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

ASSERT(SIZEOF(.block1) == 63824, "recording block 1 must be 63,824 bytes")
ASSERT(SIZEOF(.block2) == 65499, "recording block 2 must be 65,499 bytes")
ASSERT(SIZEOF(.block3) == 65498, "recording block 3 must be 65,498 bytes")
ASSERT(SIZEOF(.block4) == 65404, "recording block 4 must be 65,404 bytes")
ASSERT(SIZEOF(.block5) == 64999, "recording block 5 must be 64,999 bytes")
ASSERT(_start == 0, "the entry must open the near segment")
ASSERT(__bss_end <= STACK_TOP - 1024, "near segment: code, data and bss leave under 1 KB of stack")
ASSERT(__file_bytes / 512 < 0xFFFF, "image too large for the MZ header")
