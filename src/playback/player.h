// The speaker player: takes the system timer, plays the recording through the PC speaker
// one bit per tick, and gives the timer back.
#pragma once

#include <stdint.h>

// Silences the speaker, waits for the diskette motors, installs the tick handler and speeds
// the timer up. Returns with interrupts disabled and IRQ0 and IRQ1 masked.
void take_over_timer();

// Restores the standard timer rate and the saved vector, moves the BIOS time of day on by the
// time the timer was held, unmasks IRQ0 and IRQ1.
void release_timer();

extern "C" {
// Plays the play list to its end; enables interrupts once the first block is loaded and
// returns with them disabled.
void play_recording();

// The vector 08h handler during playback.
void on_timer_tick();

// Port 61h as found at take-over with bits 0 and 1 clear; the player's base for every write.
extern uint8_t player_speaker_base;
}
