// The two display adapters behind the display stages: their profiles, the picture buffer
// and the per-adapter programming, one file each.
#pragma once

#include <stdint.h>

enum class AdapterKind : uint8_t { Cga, Hgc };

struct AdapterProfile {
  AdapterKind kind;
  const char* file_name;  // screen image file in the current directory, zero-terminated
  uint16_t image_bytes;   // bytes of the file shown, copied to video memory from offset 0
  uint16_t video_segment;
};

// BIOS modes 04h and 05h are the CGA's graphics modes, 320 x 200 in four colours (05h with
// the colour burst off); the picture is shown in 04h.
constexpr uint8_t CGA_GRAPHICS_MODE = 0x04;
constexpr uint8_t CGA_GRAPHICS_MODE_NO_BURST = 0x05;

constexpr bool is_cga_graphics_mode(uint8_t mode) {
  return mode == CGA_GRAPHICS_MODE || mode == CGA_GRAPHICS_MODE_NO_BURST;
}

// Room for either adapter's picture, read from its file before the display is touched.
using ScreenImageBuffer = uint8_t[32768];
extern ScreenImageBuffer screen_image_buffer;

void show_cga_image();
void restore_cga_text();
void show_hgc_image();
void restore_hgc_text();
