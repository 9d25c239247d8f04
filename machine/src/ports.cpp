#include <algorithm>

#include "machine_impl.hpp"

namespace vexo::machine {
namespace {

bool line_level(std::uint8_t port61) {
  // Gate low: timer 2's output is held high, so the line is the data bit. Gate high: the data
  // bit ANDed with timer 2's output, which this machine holds high as well (no square wave).
  return port61 & 0x02;
}

}  // namespace

std::uint32_t Machine::Impl::port_in(std::uint16_t port, int size) {
  ++side_effects;
  std::uint32_t value = read_port_byte(port);
  if (size == 2) value |= std::uint32_t{read_port_byte(static_cast<std::uint16_t>(port + 1))} << 8;
  port_log.push_back({io_cycle(), port, static_cast<std::uint8_t>(size), Direction::In, static_cast<std::uint16_t>(value)});
  return value;
}

void Machine::Impl::port_out(std::uint16_t port, int size, std::uint32_t value) {
  ++side_effects;
  port_log.push_back({io_cycle(), port, static_cast<std::uint8_t>(size), Direction::Out, static_cast<std::uint16_t>(value)});
  if (port == 0x61 && !open_handlers.empty()) irq0_log[open_handlers.back().record].wrote_port61 = true;
  write_port_byte(port, static_cast<std::uint8_t>(value));
  if (size == 2) write_port_byte(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
  if (port <= 0x43) interrupt_state_changed();
}

std::uint8_t Machine::Impl::read_port_byte(std::uint16_t port) {
  switch (port) {
    case 0x20: case 0x21: return pic.read(port);
    case 0x40: case 0x42: return pit.read(port, io_cycle());
    case 0x60: {
      bool next_key = false;
      const std::uint8_t scan_code = keyboard.read_data(next_key);
      if (next_key) {
        pic.raise(1);
        interrupt_state_changed();
      }
      return scan_code;
    }
    case 0x61: return port61;
    case 0x64: return keyboard.status();
    case 0x3B5: return hercules.crtc.read_data();
    case 0x3BA: return 0x00;
    case 0x3D5: return cga.crtc.read_data();
    case 0x3DA: return 0x00;
    default: return 0xFF;
  }
}

void Machine::Impl::write_port_byte(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case 0x20: case 0x21: pic.write(port, value); return;
    case 0x40: case 0x42: case 0x43: pit.write(port, value, io_cycle()); return;
    case 0x61: set_port61(value); return;
    case 0x3B4: hercules.crtc.index = value; return;
    case 0x3B5: hercules.crtc.write_data(value); return;
    case 0x3B8: hercules.mode_control = value; return;
    case 0x3BF: hercules.configuration = value; return;
    case 0x3D4: cga.crtc.index = value; return;
    case 0x3D5: cga.crtc.write_data(value); return;
    case 0x3D8: cga.mode_control = value; return;
    case 0x3D9: cga.colour_select = value; return;
    default: return;
  }
}

// The PIC may now let a request through, or the timer may have a new period: the current slice
// watches IF from here on and ends no later than the next event.
void Machine::Impl::interrupt_state_changed() {
  if (pic.deliverable()) watch_interrupt_flag = true;
  stop_at = std::min(stop_at, next_event());
}

void Machine::Impl::set_port61(std::uint8_t value) {
  const bool before = line_level(port61);
  port61 = value;
  const bool after = line_level(port61);
  if (after != before) speaker.edges.push_back({io_cycle(), after});
}

}  // namespace vexo::machine
