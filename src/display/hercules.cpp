// Hercules Graphics Card: programmed through its ports and its 6845 CRT controller alone,
// since the BIOS knows only its text mode.
#include "adapter.h"

#include "../platform/io.h"
#include "screen_memory.h"

namespace {

// The mode control port's bits (3B8h): bit 7 clear shows page 0 at B000h.
constexpr uint8_t HGC_MODE_GRAPHICS = 1 << 1;
constexpr uint8_t HGC_MODE_VIDEO_ON = 1 << 3;
constexpr uint8_t HGC_MODE_TEXT_BLINK = 1 << 5;

enum class HgcModeControl : uint8_t {
  TextVideoOff = 0,
  GraphicsVideoOn = HGC_MODE_GRAPHICS | HGC_MODE_VIDEO_ON,
  TextVideoOnBlinking = HGC_MODE_VIDEO_ON | HGC_MODE_TEXT_BLINK,
};
// The configuration port's bits (3BFh): graphics may be chosen; the second page stays unmapped.
constexpr uint8_t HGC_ALLOW_GRAPHICS = 1 << 0;

// Values for 6845 registers R0 to R15, sent in that order.
using CrtcTable = uint8_t[16];

// 45 characters of 16 pixels by 87 rows of 4 scan lines: 720 x 348.
constexpr CrtcTable GRAPHICS_CRTC = {0x35, 0x2D, 0x2E, 0x07, 0x5B, 0x02, 0x57, 0x57,
                                     0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// 80 x 25 characters of 14 scan lines.
constexpr CrtcTable TEXT_CRTC = {0x61, 0x50, 0x52, 0x0F, 0x19, 0x06, 0x19, 0x19,
                                 0x02, 0x0D, 0x0B, 0x0C, 0x00, 0x00, 0x00, 0x00};

// One word per register: the index goes to 3B4h in the low byte, the value to 3B5h in the high.
void send_crtc_table(const CrtcTable& table) {
  for (uint8_t index = 0; index < sizeof table; ++index)
    out16(Port::HgcCrtc, static_cast<uint16_t>(table[index] << 8 | index));
}

void set_mode_control(HgcModeControl value) { out8(Port::HgcModeControl, static_cast<uint8_t>(value)); }

}  // namespace

// The screen stays dark while the controller is reprogrammed and the picture copied, so the
// picture appears complete at once.
void show_hgc_image() {
  out8(Port::HgcConfiguration, HGC_ALLOW_GRAPHICS);
  set_mode_control(HgcModeControl::TextVideoOff);
  send_crtc_table(GRAPHICS_CRTC);
  copy_picture_to_video_memory();
  set_mode_control(HgcModeControl::GraphicsVideoOn);
}

void restore_hgc_text() {
  set_mode_control(HgcModeControl::TextVideoOff);
  send_crtc_table(TEXT_CRTC);
  blank_video_memory();
  set_mode_control(HgcModeControl::TextVideoOnBlinking);
}
