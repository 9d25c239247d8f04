// The two display adapters the program drives, and the stages that use them.
#pragma once

#include <stdint.h>

enum class AdapterKind : uint8_t { Cga, Hgc };

struct AdapterProfile {
    AdapterKind kind;
    const char* file_name;   // screen image file in the current directory, zero-terminated
    uint16_t image_bytes;    // bytes of the file shown, copied to video memory from offset 0
    uint16_t video_segment;
};

// Room for either adapter's picture, read from its file before the display is touched.
using ScreenImageBuffer = uint8_t[32768];
extern ScreenImageBuffer screen_image_buffer;

// Run stages: choose the adapter from the BIOS mode, read its picture, show it, and
// return to text afterwards.
void choose_adapter();
void load_screen_image();
void show_screen_image();
void restore_text_display();

// Per-adapter programming, one file each.
void show_cga_image();
void restore_cga_text();
void show_hgc_image();
void restore_hgc_text();

// Copies the loaded picture to the adapter's video memory from offset 0.
void copy_picture_to_video_memory();

// Clears the adapter's video memory for the closing banner.
void blank_video_memory();
