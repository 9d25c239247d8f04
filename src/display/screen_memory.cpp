// Writing the chosen adapter's video memory: the picture in, and the blank screen after it.
#include "screen_memory.h"

#include "../platform/io.h"
#include "../run/program_state.h"
#include "adapter.h"

namespace {

constexpr uint16_t BLANK_TEXT_CELL = 0x0720;  // space, normal attribute
constexpr uint16_t BLANK_GRAPHICS_WORD = 0x0000;

// A run started in a CGA graphics mode returns to it.
bool restored_mode_is_graphics() {
  return program_state.adapter->kind == AdapterKind::Cga && is_cga_graphics_mode(program_state.video_mode);
}

}  // namespace

void copy_picture_to_video_memory() {
  far_copy_bytes(program_state.adapter->video_segment, screen_image_buffer, program_state.adapter->image_bytes);
}

// Fills the adapter's own video memory (as many bytes as its picture) and nothing beyond, so
// a second card sharing the machine is left alone. A graphics screen is cleared to zero
// rather than to text cells, which would show as a pattern under the banner.
void blank_video_memory() {
  const uint16_t fill = restored_mode_is_graphics() ? BLANK_GRAPHICS_WORD : BLANK_TEXT_CELL;
  far_fill_words(program_state.adapter->video_segment, fill, program_state.adapter->image_bytes / 2);
}
