// The PC's I/O ports by name, and the bus that hands each access to the device owning the port.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "vexo/machine/time.hpp"

namespace vexo::machine {

enum class Port : std::uint16_t {
  PicCommand = 0x20,  // 8259A: ICW1, OCW2 and OCW3 in; IRR or ISR out
  PicData = 0x21,     // 8259A: ICW2-ICW4 and the mask
  PitCounter0 = 0x40,
  PitCounter2 = 0x42,
  PitControl = 0x43,
  KeyboardData = 0x60,
  SystemControl = 0x61,   // bit 0: timer 2 gate, bit 1: speaker data
  KeyboardStatus = 0x64,  // read: the status; write: a command
  SystemControlA = 0x92,  // bit 1: the A20 line
  HerculesCrtcIndex = 0x3B4,
  HerculesCrtcData = 0x3B5,
  HerculesModeControl = 0x3B8,
  HerculesStatus = 0x3BA,
  HerculesConfiguration = 0x3BF,
  CgaCrtcIndex = 0x3D4,
  CgaCrtcData = 0x3D5,
  CgaModeControl = 0x3D8,
  CgaColourSelect = 0x3D9,
  CgaStatus = 0x3DA,
};

// Byte ports 000h-3FFh, where the PC's devices live. Each device maps the ports it owns when
// the machine is put together; a read no device answers gives FFh, a write nobody takes is lost.
class PortBus {
 public:
  using Reader = std::function<std::uint8_t(Cycle at)>;
  using Writer = std::function<void(std::uint8_t value, Cycle at)>;

  void map_read(Port port, Reader reader) { handlers_[static_cast<std::uint16_t>(port)].read = std::move(reader); }
  void map_write(Port port, Writer writer) { handlers_[static_cast<std::uint16_t>(port)].write = std::move(writer); }

  std::uint8_t read(std::uint16_t port, Cycle at) const {
    if (port >= handlers_.size() || !handlers_[port].read) return 0xFF;
    return handlers_[port].read(at);
  }
  void write(std::uint16_t port, std::uint8_t value, Cycle at) const {
    if (port < handlers_.size() && handlers_[port].write) handlers_[port].write(value, at);
  }

 private:
  struct Handlers {
    Reader read;
    Writer write;
  };
  std::array<Handlers, 0x400> handlers_{};
};

}  // namespace vexo::machine
