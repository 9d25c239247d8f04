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
