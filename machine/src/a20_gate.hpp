// Address line 20 as an AT gates it: bit 1 of port 92h, and bit 1 of the keyboard controller's
// output port, written through command D1h on port 64h and the data byte on port 60h.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "port_bus.hpp"

namespace vexo::machine {

class A20Gate {
 public:
  static constexpr std::uint8_t A20_BIT = 0x02;
  static constexpr std::uint8_t WRITE_OUTPUT_PORT = 0xD1;
  static constexpr std::uint8_t A20_OFF = 0xDD, A20_ON = 0xDF;  // the controller's own commands

  // `changed` is told the line's new state whenever a write sets it.
  void attach(PortBus& bus, std::function<void(bool on)> changed) {
    changed_ = std::move(changed);
    bus.map_read(Port::SystemControlA, [this](Cycle) { return static_cast<std::uint8_t>(on_ ? A20_BIT : 0); });
    bus.map_write(Port::SystemControlA, [this](std::uint8_t value, Cycle) { set(value & A20_BIT); });
    bus.map_write(Port::KeyboardStatus, [this](std::uint8_t command, Cycle) {
      writing_output_port_ = command == WRITE_OUTPUT_PORT;
      if (command == A20_OFF || command == A20_ON) set(command == A20_ON);
    });
    bus.map_write(Port::KeyboardData, [this](std::uint8_t value, Cycle) {
      if (writing_output_port_) set(value & A20_BIT);
      writing_output_port_ = false;
    });
  }

 private:
  void set(bool on) {
    on_ = on;
    changed_(on);
  }

  std::function<void(bool)> changed_;
  bool on_ = true;
  bool writing_output_port_ = false;
};

}  // namespace vexo::machine
