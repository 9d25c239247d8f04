// Which instructions the 8086, the 286 and the 386 have (read from the opcode table), and their
// FLAGS images.
#include "processor.hpp"

#include "opcodes.hpp"

namespace vexo::machine {
namespace {

using namespace opcodes;

// The 8086 lacks what the 186 added. INT1, the 386's, is left to the CPU library on every model
// (the interpreter raises the invalid-opcode exception for it on the 286).
bool lacks_one_byte(Cpu cpu, std::uint8_t opcode) {
  return cpu == Cpu::I8086 && opcode != INT1 && !has(ONE_BYTE[opcode].models, cpu);
}

constexpr std::uint32_t FLAGS_HIGH_NIBBLE = 0xF000;
constexpr std::uint32_t FLAGS_OF_386 = 0x3FFFF;

bool has_two_byte(Cpu cpu, std::uint8_t opcode, std::uint8_t modrm) {
  if (opcode == SYSTEM_GROUP7) {  // SGDT, SIDT, LGDT, LIDT, SMSW, LMSW; /5 and /7 are later
    const unsigned reg = modrm >> 3 & 7;
    if (reg == 5 || reg == 7) return false;
  }
  return has(TWO_BYTE_TABLE[opcode].models, cpu);
}

}  // namespace

InstructionKind classify_instruction(Cpu cpu, std::span<const std::uint8_t> bytes) {
  bool operand_32 = false;
  std::size_t i = 0;
  for (; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if (!is_prefix(b)) break;
    if (!has(ONE_BYTE[b].models, cpu)) return InstructionKind::Missing;  // the 386's
    operand_32 |= b == OPERAND_SIZE;
  }
  if (i == bytes.size()) return InstructionKind::Plain;
  const std::uint8_t opcode = bytes[i];
  if (opcode == TWO_BYTE) {
    const std::uint8_t second = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const std::uint8_t modrm = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    return has_two_byte(cpu, second, modrm) ? InstructionKind::Plain : InstructionKind::Missing;
  }
  if (lacks_one_byte(cpu, opcode)) return InstructionKind::Missing;
  if (opcode == PUSHF) return operand_32 ? InstructionKind::PushFlags32 : InstructionKind::PushFlags16;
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
