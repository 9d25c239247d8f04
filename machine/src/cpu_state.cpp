// The emulated CPU's registers and memory as the rest of the machine reads and writes them.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "machine_impl.hpp"

namespace vexo::machine {
namespace {

using R = CpuRegisters;

// The registers the CPU library and the interpreter exchange, in CpuRegisters' order.
constexpr std::array<int, 16> EXCHANGED{UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                        UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI,
                                        UC_X86_REG_ES,  UC_X86_REG_CS,  UC_X86_REG_SS,  UC_X86_REG_DS,
                                        UC_X86_REG_FS,  UC_X86_REG_GS,  UC_X86_REG_EIP, UC_X86_REG_EFLAGS};

}  // namespace

std::uint32_t Machine::Impl::library_reg(int id) const {
  std::uint64_t value = 0;
  uc_reg_read(uc, id, &value);
  return static_cast<std::uint32_t>(value);
}

void Machine::Impl::set_library_reg(int id, std::uint32_t value) {
  std::uint64_t v = value;
  uc_reg_write(uc, id, &v);
}

void Machine::Impl::set_flag(std::uint32_t flag, bool on) {
  const std::uint32_t flags = reg(UC_X86_REG_EFLAGS);
  set_reg(UC_X86_REG_EFLAGS, on ? flags | flag : flags & ~flag);
}

void Machine::Impl::registers_to_library() {
  const CpuRegisters& r = cpu->registers;
  std::array<std::uint64_t, EXCHANGED.size()> values{};
  for (std::size_t i = 0; i < 8; ++i) values[i] = r.gpr[i];
  for (std::size_t i = 0; i < 6; ++i) values[8 + i] = r.sreg[i];
  values[14] = r.eip;
  values[15] = r.eflags;
  std::array<void*, EXCHANGED.size()> pointers{};
  for (std::size_t i = 0; i < values.size(); ++i) pointers[i] = &values[i];
  uc_reg_write_batch(uc, const_cast<int*>(EXCHANGED.data()), pointers.data(), static_cast<int>(values.size()));
}

void Machine::Impl::registers_from_library() {
  std::array<std::uint64_t, EXCHANGED.size()> values{};
  std::array<void*, EXCHANGED.size()> pointers{};
  for (std::size_t i = 0; i < values.size(); ++i) pointers[i] = &values[i];
  uc_reg_read_batch(uc, const_cast<int*>(EXCHANGED.data()), pointers.data(), static_cast<int>(values.size()));
  CpuRegisters& r = cpu->registers;
  for (std::size_t i = 0; i < 8; ++i) r.gpr[i] = static_cast<std::uint32_t>(values[i]);
  for (std::size_t i = 0; i < 6; ++i) r.sreg[i] = static_cast<std::uint16_t>(values[8 + i]);
  r.eip = static_cast<std::uint32_t>(values[14]);
  r.eflags = static_cast<std::uint32_t>(values[15]);
}

// In SPIN_REGISTERS' order.
SpinRegisters Machine::Impl::spin_registers() const {
  if (library_has_cpu()) return read_registers<SPIN_REGISTERS.size()>(SPIN_REGISTERS);
  const CpuRegisters& r = cpu->registers;
  return {r.gpr[R::EAX], r.gpr[R::EBX], r.gpr[R::ECX], r.gpr[R::EDX], r.gpr[R::ESI],
          r.gpr[R::EDI], r.gpr[R::EBP], r.gpr[R::ESP], r.eflags,      r.sreg[R::CS],
          r.sreg[R::DS], r.sreg[R::ES], r.sreg[R::SS], r.sreg[R::FS], r.sreg[R::GS]};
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
  // Through the CPU that runs: either drops the library's translations of code written over.
  if (library_has_cpu())
    uc_mem_write(uc, address, bytes.data(), bytes.size());
  else
    cpu->store(address, bytes);
  ++side_effects;
}

std::string Machine::Impl::where() const {
  char text[64];
  std::snprintf(text, sizeof text, "at %04X:%04X, cycle %llu", reg(UC_X86_REG_CS), reg(UC_X86_REG_IP),
                static_cast<unsigned long long>(now));
  return text;
}

}  // namespace vexo::machine
