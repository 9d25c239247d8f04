// The x86 opcodes in one table: for each one-byte opcode and each two-byte one (after 0Fh) its
// name, the group of instructions that runs it, the processors that have it, and what a 386
// makes of it in real mode. The interpreter's decoder and the checks on what the CPU library
// runs for each processor are read from here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "vexo/machine/machine.hpp"

namespace vexo::machine::opcodes {

// The opcodes the code names: prefixes and the first bytes of instruction forms.
enum Opcode : std::uint8_t {
  // Bits 4-3 of these pushes and pops hold the segment register's number, ES 0, CS 1, SS 2, DS 3:
  // 0x1E is 00011110b, so 3, DS. 0x0F sits where the pattern would put POP CS and is the two-byte
  // escape here.
  PUSH_ES = 0x06,
  POP_ES = 0x07,
  PUSH_CS = 0x0E,
  // The byte after this one is looked up in TWO_BYTE_TABLE, so its meaning there has nothing to do
  // with the same value in ONE_BYTE: 0xA4 alone is MOVSB, 0x0F 0xA4 is SHLD.
  TWO_BYTE = 0x0F,
  PUSH_SS = 0x16,
  POP_SS = 0x17,
  PUSH_DS = 0x1E,
  POP_DS = 0x1F,
  // The four overrides with a segment number in bits 4-3 are 0x26, 0x2E, 0x36 and 0x3E; FS and GS
  // came later and lie apart at 0x64 and 0x65.
  SEGMENT_ES = 0x26,
  DAA = 0x27,
  SEGMENT_CS = 0x2E,
  DAS = 0x2F,
  SEGMENT_SS = 0x36,
  AAA = 0x37,
  // First of six CMP forms, 0x38 to 0x3D. The arithmetic rows below 0x40 share this layout: bits
  // 5-3 pick the operation (7 is CMP) and bits 2-0 the operand form.
  CMP_EB_GB = 0x38,
  SEGMENT_DS = 0x3E,
  AAS = 0x3F,
  // First of eight: the low three bits are the register number, so 0x43 is INC BX. DEC_AX, PUSH_AX
  // and POP_AX are bases of the same kind.
  INC_AX = 0x40,
  DEC_AX = 0x48,
  PUSH_AX = 0x50,
  // PUSH_AX plus 4, inside the PUSH range. It is a special case because an 8086 pushes SP as
  // already decremented, while a 286 and a 386 push the value from before the instruction.
  PUSH_SP = 0x54,
  POP_AX = 0x58,
  PUSHA = 0x60,
  POPA = 0x61,
  BOUND = 0x62,
  SEGMENT_FS = 0x64,
  SEGMENT_GS = 0x65,
  // Switches the operand size for one instruction; in real mode the default is 16 bits, so the
  // prefix selects 32. It also changes the length of an immediate that follows the operand size.
  OPERAND_SIZE = 0x66,
  ADDRESS_SIZE = 0x67,
  PUSH_IMM = 0x68,
  IMUL_IMM = 0x69,
  // The byte is sign-extended to the operand size before the push: 0x6A 0xFF pushes FFFFh with
  // 16-bit operands.
  PUSH_IMM8 = 0x6A,
  IMUL_IMM8 = 0x6B,
  INSB = 0x6C,
  INSW = 0x6D,
  OUTSB = 0x6E,
  OUTSW = 0x6F,
  // First of sixteen. The low four bits are the condition and the lowest of them negates it: 0x74
  // jumps if equal, 0x75 if not equal. JO_NEAR and SETO use the same numbering.
  JO_SHORT = 0x70,
  // The reg field of the ModRM byte picks the operation, in the same order as bits 5-3 of the
  // opcodes below 0x40: 0 is ADD, 5 is SUB, 7 is CMP.
  ALU_EB_IB = 0x80,
  ALU_EV_IV = 0x81,
  ALU_EB_IB_ALIAS = 0x82,
  // Takes one immediate byte and sign-extends it to the operand size, so 0x83 with 0xFE works on
  // FFFEh where ALU_EV_IV would need the full-width immediate.
  ALU_EV_IB = 0x83,
  TEST_EB_GB = 0x84,
  TEST_EV_GV = 0x85,
  XCHG_EB_GB = 0x86,
  XCHG_EV_GV = 0x87,
  MOV_EB_GB = 0x88,
  MOV_EV_GV = 0x89,
  MOV_GB_EB = 0x8A,
  MOV_GV_EV = 0x8B,
  MOV_EW_SREG = 0x8C,
  LEA = 0x8D,
  MOV_SREG_EW = 0x8E,
  POP_EV = 0x8F,
  // This is the encoding of XCHG AX, AX, which is why its row is in the Moves group and the XCHG
  // range starts at 0x91.
  NOP = 0x90,
  XCHG_CX_AX = 0x91,
  CBW = 0x98,
  CWD = 0x99,
  CALL_FAR = 0x9A,
  WAIT = 0x9B,
  PUSHF = 0x9C,
  POPF = 0x9D,
  SAHF = 0x9E,
  LAHF = 0x9F,
  // The four moffs forms have no ModRM byte. The offset follows the opcode directly, and its
  // length goes by the address size, not the operand size.
  MOV_AL_MOFFS = 0xA0,
  MOV_AX_MOFFS = 0xA1,
  MOV_MOFFS_AL = 0xA2,
  MOV_MOFFS_AX = 0xA3,
  MOVSB = 0xA4,
  MOVSW = 0xA5,
  CMPSB = 0xA6,
  CMPSW = 0xA7,
  TEST_AL_IB = 0xA8,
  TEST_AX_IV = 0xA9,
  STOSB = 0xAA,
  STOSW = 0xAB,
  LODSB = 0xAC,
  LODSW = 0xAD,
  SCASB = 0xAE,
  SCASW = 0xAF,
  // Bases of eight each. For bytes, register numbers 4 to 7 mean AH, CH, DH and BH, so 0xB4 loads
  // AH, while 0xBC, number 4 from MOV_AX_IV, loads SP.
  MOV_AL_IB = 0xB0,
  MOV_AX_IV = 0xB8,
  SHIFT_EB_IB = 0xC0,
  SHIFT_EV_IB = 0xC1,
  RET_IMM = 0xC2,
  RET = 0xC3,
  LES = 0xC4,
  LDS = 0xC5,
  MOV_EB_IB = 0xC6,
  MOV_EV_IV = 0xC7,
  ENTER = 0xC8,
  LEAVE = 0xC9,
  RETF_IMM = 0xCA,
  RETF = 0xCB,
  INT3 = 0xCC,
  INT = 0xCD,
  INTO = 0xCE,
  IRET = 0xCF,
  SHIFT_EB_1 = 0xD0,
  SHIFT_EV_1 = 0xD1,
  SHIFT_EB_CL = 0xD2,
  SHIFT_EV_CL = 0xD3,
  // The byte that follows is the divisor, normally 10; zero raises the divide error. AAD
  // multiplies by its byte instead, so zero is harmless there.
  AAM = 0xD4,
  AAD = 0xD5,
  // Sets AL to FFh if the carry flag is set and to 0 if not, leaving the flags as they were.
  SALC = 0xD6,
  XLAT = 0xD7,
  // The three LOOP forms decrement CX first and leave the flags alone, so starting with CX at 0
  // wraps to FFFFh and loops 65536 times. JCXZ only tests CX, which lets code skip that case.
  LOOPNZ = 0xE0,
  LOOPZ = 0xE1,
  LOOP = 0xE2,
  JCXZ = 0xE3,
  IN_AL_IB = 0xE4,
  IN_AX_IB = 0xE5,
  OUT_IB_AL = 0xE6,
  OUT_IB_AX = 0xE7,
  CALL_NEAR = 0xE8,
  JMP_NEAR = 0xE9,
  JMP_FAR = 0xEA,
  JMP_SHORT = 0xEB,
  IN_AL_DX = 0xEC,
  IN_AX_DX = 0xED,
  OUT_DX_AL = 0xEE,
  OUT_DX_AX = 0xEF,
  LOCK = 0xF0,
  INT1 = 0xF1,
  // The two repeat prefixes differ only for CMPS and SCAS, where REPNZ stops once the zero flag is
  // set and REP once it is clear. A count of zero runs the string instruction not at all.
  REPNZ = 0xF2,
  REP = 0xF3,
  HLT = 0xF4,
  CMC = 0xF5,
  // The instruction's length depends on the reg field: TEST has an immediate after the operand,
  // while NOT, NEG, MUL and DIV have none. The ModRM byte must be read before the length is known.
  GROUP3_EB = 0xF6,
  GROUP3_EV = 0xF7,
  CLC = 0xF8,
  STC = 0xF9,
  CLI = 0xFA,
  STI = 0xFB,
  CLD = 0xFC,
  STD = 0xFD,
  GROUP4 = 0xFE,
  // Reg fields 0 to 6 are INC, DEC, CALL, far CALL, JMP, far JMP and PUSH; 7 is undefined. The far
  // forms read a pointer from memory, so a register operand is invalid for them.
  GROUP5 = 0xFF,
};

// The second bytes of the two-byte opcodes the code names.
enum SecondByte : std::uint8_t {
  SYSTEM_GROUP7 = 0x01,
  // In these four, bit 0 picks debug over control registers and bit 1 makes the special register
  // the destination: 0x23 has both set and writes a debug register.
  MOV_R_CR = 0x20,
  MOV_R_DR = 0x21,
  MOV_CR_R = 0x22,
  MOV_DR_R = 0x23,
  JO_NEAR = 0x80,
  SETO = 0x90,
  PUSH_FS = 0xA0,
  POP_FS = 0xA1,
  // Bits 4-3 of BT, BTS, BTR and BTC number the operation 0 to 3. With a memory operand the bit
  // index from a register is signed and may reach outside the addressed word.
  BT = 0xA3,
  SHLD_IB = 0xA4,
  SHLD_CL = 0xA5,
  PUSH_GS = 0xA8,
  POP_GS = 0xA9,
  BTS = 0xAB,
  SHRD_IB = 0xAC,
  SHRD_CL = 0xAD,
  IMUL_GV_EV = 0xAF,
  // Loads SS and the stack pointer in one instruction, so no interrupt can arrive with only one of
  // them changed.
  LSS = 0xB2,
  BTR = 0xB3,
  LFS = 0xB4,
  LGS = 0xB5,
  MOVZX_GV_EB = 0xB6,
  MOVZX_GV_EW = 0xB7,
  // The bit index is an immediate byte here. Reg fields 4 to 7 are BT, BTS, BTR and BTC; 0 to 3
  // are undefined, hence ByReg in its row.
  BIT_TEST_GROUP = 0xBA,
  BTC = 0xBB,
  // A zero source sets the zero flag, as there is no bit to find; any other source clears it.
  BSF = 0xBC,
  BSR = 0xBD,
  MOVSX_GV_EB = 0xBE,
  MOVSX_GV_EW = 0xBF,
};

// Which of the interpreter's handlers runs an instruction.
enum class Group : std::uint8_t {
  None,  // prefixes, undefined opcodes and those left to the CPU library
  Arithmetic,
  Moves,
  Stack,
  ControlTransfer,
  String,
  Shifts,
  Bits,
  Flags,
  InputOutput,
  System,
  TwoByte,
};

// What a 386 makes of an opcode in real mode: it runs it (the interpreter does), runs it as its
// ModRM byte allows (the decoder looks), or leaves it to the CPU library (the coprocessor's and
// the system instructions, whose registers the library keeps); or the opcode is undefined.
enum class RealMode : std::uint8_t { Undefined, Runs, MemoryOnly, ByReg, Library };

// The processors that have an opcode, in any mode, as bits.
enum Models : std::uint8_t {
  // Also the default for an Entry, so an opcode that no range covers belongs to no processor.
  NO_MODEL = 0,
  MODEL_8086 = 1,
  MODEL_286 = 2,
  MODEL_386 = 4,
  FROM_286 = MODEL_286 | MODEL_386,
  EVERY_MODEL = MODEL_8086 | MODEL_286 | MODEL_386,
};

constexpr bool has(std::uint8_t models, Cpu cpu) {
  // Any Cpu other than I8086 and I286 is tested against the 386's bit. With FROM_286, which is 6,
  // I8086 gives 6 & 1 = 0, false, and I286 gives 6 & 2 = 2, true.
  return models & (cpu == Cpu::I8086 ? MODEL_8086 : cpu == Cpu::I286 ? MODEL_286 : MODEL_386);
}

// The defaults describe an undefined opcode. The fields models and real_mode are independent: ARPL
// has FROM_286 yet is Undefined in real mode, and 0x0F 0xAE has NO_MODEL yet Runs, so that its
// handler is reached. Neither can stand in for the other.
struct Entry {
  // Only a view: the rows here point it at string literals, which live as long as the program. It
  // isn't unique, since two separate rows are both called "IMUL".
  std::string_view name;
  Group group = Group::None;
  // A combination of Models bits, to be asked through has().
  std::uint8_t models = NO_MODEL;
  RealMode real_mode = RealMode::Undefined;
};

using Table = std::array<Entry, 256>;

namespace detail {

// Both ends are included, so one opcode is written with first equal to last, and 0xFF can be
// covered.
struct Range {
  std::uint8_t first;
  std::uint8_t last;
  Entry entry;
};

// Expands the ranges into one Entry per byte value, so a lookup is a plain index. N is deduced
// from the array, and rows can be added without keeping a count.
template <std::size_t N>
constexpr Table table_of(const Range (&ranges)[N]) {
  // Every slot starts as an undefined opcode; gaps between the ranges simply stay that way.
  Table table{};
  // The counter is unsigned, not a byte: for a range ending at 0xFF a byte would wrap to 0 and
  // never pass the end. Where ranges overlap the later row wins without a diagnostic, and one with
  // first above last fills nothing.
  for (const Range& range : ranges)
    for (unsigned op = range.first; op <= range.last; ++op) table[op] = range.entry;
  return table;
}

using enum Group;
using enum RealMode;

// clang-format off
inline constexpr Range ONE_BYTE_RANGES[] = {
    {0x00, 0x05, {"ADD", Arithmetic, EVERY_MODEL, Runs}},
    {0x06, 0x06, {"PUSH ES", Stack, EVERY_MODEL, Runs}},
    {0x07, 0x07, {"POP ES", Stack, EVERY_MODEL, Runs}},
    {0x08, 0x0D, {"OR", Arithmetic, EVERY_MODEL, Runs}},
    {0x0E, 0x0E, {"PUSH CS", Stack, EVERY_MODEL, Runs}},
    {0x0F, 0x0F, {"two-byte", TwoByte, FROM_286, ByReg}},
    {0x10, 0x15, {"ADC", Arithmetic, EVERY_MODEL, Runs}},
    {0x16, 0x16, {"PUSH SS", Stack, EVERY_MODEL, Runs}},
    {0x17, 0x17, {"POP SS", Stack, EVERY_MODEL, Runs}},
    {0x18, 0x1D, {"SBB", Arithmetic, EVERY_MODEL, Runs}},
    {0x1E, 0x1E, {"PUSH DS", Stack, EVERY_MODEL, Runs}},
    {0x1F, 0x1F, {"POP DS", Stack, EVERY_MODEL, Runs}},
    {0x20, 0x25, {"AND", Arithmetic, EVERY_MODEL, Runs}},
    {0x26, 0x26, {"ES:", None, EVERY_MODEL, Runs}},
    {0x27, 0x27, {"DAA", Arithmetic, EVERY_MODEL, Runs}},
    {0x28, 0x2D, {"SUB", Arithmetic, EVERY_MODEL, Runs}},
    {0x2E, 0x2E, {"CS:", None, EVERY_MODEL, Runs}},
    {0x2F, 0x2F, {"DAS", Arithmetic, EVERY_MODEL, Runs}},
    {0x30, 0x35, {"XOR", Arithmetic, EVERY_MODEL, Runs}},
    {0x36, 0x36, {"SS:", None, EVERY_MODEL, Runs}},
    {0x37, 0x37, {"AAA", Arithmetic, EVERY_MODEL, Runs}},
    {0x38, 0x3D, {"CMP", Arithmetic, EVERY_MODEL, Runs}},
    {0x3E, 0x3E, {"DS:", None, EVERY_MODEL, Runs}},
    {0x3F, 0x3F, {"AAS", Arithmetic, EVERY_MODEL, Runs}},
    {0x40, 0x47, {"INC", Arithmetic, EVERY_MODEL, Runs}},
    {0x48, 0x4F, {"DEC", Arithmetic, EVERY_MODEL, Runs}},
    {0x50, 0x57, {"PUSH", Stack, EVERY_MODEL, Runs}},
    {0x58, 0x5F, {"POP", Stack, EVERY_MODEL, Runs}},
    {0x60, 0x60, {"PUSHA", Stack, FROM_286, Runs}},
    {0x61, 0x61, {"POPA", Stack, FROM_286, Runs}},
    {0x62, 0x62, {"BOUND", ControlTransfer, FROM_286, MemoryOnly}},
    {0x63, 0x63, {"ARPL", None, FROM_286, Undefined}},  // protected mode only
    {0x64, 0x64, {"FS:", None, MODEL_386, Runs}},
    {0x65, 0x65, {"GS:", None, MODEL_386, Runs}},
    {0x66, 0x66, {"operand size", None, MODEL_386, Runs}},
    {0x67, 0x67, {"address size", None, MODEL_386, Runs}},
    {0x68, 0x68, {"PUSH", Stack, FROM_286, Runs}},
    {0x69, 0x69, {"IMUL", Arithmetic, FROM_286, Runs}},
    {0x6A, 0x6A, {"PUSH", Stack, FROM_286, Runs}},
    {0x6B, 0x6B, {"IMUL", Arithmetic, FROM_286, Runs}},
    {0x6C, 0x6D, {"INS", String, FROM_286, Runs}},
    {0x6E, 0x6F, {"OUTS", String, FROM_286, Runs}},
    {0x70, 0x7F, {"Jcc", ControlTransfer, EVERY_MODEL, Runs}},
    {0x80, 0x83, {"ALU group", Arithmetic, EVERY_MODEL, Runs}},
    {0x84, 0x85, {"TEST", Arithmetic, EVERY_MODEL, Runs}},
    {0x86, 0x87, {"XCHG", Moves, EVERY_MODEL, Runs}},
    {0x88, 0x8B, {"MOV", Moves, EVERY_MODEL, Runs}},
    {0x8C, 0x8C, {"MOV Ew, Sreg", Moves, EVERY_MODEL, ByReg}},
    {0x8D, 0x8D, {"LEA", Moves, EVERY_MODEL, MemoryOnly}},
    {0x8E, 0x8E, {"MOV Sreg, Ew", Moves, EVERY_MODEL, ByReg}},
    {0x8F, 0x8F, {"POP Ev", Stack, EVERY_MODEL, ByReg}},
    {0x90, 0x90, {"NOP", Moves, EVERY_MODEL, Runs}},
    {0x91, 0x97, {"XCHG", Moves, EVERY_MODEL, Runs}},
    {0x98, 0x98, {"CBW", Moves, EVERY_MODEL, Runs}},
    {0x99, 0x99, {"CWD", Moves, EVERY_MODEL, Runs}},
    {0x9A, 0x9A, {"CALL far", ControlTransfer, EVERY_MODEL, Runs}},
    {0x9B, 0x9B, {"WAIT", System, EVERY_MODEL, Runs}},
    {0x9C, 0x9C, {"PUSHF", Flags, EVERY_MODEL, Runs}},
    {0x9D, 0x9D, {"POPF", Flags, EVERY_MODEL, Runs}},
    {0x9E, 0x9E, {"SAHF", Flags, EVERY_MODEL, Runs}},
    {0x9F, 0x9F, {"LAHF", Flags, EVERY_MODEL, Runs}},
    {0xA0, 0xA3, {"MOV moffs", Moves, EVERY_MODEL, Runs}},
    {0xA4, 0xA5, {"MOVS", String, EVERY_MODEL, Runs}},
    {0xA6, 0xA7, {"CMPS", String, EVERY_MODEL, Runs}},
    {0xA8, 0xA9, {"TEST", Arithmetic, EVERY_MODEL, Runs}},
    {0xAA, 0xAB, {"STOS", String, EVERY_MODEL, Runs}},
    {0xAC, 0xAD, {"LODS", String, EVERY_MODEL, Runs}},
    {0xAE, 0xAF, {"SCAS", String, EVERY_MODEL, Runs}},
    {0xB0, 0xBF, {"MOV imm", Moves, EVERY_MODEL, Runs}},
    {0xC0, 0xC1, {"shift by imm", Shifts, FROM_286, Runs}},
    {0xC2, 0xC3, {"RET", ControlTransfer, EVERY_MODEL, Runs}},
    {0xC4, 0xC4, {"LES", Moves, EVERY_MODEL, MemoryOnly}},
    {0xC5, 0xC5, {"LDS", Moves, EVERY_MODEL, MemoryOnly}},
    {0xC6, 0xC7, {"MOV Ev, imm", Moves, EVERY_MODEL, ByReg}},
    {0xC8, 0xC8, {"ENTER", Stack, FROM_286, Runs}},
    {0xC9, 0xC9, {"LEAVE", Stack, FROM_286, Runs}},
    {0xCA, 0xCB, {"RETF", ControlTransfer, EVERY_MODEL, Runs}},
    {0xCC, 0xCC, {"INT3", ControlTransfer, EVERY_MODEL, Runs}},
    {0xCD, 0xCD, {"INT", ControlTransfer, EVERY_MODEL, Runs}},
    {0xCE, 0xCE, {"INTO", ControlTransfer, EVERY_MODEL, Runs}},
    {0xCF, 0xCF, {"IRET", ControlTransfer, EVERY_MODEL, Runs}},
    {0xD0, 0xD3, {"shift", Shifts, EVERY_MODEL, Runs}},
    {0xD4, 0xD4, {"AAM", Arithmetic, EVERY_MODEL, Runs}},
    {0xD5, 0xD5, {"AAD", Arithmetic, EVERY_MODEL, Runs}},
    {0xD6, 0xD6, {"SALC", Flags, EVERY_MODEL, Runs}},
    {0xD7, 0xD7, {"XLAT", Moves, EVERY_MODEL, Runs}},
    {0xD8, 0xDF, {"coprocessor", None, EVERY_MODEL, Library}},
    {0xE0, 0xE3, {"LOOP, JCXZ", ControlTransfer, EVERY_MODEL, Runs}},
    {0xE4, 0xE7, {"IN, OUT imm", InputOutput, EVERY_MODEL, Runs}},
    {0xE8, 0xE8, {"CALL", ControlTransfer, EVERY_MODEL, Runs}},
    {0xE9, 0xEB, {"JMP", ControlTransfer, EVERY_MODEL, Runs}},
    {0xEC, 0xEF, {"IN, OUT DX", InputOutput, EVERY_MODEL, Runs}},
    {0xF0, 0xF0, {"LOCK", None, EVERY_MODEL, Runs}},
    {0xF1, 0xF1, {"INT1", ControlTransfer, MODEL_386, Runs}},
    {0xF2, 0xF3, {"REP", None, EVERY_MODEL, Runs}},
    {0xF4, 0xF4, {"HLT", System, EVERY_MODEL, Runs}},
    {0xF5, 0xF5, {"CMC", Flags, EVERY_MODEL, Runs}},
    {0xF6, 0xF7, {"TEST, NOT, NEG, MUL, DIV", Arithmetic, EVERY_MODEL, Runs}},
    {0xF8, 0xFD, {"CLC to STD", Flags, EVERY_MODEL, Runs}},
    {0xFE, 0xFE, {"INC, DEC Eb", Arithmetic, EVERY_MODEL, ByReg}},
    {0xFF, 0xFF, {"INC, DEC, CALL, JMP, PUSH Ev", ControlTransfer, EVERY_MODEL, ByReg}},
};

// After 0Fh. The system instructions go to the CPU library, which keeps the system registers.
inline constexpr Range TWO_BYTE_RANGES[] = {
    {0x00, 0x00, {"system group 6", None, FROM_286, Undefined}},
    {0x01, 0x01, {"system group 7", None, FROM_286, ByReg}},
    {0x02, 0x02, {"LAR", None, FROM_286, Undefined}},
    {0x03, 0x03, {"LSL", None, FROM_286, Undefined}},
    {0x05, 0x05, {"LOADALL", None, MODEL_286, Undefined}},
    {0x06, 0x06, {"CLTS", None, FROM_286, Library}},
    {0x20, 0x23, {"MOV control, debug register", None, MODEL_386, ByReg}},
    {0x24, 0x24, {"MOV from test register", None, MODEL_386, Undefined}},
    {0x26, 0x26, {"MOV to test register", None, MODEL_386, Undefined}},
    {0x80, 0x8F, {"Jcc near", ControlTransfer, MODEL_386, Runs}},
    {0x90, 0x9F, {"SETcc", Flags, MODEL_386, Runs}},
    {0xA0, 0xA0, {"PUSH FS", Stack, MODEL_386, Runs}},
    {0xA1, 0xA1, {"POP FS", Stack, MODEL_386, Runs}},
    {0xA2, 0xA2, {"CPUID", None, NO_MODEL, Undefined}},  // the 486's
    {0xA3, 0xA3, {"BT", Bits, MODEL_386, Runs}},
    {0xA4, 0xA5, {"SHLD", Shifts, MODEL_386, Runs}},
    {0xA8, 0xA8, {"PUSH GS", Stack, MODEL_386, Runs}},
    {0xA9, 0xA9, {"POP GS", Stack, MODEL_386, Runs}},
    {0xAB, 0xAB, {"BTS", Bits, MODEL_386, Runs}},
    {0xAC, 0xAD, {"SHRD", Shifts, MODEL_386, Runs}},
    // No 386 has it: its handler raises the invalid-opcode exception once the second byte is
    // fetched, so that a fetch past the segment's limit faults first.
    {0xAE, 0xAE, {"(undefined)", TwoByte, NO_MODEL, Runs}},
    {0xAF, 0xAF, {"IMUL", Arithmetic, MODEL_386, Runs}},
    {0xB2, 0xB2, {"LSS", Moves, MODEL_386, MemoryOnly}},
    {0xB3, 0xB3, {"BTR", Bits, MODEL_386, Runs}},
    {0xB4, 0xB4, {"LFS", Moves, MODEL_386, MemoryOnly}},
    {0xB5, 0xB5, {"LGS", Moves, MODEL_386, MemoryOnly}},
    {0xB6, 0xB7, {"MOVZX", Moves, MODEL_386, Runs}},
    {0xBA, 0xBA, {"BT group", Bits, MODEL_386, ByReg}},
    {0xBB, 0xBB, {"BTC", Bits, MODEL_386, Runs}},
    {0xBC, 0xBD, {"BSF, BSR", Bits, MODEL_386, Runs}},
    {0xBE, 0xBF, {"MOVSX", Moves, MODEL_386, Runs}},
};
// clang-format on

}  // namespace detail

// Built at compile time, with 256 entries, so any std::uint8_t is a valid index. The ranges leave
// no gap here: an undefined opcode such as 0x63 has a row that says so.
inline constexpr Table ONE_BYTE = detail::table_of(detail::ONE_BYTE_RANGES);
// Indexed by the byte after 0x0F. Unlike ONE_BYTE it has gaps, such as 0x04, which keep the
// default Entry. The enumerator TWO_BYTE already takes the shorter name in this namespace.
inline constexpr Table TWO_BYTE_TABLE = detail::table_of(detail::TWO_BYTE_RANGES);

// A prefix: segment overrides, operand and address size (the 386's), LOCK, REP.
constexpr bool is_prefix(std::uint8_t opcode) {
  // Both tests are needed: ARPL and the coprocessor opcodes also have Group::None, but are
  // Undefined and Library. A new one-byte row with None and Runs therefore becomes a prefix. The
  // processor isn't considered: 0x64 gives true even for an 8086, so that question needs has().
  return ONE_BYTE[opcode].group == Group::None && ONE_BYTE[opcode].real_mode == RealMode::Runs;
}

}  // namespace vexo::machine::opcodes
