// What the machine's tests share: their small programs, patched and run on the emulated PC.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "vexo/machine/machine.hpp"

namespace vexo::machine::test {

// A test program's bytes; `patch` sets a parameter at its address in the PSP segment (100h on).
struct Program {
  std::vector<std::uint8_t> bytes;

  explicit Program(const std::string& name) {
    std::ifstream in(std::filesystem::path(MACHINE_TEST_PROGRAMS) / (name + ".com"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw std::runtime_error("test program missing: " + name);
  }
  Program& patch8(std::uint16_t address, std::uint8_t value) {
    bytes.at(address - 0x100) = value;
    return *this;
  }
  Program& patch16(std::uint16_t address, std::uint16_t value) {
    patch8(address, static_cast<std::uint8_t>(value));
    return patch8(address + 1, static_cast<std::uint8_t>(value >> 8));
  }
};

// Cycles of the `mark n` points (OUT to port E0h) in the port log.
inline std::vector<Cycle> marks(const Machine& machine, std::uint8_t value) {
  std::vector<Cycle> found;
  for (const PortAccess& a : machine.port_log())
    if (a.port == 0xE0 && a.direction == Direction::Out && a.value == value) found.push_back(a.cycle);
  return found;
}

inline Cycle mark(const Machine& machine, std::uint8_t value) {
  const auto found = marks(machine, value);
  if (found.size() != 1) throw std::runtime_error("mark " + std::to_string(value) + " not seen exactly once");
  return found.front();
}

inline std::vector<Cycle> irq0_cycles(const Machine& machine) {
  std::vector<Cycle> cycles;
  for (const Irq0Delivery& d : machine.irq0_log()) cycles.push_back(d.cycle);
  return cycles;
}

inline std::size_t irq0_between(const Machine& machine, Cycle from, Cycle to) {
  const auto cycles = irq0_cycles(machine);
  return static_cast<std::size_t>(
      std::count_if(cycles.begin(), cycles.end(), [&](Cycle c) { return c > from && c < to; }));
}

inline std::uint16_t psp_word(const Machine& machine, std::uint16_t offset) {
  return machine.read_word(machine.config().psp_segment, offset);
}

}  // namespace vexo::machine::test
