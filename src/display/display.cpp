// Showing the picture and returning to text, on whichever adapter was chosen.
#include "adapter.h"

#include "../platform/io.h"
#include "../run/program_state.h"

namespace {

constexpr uint16_t BLANK_TEXT_CELL = 0x0720;  // space, normal attribute
constexpr uint16_t BLANK_GRAPHICS_WORD = 0x0000;

// CGA modes 04h and 05h are graphics: a run started in one of them returns to it.
bool restored_mode_is_graphics()
{
    return program_state.adapter->kind == AdapterKind::Cga
        && (program_state.video_mode == 0x04 || program_state.video_mode == 0x05);
}

} // namespace

void show_screen_image()
{
    if (program_state.adapter->kind == AdapterKind::Cga)
        show_cga_image();
    else
        show_hgc_image();
}

void restore_text_display()
{
    if (program_state.adapter->kind == AdapterKind::Cga)
        restore_cga_text();
    else
        restore_hgc_text();
}

void copy_picture_to_video_memory()
{
    far_copy_bytes(program_state.adapter->video_segment, screen_image_buffer, program_state.adapter->image_bytes);
}

// Fills the adapter's own video memory (as many bytes as its picture) and nothing beyond, so
// a second card sharing the machine is left alone. A graphics screen is cleared to zero
// rather than to text cells, which would show as a pattern under the banner.
void blank_video_memory()
{
    const uint16_t fill = restored_mode_is_graphics() ? BLANK_GRAPHICS_WORD : BLANK_TEXT_CELL;
    far_fill_words(program_state.adapter->video_segment, fill, program_state.adapter->image_bytes / 2);
}
