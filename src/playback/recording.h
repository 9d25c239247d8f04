// The recording as the player reaches it: the five blocks' descriptors and the play list
// (recording.S).
#pragma once

#include <stdint.h>

struct RecordingBlock {
  uint16_t paragraphs_below_code;  // its segment is the code segment minus this
  uint16_t length;                 // in bytes, eight samples each
};

extern "C" {
// Near offsets of RecordingBlock descriptors, in the order the blocks sound.
extern const uint16_t play_list[];
extern const uint16_t play_list_end[];
}
