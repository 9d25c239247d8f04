// PC BIOS services and the BIOS data the program reads.
#pragma once

#include <stdint.h>

uint8_t bios_get_video_mode();
void bios_set_video_mode(uint8_t mode);

// Whether a key waits in the BIOS keyboard buffer; the key stays there.
bool bios_key_waiting();

// Waits for a key and removes it from the buffer; returns its character code.
uint8_t bios_read_key();

// Bits 0-3 of 0040h:003Fh are set while the matching diskette motor runs.
bool bios_diskette_motor_running();

// Moves the BIOS time of day (0040h:006Ch) on by the given timer ticks of 65,536 clocks,
// past midnight as the BIOS's own tick handler does: the count starts again from 0 and the
// day-rollover flag (0040h:0070h) is set. Call with interrupts disabled.
void bios_advance_time_of_day(uint32_t ticks);
