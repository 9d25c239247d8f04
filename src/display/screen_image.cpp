// Adapter choice from the BIOS video mode, and reading the adapter's screen image file.
#include "display.h"

#include "../platform/bios.h"
#include "../platform/dos.h"
#include "../run/console.h"
#include "../run/program_state.h"
#include "adapter.h"

ScreenImageBuffer screen_image_buffer;

namespace {

constexpr AdapterProfile CGA_PROFILE = {AdapterKind::Cga, "vexo.cga", 16384, 0xB800};
constexpr AdapterProfile HGC_PROFILE = {AdapterKind::Hgc, "vexo.hgc", 32768, 0xB000};
static_assert(CGA_PROFILE.image_bytes <= sizeof(ScreenImageBuffer) &&
              HGC_PROFILE.image_bytes <= sizeof(ScreenImageBuffer));

// BIOS modes 00h to 05h are the CGA's, its graphics modes the last of them.
constexpr uint8_t LAST_CGA_MODE = CGA_GRAPHICS_MODE_NO_BURST;
constexpr uint8_t HGC_TEXT_MODE = 0x07;

constexpr char NO_ADAPTER_TEXT[] =
    "CGA or HGC compatible graphics adapter required.\r\n"
    "    Try with a CGA or HGC text mode active.\r\n$";
constexpr char OPEN_FAILED_TEXT[] = "Failed to open screen image file!\r\n$";
constexpr char READ_FAILED_TEXT[] = "Error reading screen image file!\r\n$";
constexpr char CLOSE_FAILED_TEXT[] = "Error closing screen image file!\r\n$";

}  // namespace

void choose_adapter() {
  program_state.video_mode = bios_get_video_mode();
  if (program_state.video_mode <= LAST_CGA_MODE)
    program_state.adapter = &CGA_PROFILE;
  else if (program_state.video_mode == HGC_TEXT_MODE)
    program_state.adapter = &HGC_PROFILE;
  else
    fail_with_message(NO_ADAPTER_TEXT);
}

void load_screen_image() {
  const AdapterProfile& adapter = *program_state.adapter;
  if (!dos_open_read(adapter.file_name, program_state.image_file)) fail_with_message(OPEN_FAILED_TEXT);

  uint16_t bytes_read;
  if (!dos_read(program_state.image_file, screen_image_buffer, adapter.image_bytes, bytes_read) ||
      bytes_read != adapter.image_bytes)
    fail_with_message(READ_FAILED_TEXT);

  if (!dos_close(program_state.image_file)) fail_with_message(CLOSE_FAILED_TEXT);
}
