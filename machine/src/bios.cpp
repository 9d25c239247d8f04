// The BIOS's video and keyboard services (interrupts 10h and 16h) and its keyboard buffer.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "machine_impl.hpp"

namespace vexo::machine {
namespace {

constexpr std::uint16_t BLANK_CELL = 0x0720;
constexpr std::uint8_t BELL = 0x07;
constexpr std::uint8_t BACKSPACE = 0x08;

// The functions (AH) of interrupts 10h and 16h the machine answers.
enum class VideoFunction : std::uint8_t { SetMode = 0x00, GetMode = 0x0F };
enum class KeyboardFunction : std::uint8_t { ReadKey = 0x00, KeyStatus = 0x01 };

}  // namespace

void Machine::Impl::set_mode(std::uint8_t mode) {
  set_bda8(bda::VIDEO_MODE, mode);
  const auto layout = bios_video_mode(mode);
  if (!layout) return;
  set_bda16(bda::COLUMNS, layout->columns);
  set_bda16(bda::PAGE_SIZE, layout->bytes);
  set_bda16(bda::CURSOR, 0);
  set_bda8(bda::ACTIVE_PAGE, 0);
  const Port crtc = mode == MONO_TEXT_MODE ? Port::HerculesCrtcIndex : Port::CgaCrtcIndex;
  set_bda16(bda::CRTC_BASE, static_cast<std::uint16_t>(crtc));
  std::vector<std::uint8_t> clear(layout->bytes, 0);
  if (layout->text)
    for (std::size_t i = 0; i < clear.size(); i += 2) clear[i] = BLANK_CELL & 0xFF, clear[i + 1] = BLANK_CELL >> 8;
  poke(layout->memory, clear);
  if (mode == MONO_TEXT_MODE && config.adapter == Adapter::Hercules) hercules = HerculesRegisters{};
}

void Machine::Impl::video_call() {
  switch (static_cast<VideoFunction>(ah())) {
    case VideoFunction::SetMode: set_mode(al()); return;
    case VideoFunction::GetMode:
      set_reg(UC_X86_REG_AL, bda8(bda::VIDEO_MODE));
      set_reg(UC_X86_REG_AH, bda8(bda::COLUMNS));
      set_reg(UC_X86_REG_BH, 0);
      return;
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "unsupported video function %02Xh ", ah());
      finish(Outcome::Error, text + where());
    }
  }
}

// Teletype output at the BIOS cursor of page 0, for DOS console output in text modes.
void Machine::Impl::teletype(std::uint8_t byte) {
  const auto layout = bios_video_mode(bda8(bda::VIDEO_MODE));
  if (!layout || !layout->text) return;
  const int columns = layout->columns;
  int column = bda8(bda::CURSOR);
  int row = bda8(bda::CURSOR + 1);
  auto cell = [&](int c, int r) { return layout->memory + 2u * static_cast<std::uint32_t>(r * columns + c); };
  switch (byte) {
    case '\r': column = 0; break;
    case '\n': ++row; break;
    case BELL: break;
    case BACKSPACE:
      if (column > 0) --column;
      break;
    default:
      poke8(cell(column, row), byte);
      if (++column == columns) column = 0, ++row;
  }
  if (row == TEXT_ROWS) {
    const auto rows = read_bytes(cell(0, 1), 2u * columns * (TEXT_ROWS - 1));
    poke(cell(0, 0), rows);
    std::vector<std::uint8_t> blank(2u * columns);
    for (std::size_t i = 0; i < blank.size(); i += 2) blank[i] = BLANK_CELL & 0xFF, blank[i + 1] = BLANK_CELL >> 8;
    poke(cell(0, TEXT_ROWS - 1), blank);
    row = TEXT_ROWS - 1;
  }
  set_bda8(bda::CURSOR, static_cast<std::uint8_t>(column));
  set_bda8(bda::CURSOR + 1, static_cast<std::uint8_t>(row));
}

bool Machine::Impl::key_in_buffer() const { return bda16(bda::KEY_HEAD) != bda16(bda::KEY_TAIL); }

bool Machine::Impl::put_key_in_buffer(std::uint16_t key_word) {
  const std::uint16_t tail = bda16(bda::KEY_TAIL);
  std::uint16_t next = static_cast<std::uint16_t>(tail + 2);
  if (next == bda::KEY_RING_END) next = bda::KEY_RING_START;
  if (next == bda16(bda::KEY_HEAD)) return false;  // full: the key is lost, as on a real PC
  set_bda16(tail, key_word);
  set_bda16(bda::KEY_TAIL, next);
  return true;
}

void Machine::Impl::store_key_from_controller() {
  if (const auto key = keyboard.last_read()) put_key_in_buffer(*key);
}

bool Machine::Impl::key_can_arrive() const {
  return keyboard.holds_keys() || keys.next < keys.scripted.size() || keys.auto_key_at || (pic.requests() & 0x02) ||
         (pic.in_service() & 0x02);
}

// The buffer is empty: either a key is on its way, one is supplied now, or the program waits
// for ever (then the run ends). Returns whether the run goes on.
bool Machine::Impl::keyboard_empty_wait() {
  if (key_can_arrive()) return true;
  if (config.auto_key && !keys.auto_key_used) {
    keys.auto_key_used = true;
    keys.auto_key_at = now + config.auto_key_delay_clocks * config.cycles_per_clock;
    stop_at = std::min(stop_at, *keys.auto_key_at);
    return true;
  }
  finish(Outcome::KeyNeverComes, "the program waits for a key and none is scripted " + where());
  return false;
}

void Machine::Impl::keyboard_call() {
  switch (static_cast<KeyboardFunction>(ah())) {
    case KeyboardFunction::ReadKey: {
      if (key_in_buffer()) {
        const std::uint16_t head = bda16(bda::KEY_HEAD);
        set_reg(UC_X86_REG_AX, bda16(head));
        const std::uint16_t next = static_cast<std::uint16_t>(head + 2);
        set_bda16(bda::KEY_HEAD, next == bda::KEY_RING_END ? bda::KEY_RING_START : next);
        return;
      }
      if (!keyboard_empty_wait()) return;
      // Wait inside the BIOS: let time pass to the next interrupt, then run this call again.
      set_reg(UC_X86_REG_IP, reg(UC_X86_REG_IP) - 2);
      halt = Halt::KeyWait;
      stop_cpu();
      return;
    }
    case KeyboardFunction::KeyStatus: {
      if (key_in_buffer()) {
        set_reg(UC_X86_REG_AX, bda16(bda16(bda::KEY_HEAD)));
        set_flag(eflag::ZF, false);
        return;
      }
      set_flag(eflag::ZF, true);
      --side_effects;  // an empty poll changes nothing: a polling loop can still be an idle spin
      keyboard_empty_wait();
      return;
    }
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "unsupported keyboard function %02Xh ", ah());
      finish(Outcome::Error, text + where());
    }
  }
}

}  // namespace vexo::machine
