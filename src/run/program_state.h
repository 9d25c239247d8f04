// The run's one global record, filled stage by stage from start to exit.
#pragma once

#include <stdint.h>

#include "../platform/dos.h"

struct AdapterProfile;

struct ProgramState {
  uint8_t video_mode;             // BIOS video mode found at start
  const AdapterProfile* adapter;  // chosen from that mode
  uint16_t image_file;            // screen image file handle while it is open
  FarPointer saved_timer_vector;  // vector 08h before the player took it
};

extern ProgramState program_state;
