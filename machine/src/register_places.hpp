// Where each register the machine names (by the CPU library's ids) lives in the
// interpreter's registers: inline, so that the run loop's reads and writes of a named register
// at every interrupt are moves.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "interpreter.hpp"

namespace vexo::machine::registers {

using R = CpuRegisters;

enum class Part : std::uint8_t { Dword, Word, LowByte, HighByte, Segment, Eip, Ip, Flags };
struct RegisterPlace {
  int id;
  Part part;
  std::uint8_t index;
};
inline constexpr RegisterPlace PLACES[] = {
    {UC_X86_REG_EAX, Part::Dword, R::EAX},   {UC_X86_REG_ECX, Part::Dword, R::ECX},
    {UC_X86_REG_EDX, Part::Dword, R::EDX},   {UC_X86_REG_EBX, Part::Dword, R::EBX},
    {UC_X86_REG_ESP, Part::Dword, R::ESP},   {UC_X86_REG_EBP, Part::Dword, R::EBP},
    {UC_X86_REG_ESI, Part::Dword, R::ESI},   {UC_X86_REG_EDI, Part::Dword, R::EDI},
    {UC_X86_REG_AX, Part::Word, R::EAX},     {UC_X86_REG_CX, Part::Word, R::ECX},
    {UC_X86_REG_DX, Part::Word, R::EDX},     {UC_X86_REG_BX, Part::Word, R::EBX},
    {UC_X86_REG_SP, Part::Word, R::ESP},     {UC_X86_REG_BP, Part::Word, R::EBP},
    {UC_X86_REG_SI, Part::Word, R::ESI},     {UC_X86_REG_DI, Part::Word, R::EDI},
    {UC_X86_REG_AL, Part::LowByte, R::EAX},  {UC_X86_REG_CL, Part::LowByte, R::ECX},
    {UC_X86_REG_DL, Part::LowByte, R::EDX},  {UC_X86_REG_BL, Part::LowByte, R::EBX},
    {UC_X86_REG_AH, Part::HighByte, R::EAX}, {UC_X86_REG_CH, Part::HighByte, R::ECX},
    {UC_X86_REG_DH, Part::HighByte, R::EDX}, {UC_X86_REG_BH, Part::HighByte, R::EBX},
    {UC_X86_REG_ES, Part::Segment, R::ES},   {UC_X86_REG_CS, Part::Segment, R::CS},
    {UC_X86_REG_SS, Part::Segment, R::SS},   {UC_X86_REG_DS, Part::Segment, R::DS},
    {UC_X86_REG_FS, Part::Segment, R::FS},   {UC_X86_REG_GS, Part::Segment, R::GS},
    {UC_X86_REG_EIP, Part::Eip, 0},          {UC_X86_REG_IP, Part::Ip, 0},
    {UC_X86_REG_EFLAGS, Part::Flags, 0},
};

// PLACES by register id, for a lookup with no search (the run loop reads and writes registers
// at every interrupt); id 0 (UC_X86_REG_INVALID) marks one the machine does not keep.
inline constexpr std::array<RegisterPlace, UC_X86_REG_ENDING> PLACE_BY_ID = [] {
  std::array<RegisterPlace, UC_X86_REG_ENDING> table{};
  for (const RegisterPlace& p : PLACES) table[static_cast<std::size_t>(p.id)] = p;
  return table;
}();

[[gnu::always_inline]] inline const RegisterPlace& place_of(int id) {
  if (id <= UC_X86_REG_INVALID || id >= UC_X86_REG_ENDING || PLACE_BY_ID[static_cast<std::size_t>(id)].id != id)
    throw std::logic_error("a register the machine does not keep: " + std::to_string(id));
  return PLACE_BY_ID[static_cast<std::size_t>(id)];
}

[[gnu::always_inline]] inline std::uint32_t get(const CpuRegisters& r, int id) {
  const RegisterPlace& p = place_of(id);
  switch (p.part) {
    case Part::Dword: return r.gpr[p.index];
    case Part::Word: return r.gpr[p.index] & 0xFFFF;
    case Part::LowByte: return r.gpr[p.index] & 0xFF;
    case Part::HighByte: return (r.gpr[p.index] >> 8) & 0xFF;
    case Part::Segment: return r.sreg[p.index];
    case Part::Eip: return r.eip;
    case Part::Ip: return r.eip & 0xFFFF;
    case Part::Flags: return r.eflags;
  }
  return 0;
}

[[gnu::always_inline]] inline void set(CpuRegisters& r, int id, std::uint32_t value) {
  const RegisterPlace& p = place_of(id);
  std::uint32_t& g = r.gpr[p.index];
  switch (p.part) {
    case Part::Dword: g = value; break;
    case Part::Word: g = (g & 0xFFFF0000u) | (value & 0xFFFF); break;
    case Part::LowByte: g = (g & ~0xFFu) | (value & 0xFF); break;
    case Part::HighByte: g = (g & ~0xFF00u) | (value & 0xFF) << 8; break;
    case Part::Segment: r.sreg[p.index] = static_cast<std::uint16_t>(value); break;
    case Part::Eip: r.eip = value; break;
    case Part::Ip: r.eip = (r.eip & 0xFFFF0000u) | (value & 0xFFFF); break;
    case Part::Flags: r.eflags = value | eflag::RESERVED_ONE; break;
  }
}

}  // namespace vexo::machine::registers
