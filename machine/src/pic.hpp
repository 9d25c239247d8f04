// The 8259A interrupt controller, as the PC wires it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "port_bus.hpp"

namespace vexo::machine {

// 8259A in the PC's configuration: edge triggered, fully nested priorities (IR0 highest),
// vectors from 08h. Requests latch in IRR whatever the mask says; the mask only holds them back.
class Pic {
 public:
  void raise(int line) { request_ |= bit(line); }

  // The line an interrupt acknowledge would take now, if any. (No request unmasked is the
  // common case, asked at every port write and between slices.)
  std::optional<int> deliverable() const {
    if ((request_ & ~mask_) == 0) return std::nullopt;
    return highest_deliverable();
  }
  // Interrupt acknowledge: the request moves to in-service; returns its vector.
  std::uint8_t acknowledge();

  // Maps its two ports; changed runs after every write, which may let a request through.
  void attach(PortBus& bus, std::function<void()> changed);

  std::uint8_t mask() const { return mask_; }
  std::uint8_t requests() const { return request_; }
  std::uint8_t in_service() const { return in_service_; }

 private:
  static std::uint8_t bit(int line) { return static_cast<std::uint8_t>(1u << line); }
  std::optional<int> highest_deliverable() const;
  void end_of_interrupt(std::optional<int> line);
  void write_command(std::uint8_t value);
  void write_data(std::uint8_t value);
  std::uint8_t read_command() const { return read_in_service_ ? in_service_ : request_; }

  std::uint8_t mask_ = 0;
  std::uint8_t request_ = 0;
  std::uint8_t in_service_ = 0;
  std::uint8_t vector_base_ = 0x08;
  bool read_in_service_ = false;
  int next_init_word_ = 0;  // 2, 3 or 4 while an initialisation sequence expects that ICW
  bool single_ = false;
  bool expect_icw4_ = false;
};

}  // namespace vexo::machine
