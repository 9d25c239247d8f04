/*
 * The recording's five blocks, as the player reaches them: each a RecordingBlock descriptor
 * {paragraphs of its segment below the code segment, length in bytes}, and the play list,
 * the order in which they sound. The bytes themselves are built into far segments of their
 * own (the linker places them and computes the distances).
 */
#include "recording_layout.h"

    .section .rodata
    .balign 2
recording_block1: .word __block1_distance, __block1_length
recording_block2: .word __block2_distance, __block2_length
recording_block3: .word __block3_distance, __block3_length
recording_block4: .word __block4_distance, __block4_length
recording_block5: .word __block5_distance, __block5_length

/* Block 2 sounds twice in a row, every other block once (the list is in recording_layout.h). */
    .globl play_list, play_list_end
play_list:
    .irp block, VEXO_PLAY_LIST
    .word recording_block\block
    .endr
play_list_end:

    .section .note.GNU-stack, "", @progbits
