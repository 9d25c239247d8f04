// IBM CGA: switched through the BIOS; the picture is a copy of mode 04h video memory.
#include "adapter.h"

#include "../platform/bios.h"
#include "../run/program_state.h"
#include "screen_memory.h"

void show_cga_image() {
  bios_set_video_mode(CGA_GRAPHICS_MODE);
  copy_picture_to_video_memory();
}

void restore_cga_text() {
  bios_set_video_mode(program_state.video_mode);
  blank_video_memory();
}
