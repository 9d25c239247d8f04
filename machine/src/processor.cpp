// The 8086's, 286's and 386's instruction sets as opcode tables, and their FLAGS images.
#include "processor.hpp"

#include <array>
#include <initializer_list>
#include <utility>

namespace vexo::machine {
namespace {

using OpcodeSet = std::array<bool, 256>;

constexpr OpcodeSet opcodes(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> ranges) {
  OpcodeSet set{};
  for (const auto& [first, last] : ranges)
    for (unsigned op = first; op <= last; ++op) set[op] = true;
  return set;
}

// Prefixes every processor has: segment overrides, LOCK, REP.
constexpr OpcodeSet PREFIXES_8086 =
    opcodes({{0x26, 0x26}, {0x2E, 0x2E}, {0x36, 0x36}, {0x3E, 0x3E}, {0xF0, 0xF0}, {0xF2, 0xF3}});
// FS and GS overrides, operand and address size: the 386's.
constexpr OpcodeSet PREFIXES_386 = opcodes({{0x64, 0x67}});
// One-byte opcodes the 186 and 286 added: PUSHA to OUTS, shifts by an immediate count, ENTER,
// LEAVE (the prefixes 64h to 67h are the 386's and are handled above).
constexpr OpcodeSet ADDED_BY_186 = opcodes({{0x60, 0x6F}, {0xC0, 0xC1}, {0xC8, 0xC9}});
// Two-byte opcodes (after 0Fh) each processor has.
constexpr OpcodeSet TWO_BYTE_286 = opcodes({{0x00, 0x03}, {0x05, 0x06}});
constexpr OpcodeSet TWO_BYTE_386 = opcodes({
    {0x00, 0x03},  // the 286's system instructions, LAR, LSL
    {0x06, 0x06},  // CLTS
    {0x20, 0x24},  // MOV to and from control, debug and test registers
    {0x26, 0x26},
    {0x80, 0x9F},  // Jcc near, SETcc
    {0xA0, 0xA1},  // PUSH FS, POP FS
    {0xA3, 0xA5},  // BT, SHLD
    {0xA8, 0xA9},  // PUSH GS, POP GS
    {0xAB, 0xAD},  // BTS, SHRD
    {0xAF, 0xAF},  // IMUL
    {0xB2, 0xB7},  // LSS, BTR, LFS, LGS, MOVZX
    {0xBA, 0xBF},  // BT group, BTC, BSF, BSR, MOVSX
});

constexpr std::uint8_t OPCODE_TWO_BYTE = 0x0F;
constexpr std::uint8_t OPCODE_PUSHF = 0x9C;
constexpr std::uint8_t OPCODE_OPERAND_SIZE = 0x66;
constexpr std::uint8_t GROUP_7 = 0x01;  // SGDT, SIDT, LGDT, LIDT, SMSW, LMSW; /5 and /7 are later
constexpr std::uint32_t FLAGS_HIGH_NIBBLE = 0xF000;
constexpr std::uint32_t FLAGS_OF_386 = 0x3FFFF;

bool has_two_byte(Cpu cpu, std::uint8_t opcode, std::uint8_t modrm) {
  if (cpu == Cpu::I8086) return false;
  const OpcodeSet& set = cpu == Cpu::I286 ? TWO_BYTE_286 : TWO_BYTE_386;
  if (opcode == GROUP_7) {
    const unsigned reg = modrm >> 3 & 7;
    return reg != 5 && reg != 7;
  }
  return set[opcode];
}

}  // namespace

InstructionKind classify_instruction(Cpu cpu, std::span<const std::uint8_t> bytes) {
  bool operand_32 = false;
  std::size_t i = 0;
  for (; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if (PREFIXES_8086[b]) continue;
    if (!PREFIXES_386[b]) break;
    if (cpu != Cpu::I386) return InstructionKind::Missing;
    operand_32 |= b == OPCODE_OPERAND_SIZE;
  }
  if (i == bytes.size()) return InstructionKind::Plain;
  const std::uint8_t opcode = bytes[i];
  if (opcode == OPCODE_TWO_BYTE) {
    const std::uint8_t second = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const std::uint8_t modrm = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    return has_two_byte(cpu, second, modrm) ? InstructionKind::Plain : InstructionKind::Missing;
  }
  if (cpu == Cpu::I8086 && ADDED_BY_186[opcode]) return InstructionKind::Missing;
  if (opcode == OPCODE_PUSHF) return operand_32 ? InstructionKind::PushFlags32 : InstructionKind::PushFlags16;
  return InstructionKind::Plain;
}

std::uint32_t flags_image(Cpu cpu, std::uint32_t flags) {
  switch (cpu) {
    case Cpu::I8086: return flags | FLAGS_HIGH_NIBBLE;
    case Cpu::I286: return flags & ~FLAGS_HIGH_NIBBLE;
    case Cpu::I386: return flags & FLAGS_OF_386;
  }
  return flags;
}

std::string to_string(Cpu cpu) {
  switch (cpu) {
    case Cpu::I8086: return "8086";
    case Cpu::I286: return "286";
    case Cpu::I386: return "386";
  }
  return "unknown";
}

}  // namespace vexo::machine
