// The emulated CPU's registers and memory as the rest of the machine reads and writes them.
#include <cstdio>
#include <stdexcept>

#include "machine_impl.hpp"

namespace vexo::machine {

std::uint32_t Machine::Impl::reg(int id) const {
  std::uint64_t value = 0;
  uc_reg_read(uc, id, &value);
  return static_cast<std::uint32_t>(value);
}

void Machine::Impl::set_reg(int id, std::uint32_t value) {
  std::uint64_t v = value;
  uc_reg_write(uc, id, &v);
}

void Machine::Impl::set_flag(std::uint32_t flag, bool on) {
  const std::uint32_t flags = reg(UC_X86_REG_EFLAGS);
  set_reg(UC_X86_REG_EFLAGS, on ? flags | flag : flags & ~flag);
}

std::uint8_t Machine::Impl::peek8(std::uint32_t address) const { return address < MEMORY_BYTES ? memory[address] : 0; }

std::uint16_t Machine::Impl::peek16(std::uint32_t address) const {
  return static_cast<std::uint16_t>(peek8(address) | peek8(address + 1) << 8);
}

std::vector<std::uint8_t> Machine::Impl::read_bytes(std::uint32_t address, std::size_t size) const {
  if (address > MEMORY_BYTES || size > MEMORY_BYTES - address)
    throw std::out_of_range("memory read outside the emulated memory");
  return {memory.get() + address, memory.get() + address + size};
}

void Machine::Impl::poke8(std::uint32_t address, std::uint8_t value) { poke(address, {&value, 1}); }

void Machine::Impl::poke16(std::uint32_t address, std::uint16_t value) {
  const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  poke(address, bytes);
}

void Machine::Impl::poke(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  // Through the CPU library, which drops its translations of code written over.
  uc_mem_write(uc, address, bytes.data(), bytes.size());
  ++side_effects;
}

std::string Machine::Impl::where() const {
  char text[64];
  std::snprintf(text, sizeof text, "at %04X:%04X, cycle %llu", reg(UC_X86_REG_CS), reg(UC_X86_REG_IP),
                static_cast<unsigned long long>(now));
  return text;
}

}  // namespace vexo::machine
