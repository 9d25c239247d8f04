/*
 * The speaker player's two contexts: the foreground that walks the play list
 * (play_recording, start_block) and the timer interrupt handler (on_timer_tick).
 *
 * PlayerState lives in registers reserved to the player for the whole playback, so the
 * handler needs no set-up, saves nothing and touches memory only to fetch the next byte:
 */
#define BLOCK        %fs    /* segment of the recording block being played */
#define POSITION     %si    /* index of the byte whose bits are playing */
#define END          %di    /* the block's length; finished when POSITION reaches it */
#define CURRENT      %bl    /* that byte, shifted so the next sample is in bit 7 */
#define BITS_LEFT    %bh    /* samples of CURRENT still to play, 8 down to 1 */
#define SPEAKER_BASE %ah    /* port 61h as found, bits 0 and 1 clear */
#define DONE         %cl    /* nonzero: the block is finished, the handler only acknowledges */
/*
 * AL is the handler's scratch register. The foreground uses only BP, DX and the segment
 * registers beside these, and touches the PlayerState registers only while DONE is set or
 * IRQ0 is masked; it clears DONE last. The handler changes nothing else: IRET restores FLAGS.
 */

#include "../platform/pc_ports.h"

    .code16
    .text

/* Vector 08h while the player holds the timer: one sample per tick. */
    .globl on_timer_tick
on_timer_tick:
    test    DONE, DONE
    jnz     acknowledge
    mov     SPEAKER_BASE, %al
    shl     $1, CURRENT             /* the sample into CF */
    jnc     1f
    or      $SYSTEM_CONTROL_SPEAKER_DATA, %al
1:  out     %al, $PORT_SYSTEM_CONTROL
    dec     BITS_LEFT
    jz      next_byte
acknowledge:
    mov     $PIC_END_OF_INTERRUPT, %al
    out     %al, $PORT_PIC_COMMAND
    iret
next_byte:
    mov     $8, BITS_LEFT
    inc     POSITION
    cmp     END, POSITION
    je      block_finished
    mov     BLOCK:(POSITION), CURRENT
    jmp     acknowledge
block_finished:
    mov     $1, DONE
    jmp     acknowledge

/*
 * start_block: loads PlayerState for the play list entry BP points at, an offset of a
 * RecordingBlock descriptor {paragraphs below the code segment, length in bytes}.
 * DONE is cleared last. Uses DX; POSITION holds the descriptor until it is set.
 */
start_block:
    mov     (%bp), POSITION
    mov     %cs, %dx
    sub     0(POSITION), %dx
    mov     %dx, BLOCK
    mov     2(POSITION), END
    xor     POSITION, POSITION
    mov     BLOCK:(POSITION), CURRENT
    mov     $8, BITS_LEFT
    mov     $0, DONE
    ret

/*
 * void play_recording(): plays every entry of the play list in order. Called with
 * interrupts disabled and IRQ0 masked; returns with interrupts disabled, so that no tick
 * lands in compiled code, whose AL the handler would overwrite.
 */
    .globl play_recording
play_recording:
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    pushl   %ebp
    mov     player_speaker_base, SPEAKER_BASE
    mov     $play_list, %bp
    call    start_block
    in      $PORT_PIC_MASK, %al
    and     $~PIC_IRQ0_TIMER, %al
    out     %al, $PORT_PIC_MASK
    sti
/*
 * Between ticks the CPU halts, which costs an emulator nothing: with interrupts off, DONE is
 * tested and, while it is clear, STI lets them in only after the HLT that follows it, so a
 * tick due in between still wakes the HLT and none is slept through. The next block is
 * started with interrupts off, so no tick finds DONE still set in the hand-off.
 */
wait_for_block:
    cli
    test    DONE, DONE
    jnz     block_done
    sti
    hlt
    jmp     wait_for_block
block_done:
    add     $2, %bp
    cmp     $play_list_end, %bp
    je      all_played
    call    start_block
    jmp     wait_for_block
all_played:
    cli
    popl    %ebp
    popl    %edi
    popl    %esi
    popl    %ebx
    retl

    .section .note.GNU-stack, "", @progbits
