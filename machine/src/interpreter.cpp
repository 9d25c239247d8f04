// The real-mode interpreter: prefixes, ModRM addressing, the arithmetic and its flags, stack,
// jumps, string instructions, port I/O and software interrupts. Flags follow the CPU library
// the machine falls back on where the processor leaves them undefined, so that a run is the
// same whichever of the two executes an instruction.
#include "interpreter.hpp"

#include <bit>
#include <cstring>

namespace vexo::machine {
namespace {

using R = CpuRegisters;

constexpr std::array<std::uint8_t, 256> PARITY = [] {
  std::array<std::uint8_t, 256> table{};
  // PF is set for an even number of one bits: 03h has two and sets it, 07h has three and does not.
  for (unsigned i = 0; i < 256; ++i) table[i] = std::popcount(i) % 2 == 0 ? eflag::PF : 0;
  return table;
}();

constexpr std::uint32_t mask_of(int size) { return size == 1 ? 0xFF : size == 2 ? 0xFFFF : 0xFFFFFFFF; }
constexpr std::uint32_t sign_of(int size) { return 1u << (size * 8 - 1); }
constexpr std::uint32_t sign_extend8(std::uint32_t v) { return static_cast<std::uint32_t>(std::int8_t(v)); }
constexpr std::uint32_t sign_extend16(std::uint32_t v) { return static_cast<std::uint32_t>(std::int16_t(v)); }
// The value is cut to the operand size before it is widened, so bits above that size do not
// matter: FFh is -1 as a byte and 255 as a word.
std::int64_t signed_of(std::uint32_t v, int size) {
  return size == 1 ? std::int8_t(v) : size == 2 ? std::int16_t(v) : std::int32_t(v);
}

// The ALU operations in the order opcodes 00h-3Fh and the 80h group number them.
enum Alu : unsigned { ADD, OR, ADC, SBB, AND, SUB, XOR, CMP };
// The shift group's operations (/6 is left to the fallback).
enum Shift : unsigned { ROL, ROR, RCL, RCR, SHL, SHR, SAL_ALIAS, SAR };

constexpr std::uint32_t FLAGS_VM = 0x20000, FLAGS_RF = 0x10000;
// These are the flags a 16-bit POPF or IRET may change; write_flags() adds AC and ID for the
// 32-bit form and leaves everything else alone.
constexpr std::uint32_t POPF_MASK = eflag::ARITHMETIC | eflag::TF | eflag::IF | eflag::DF | eflag::IOPL | eflag::NT;

// How far the interpreter runs each one-byte opcode: not at all, always, only with a memory
// operand, or as its ModRM reg field says (checked in implemented()).
enum Support : std::uint8_t { NO, YES, MEMORY_ONLY, BY_REG };
constexpr std::array<Support, 256> ONE_BYTE = [] {
  // Every entry starts as NO, so an opcode not named below goes to the fallback. Later lines
  // override earlier ones, which is how 9Bh is taken out of its range and CDh ends as BY_REG.
  std::array<Support, 256> t{};
  for (unsigned op = 0; op < 0x40; ++op)
    if ((op & 7) < 6) t[op] = YES;
  for (unsigned op : {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F}) t[op] = YES;
  t[0x0F] = BY_REG;
  for (unsigned op = 0x40; op <= 0x61; ++op) t[op] = YES;
  for (unsigned op = 0x68; op <= 0x6B; ++op) t[op] = YES;
  for (unsigned op = 0x70; op <= 0x8B; ++op) t[op] = YES;
  t[0x8C] = t[0x8E] = t[0x8F] = BY_REG;
  t[0x8D] = MEMORY_ONLY;
  for (unsigned op = 0x90; op <= 0xBF; ++op) t[op] = YES;
  t[0x9B] = NO;  // WAIT belongs with the coprocessor
  t[0xC0] = t[0xC1] = t[0xC6] = t[0xC7] = BY_REG;
  for (unsigned op : {0xC2, 0xC3, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xD7, 0xF4, 0xF5}) t[op] = YES;
  t[0xC4] = t[0xC5] = MEMORY_ONLY;
  t[0xCD] = BY_REG;
  t[0xCF] = BY_REG;  // IRET, not IRETD
  for (unsigned op = 0xD0; op <= 0xD3; ++op) t[op] = BY_REG;
  for (unsigned op = 0xE0; op <= 0xEF; ++op) t[op] = YES;
  for (unsigned op = 0xF8; op <= 0xFD; ++op) t[op] = YES;
  t[0xF6] = t[0xF7] = t[0xFE] = t[0xFF] = BY_REG;
  return t;
}();

// Two-byte opcodes (after 0Fh): near Jcc, SETcc, PUSH/POP FS and GS, the bit tests, IMUL,
// LSS/LFS/LGS, MOVZX, MOVSX.
constexpr std::array<Support, 256> TWO_BYTE = [] {
  std::array<Support, 256> t{};
  for (unsigned op = 0x80; op <= 0x9F; ++op) t[op] = YES;
  for (unsigned op : {0xA0, 0xA1, 0xA8, 0xA9, 0xAF, 0xB6, 0xB7, 0xBE, 0xBF}) t[op] = YES;
  t[0xB2] = t[0xB4] = t[0xB5] = MEMORY_ONLY;
  // With a memory operand the bit number in a register may point beyond the operand itself, which
  // execute_two_byte() does not work out; implemented() therefore lets only the register form
  // through.
  t[0xA3] = t[0xAB] = t[0xB3] = t[0xBB] = BY_REG;  // register operands only
  t[0xBA] = BY_REG;
  return t;
}();

// An instruction longer than 15 bytes is a fault: with at most four prefixes none is (the
// longest opcode with its operands takes 11), more are left to the fallback.
constexpr unsigned MOST_PREFIXES = 4;
constexpr std::uint32_t LONGEST_INSTRUCTION = 15;

// Thrown from a memory access outside the memory; caught in step().
struct OutsideMemory {};

}  // namespace

// What the prefixes and the fetches so far have established about one instruction. It lives for a
// single step(), and ip runs ahead of registers.eip, which moves only when the instruction is
// done.
struct Interpreter::Decoded {
  std::uint32_t start_ip;  // the instruction's offset in CS
  std::uint32_t start;     // and its linear address
  std::uint32_t ip;        // the offset of the next byte to fetch
  int segment = -1;        // a segment override
  bool op32 = false;
  bool ad32 = false;
  std::uint8_t rep = 0;  // F2h, F3h or none
};

// One decoded ModRM operand. The offset is kept beside the linear address because LEA wants the
// offset without its segment.
struct Interpreter::Operand {
  bool is_register;
  unsigned rm;   // the register, when is_register
  unsigned reg;  // the ModRM reg field
  std::uint32_t offset;
  std::uint64_t linear;
};

// The memory is borrowed and must outlive the interpreter. The watch table has one entry more than
// there are whole pages, so a partial page at the end is covered too.
Interpreter::Interpreter(std::uint8_t* memory, std::uint32_t bytes, InterpreterHost& host)
    : memory_(memory), bytes_(bytes), host_(host), watched_((bytes >> PAGE_BITS) + 1, false) {}

RunEnd Interpreter::run() {
  // The request is cleared on entry, so a stop counts only for the run during which it is made.
  stop_ = false;
  RunEnd end = RunEnd::Stopped;
  while (step(end) == Step::Next) {
  }
  return end;
}

Interpreter::Step Interpreter::step(RunEnd& end) {
  // This limit keeps the offset from passing FFFFh while an instruction is fetched: EIP is at most
  // FFF0h here, and four prefixes with the longest opcode add 15 bytes.
  R& r = registers;
  // Code near the end of its segment, and single-stepping, are left to the fallback.
  if (r.eip > 0xFFFF - LONGEST_INSTRUCTION || (r.eflags & eflag::TF)) {
    end = RunEnd::NotImplemented;
    return Step::End;
  }
  Decoded d;
  d.start_ip = r.eip;
  d.start = base(R::CS) + r.eip;
  const std::uint8_t* code = memory_ + d.start;
  unsigned n = 0;
  for (;; ++n) {
    // Positions 0 to 4 may be looked at, so four prefixes and an opcode pass, while a fifth prefix
    // brings n to 5 and sends the instruction to the fallback.
    if (n > MOST_PREFIXES) {
      end = RunEnd::NotImplemented;
      return Step::End;
    }
    const std::uint8_t b = code[n];
    if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E) {
      // Bits 3 and 4 of these prefixes are the segment number: 26h gives 0 for ES, 2Eh 1 for CS,
      // 36h 2 for SS and 3Eh 3 for DS. When several stand in a row the last one counts.
      d.segment = (b >> 3) & 3;
    } else if (b == 0x64 || b == 0x65) {
      d.segment = b - 0x64 + R::FS;
    } else if (b == 0x66) {
      d.op32 = true;
    } else if (b == 0x67) {
      d.ad32 = true;
    } else if (b == 0xF2 || b == 0xF3) {
      if (d.rep != 0xF2) d.rep = b;  // REPNE wins over REPE, wherever it stands
    } else {
      break;  // (LOCK, F0h, falls through to the opcode table, where it is not implemented)
    }
  }
  const std::uint8_t opcode = code[n];
  // This check comes before the host is told and before any register changes, so the fallback
  // finds the machine exactly as it was in front of the instruction.
  if (!implemented(d, opcode, code + n + 1)) {
    end = RunEnd::NotImplemented;
    return Step::End;
  }
  // The host may refuse the instruction. The run then ends with EIP still on it, prefixes
  // included.
  if (!host_.before_instruction(d.start)) {
    end = RunEnd::Stopped;
    return Step::End;
  }
  d.ip = r.eip + n + 1;
  halted_ = invalid_ = false;
  // execute() makes its own memory accesses before it moves EIP, so after a fault EIP still points
  // at the instruction that caused it.
  try {
    execute(d, opcode);
  } catch (const OutsideMemory&) {
    end = RunEnd::MemoryFault;
    return Step::End;
  }
  if (halted_ || invalid_) {
    end = halted_ ? RunEnd::Halted : RunEnd::InvalidOpcode;
    return Step::End;
  }
  // A stop asked for while the instruction ran takes effect only here, once it is complete, so the
  // next run goes on from a whole instruction.
  if (stop_) {
    end = RunEnd::Stopped;
    return Step::End;
  }
  return Step::Next;
}

bool Interpreter::implemented(const Decoded& d, std::uint8_t opcode, const std::uint8_t* rest) const {
  Support support = ONE_BYTE[opcode];
  // For a one-byte opcode the ModRM byte comes right after it; after 0Fh the second opcode byte
  // stands in between. The byte is picked up even where the opcode has no ModRM, and then a plain
  // YES or NO ignores it.
  std::uint8_t modrm_byte = rest[0];
  if (opcode == 0x0F) {
    support = TWO_BYTE[rest[0]];
    modrm_byte = rest[1];
  }
  const unsigned mod = modrm_byte >> 6, reg = (modrm_byte >> 3) & 7;
  switch (support) {
    case NO: return false;
    case YES: return true;
    case MEMORY_ONLY: return mod != 3;
    case BY_REG: break;
  }
  switch (opcode) {
    case 0x0F:
      // In the BAh group only /4 to /7 are bit tests; the lower four are undefined.
      if (rest[0] == 0xBA) return reg >= 4;
      return mod == 3;  // BT, BTS, BTR, BTC with a register operand
    // There are six segment registers, so reg values 6 and 7 name none. Loading CS by MOV is
    // undefined as well, which is why 8Eh has a further condition.
    case 0x8C: return reg < 6;
    case 0x8E: return reg < 6 && reg != R::CS;
    case 0x8F:
    case 0xC6:
    case 0xC7: return reg == 0;
    case 0xCD: return rest[0] != 6;  // INT 6 the CPU library takes for an undefined instruction
    case 0xCF: return !d.op32;
    case 0xF6:
    case 0xF7: return reg != 1;
    case 0xFE: return reg <= 1;
    case 0xFF: return reg != 7;
    default: return reg != SAL_ALIAS;  // the shift groups
  }
}

// --- operands

std::uint8_t Interpreter::fetch8(Decoded& d) { return memory_[base(R::CS) + d.ip++]; }

std::uint16_t Interpreter::fetch16(Decoded& d) {
  std::uint16_t v;
  // The bytes are copied and not read through a pointer because an immediate may lie at any
  // address. This relies on the host being little-endian like the guest.
  std::memcpy(&v, memory_ + base(R::CS) + d.ip, 2);
  d.ip += 2;
  return v;
}

std::uint32_t Interpreter::fetch32(Decoded& d) {
  std::uint32_t v;
  std::memcpy(&v, memory_ + base(R::CS) + d.ip, 4);
  d.ip += 4;
  return v;
}

std::uint32_t Interpreter::fetch_imm(Decoded& d, int size) {
  // Immediates must be fetched in the order they are encoded, since each fetch moves d.ip. Callers
  // therefore decode ModRM and its displacement before they come here.
  return size == 1 ? fetch8(d) : size == 2 ? fetch16(d) : fetch32(d);
}

Interpreter::Operand Interpreter::modrm(Decoded& d) {
  const std::uint8_t b = fetch8(d);
  const unsigned mod = b >> 6, reg = (b >> 3) & 7, rm = b & 7;
  if (mod == 3) return {true, rm, reg, 0, 0};
  const auto& g = registers.gpr;
  std::uint32_t ea = 0;
  unsigned segment = R::DS;
  if (!d.ad32) {
    constexpr unsigned NONE = 8;
    // The eight 16-bit address forms, by rm: BX+SI, BX+DI, BP+SI, BP+DI, SI, DI, BP and BX. Those
    // built on BP default to the stack segment.
    constexpr unsigned BASES[8] = {R::EBX, R::EBX, R::EBP, R::EBP, R::ESI, R::EDI, R::EBP, R::EBX};
    constexpr unsigned INDEXES[8] = {R::ESI, R::EDI, R::ESI, R::EDI, NONE, NONE, NONE, NONE};
    // The place of a plain BP without displacement is taken by a bare 16-bit address, which stays
    // in DS.
    if (mod == 0 && rm == 6) {
      ea = fetch16(d);
    } else {
      ea = g[BASES[rm]] + (INDEXES[rm] == NONE ? 0 : g[INDEXES[rm]]);
      if (BASES[rm] == R::EBP) segment = R::SS;
    }
    if (mod == 1) ea += sign_extend8(fetch8(d));
    if (mod == 2) ea += fetch16(d);
    // The sum was made with full 32-bit registers, and this drops their upper halves and wraps the
    // offset within the segment: BX = FFFFh with displacement 2 gives 0001h.
    ea &= 0xFFFF;
  } else {
    unsigned base_reg = rm;
    // An rm of 4 means a SIB byte follows, with scale, index and base. Index 4 stands for no
    // index, so ESP can only be a base.
    if (rm == 4) {
      const std::uint8_t sib = fetch8(d);
      base_reg = sib & 7;
      const unsigned index = (sib >> 3) & 7;
      if (index != 4) ea = g[index] << (sib >> 6);
    }
    // Without a displacement mode, base 5 means a 32-bit address and no register, so the segment
    // stays DS and EBP is not added.
    if (mod == 0 && base_reg == 5) {
      ea += fetch32(d);
    } else {
      ea += g[base_reg];
      if (base_reg == R::ESP || base_reg == R::EBP) segment = R::SS;
    }
    if (mod == 1) ea += sign_extend8(fetch8(d));
    if (mod == 2) ea += fetch32(d);
  }
  if (d.segment >= 0) segment = static_cast<unsigned>(d.segment);
  return {false, rm, reg, ea, std::uint32_t{base(segment) + ea}};  // linear addresses wrap at 4 GiB
}

std::uint32_t Interpreter::reg_get(unsigned reg, int size) const {
  const auto& g = registers.gpr;
  // Byte registers 0 to 3 are the low bytes of the first four registers, and 4 to 7 are their
  // second bytes. Register 4 is AH, bits 8 to 15 of EAX.
  if (size == 1) return reg < 4 ? g[reg] & 0xFF : (g[reg - 4] >> 8) & 0xFF;
  return size == 2 ? g[reg] & 0xFFFF : g[reg];
}

// A byte or word write keeps the rest of the 32-bit register, as the processor does, so callers
// may pass a value with stray upper bits.
void Interpreter::reg_set(unsigned reg, int size, std::uint32_t value) {
  auto& g = registers.gpr;
  if (size == 1) {
    if (reg < 4)
      g[reg] = (g[reg] & ~0xFFu) | (value & 0xFF);
    else
      g[reg - 4] = (g[reg - 4] & ~0xFF00u) | (value & 0xFF) << 8;
  } else if (size == 2) {
    g[reg] = (g[reg] & 0xFFFF0000u) | (value & 0xFFFF);
  } else {
    g[reg] = value;
  }
}

std::uint32_t Interpreter::get(const Operand& o, int size) {
  return o.is_register ? reg_get(o.rm, size) : read(o.linear, size);
}

void Interpreter::set(const Operand& o, int size, std::uint32_t value) {
  if (o.is_register)
    reg_set(o.rm, size, value);
  else
    write(o.linear, size, value);
}

// --- memory

std::uint32_t Interpreter::read(std::uint64_t linear, int size) {
  // The sum is made in 64 bits, so an address just below 4 GiB cannot wrap round to a small number
  // and pass the check.
  if (linear + static_cast<unsigned>(size) > bytes_) fault(false);
  std::uint32_t v = 0;
  std::memcpy(&v, memory_ + linear, static_cast<std::size_t>(size));
  return v;
}

void Interpreter::write(std::uint64_t linear, int size, std::uint32_t value) {
  if (linear + static_cast<unsigned>(size) > bytes_) fault(true);
  std::memcpy(memory_ + linear, &value, static_cast<std::size_t>(size));
  // The copy is done before written() speaks to the host, so a host that looks at the page from
  // its callback finds the new bytes.
  ++memory_writes;
  written(static_cast<std::uint32_t>(linear), static_cast<std::uint32_t>(linear) + static_cast<unsigned>(size) - 1);
}

// Unlike write(), this raises no fault: an empty range or one that does not fit is dropped whole.
// It is not counted in memory_writes, but watched pages are still reported.
void Interpreter::store(std::uint32_t linear, std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || linear > bytes_ || bytes.size() > bytes_ - linear) return;
  std::memcpy(memory_ + linear, bytes.data(), bytes.size());
  written(linear, linear + static_cast<std::uint32_t>(bytes.size()) - 1);
}

void Interpreter::written(std::uint32_t first, std::uint32_t last) {
  for (std::uint32_t page = first >> PAGE_BITS; page <= last >> PAGE_BITS; ++page) {
    if (watched_[page]) {
      // A watch fires once. It is cleared before the host is told, so the host can set it again
      // from within the call without losing it.
      watched_[page] = false;
      host_.watched_page_written(page);
    }
  }
}

void Interpreter::fault(bool write) {
  // The direction is noted before the throw because OutsideMemory itself carries nothing.
  fault_write_ = write;
  throw OutsideMemory{};
}

// The stack is SS:SP: a 16-bit stack pointer, whatever the operand size.
std::uint32_t Interpreter::stack_linear() const { return base(R::SS) + (registers.gpr[R::ESP] & 0xFFFF); }

void Interpreter::push(int size, std::uint32_t value) {
  auto& sp = registers.gpr[R::ESP];
  // SP wraps within 16 bits, so pushing a word at SP = 0000h writes at FFFEh. ESP is updated only
  // after the write, so a push that faults leaves it alone, and its upper half is kept.
  const std::uint32_t new_sp = (sp - static_cast<unsigned>(size)) & 0xFFFF;
  write(base(R::SS) + new_sp, size, value);
  sp = (sp & 0xFFFF0000u) | new_sp;
}

std::uint32_t Interpreter::pop(int size) {
  const std::uint32_t v = read(stack_linear(), size);
  auto& sp = registers.gpr[R::ESP];
  sp = (sp & 0xFFFF0000u) | ((sp + static_cast<unsigned>(size)) & 0xFFFF);
  return v;
}

// --- flags

void Interpreter::set_szp(std::uint32_t result, int size, std::uint32_t others) {
  // All six arithmetic flags are replaced, so CF, OF and AF come out clear unless the caller
  // passes them in others. PF looks at the lowest byte only, whatever the size.
  const std::uint32_t r = result & mask_of(size);
  const std::uint32_t f = others | PARITY[r & 0xFF] | (r == 0 ? eflag::ZF : 0) | ((r & sign_of(size)) ? eflag::SF : 0);
  registers.eflags = (registers.eflags & ~eflag::ARITHMETIC) | f;
}

std::uint32_t Interpreter::alu(unsigned op, std::uint32_t a, std::uint32_t b, int size) {
  const std::uint32_t m = mask_of(size), s = sign_of(size);
  // Masking here lets callers pass all of EAX or a sign-extended immediate as it stands.
  a &= m;
  b &= m;
  const std::uint32_t carry = registers.eflags & eflag::CF;
  std::uint32_t r = 0, f = 0;
  switch (op) {
    case ADD:
    case ADC: {
      const std::uint32_t c = op == ADC ? carry : 0;
      r = (a + b + c) & m;
      // A sum that wrapped is smaller than its first operand. With a carry coming in it can also
      // be equal: FFh + FFh + 1 gives FFh again, so that case needs <=.
      if (c ? r <= a : r < a) f |= eflag::CF;
      // Overflow means both operands have the sign the result has not: 7Fh + 01h gives 80h and
      // sets OF.
      if ((a ^ r) & (b ^ r) & s) f |= eflag::OF;
      // The XOR of operands and result shows the carry into each bit; the one into bit 4 is the
      // carry out of the low digit, and AF is itself bit 4.
      f |= (a ^ b ^ r) & eflag::AF;
      break;
    }
    case SUB:
    case SBB:
    case CMP: {
      const std::uint32_t c = op == SBB ? carry : 0;
      r = (a - b - c) & m;
      // A borrow happens when b is larger than a, or equal to it with a borrow coming in: 05h -
      // 05h - 1 gives FFh with CF set.
      if (c ? a <= b : a < b) f |= eflag::CF;
      if ((a ^ b) & (a ^ r) & s) f |= eflag::OF;
      f |= (a ^ b ^ r) & eflag::AF;
      break;
    }
    case OR: r = a | b; break;
    case AND: r = a & b; break;
    default: r = a ^ b; break;
  }
  set_szp(r, size, f);
  return r;
}

std::uint32_t Interpreter::shift(unsigned op, std::uint32_t value, unsigned count, int size) {
  const unsigned bits = static_cast<unsigned>(size) * 8;
  const std::uint32_t m = mask_of(size);
  const std::uint64_t v = value & m;
  // Only five bits of the count are used, as on processors since the 80186. A count that becomes
  // zero here changes neither the value nor any flag.
  count &= 0x1F;
  std::uint32_t& flags = registers.eflags;
  auto msb = [&](std::uint64_t x) { return static_cast<std::uint32_t>(x >> (bits - 1)) & 1; };
  switch (op) {
    case ROL:
    case ROR: {
      if (count == 0) return value & m;
      // A byte rotated by 8 comes back unchanged, but CF and OF are still set from it, so this is
      // not the same as a count of zero. The other flags are left alone by a rotate.
      const unsigned n = count % bits;
      const std::uint64_t r =
          n == 0 ? v : (op == ROL ? (v << n) | (v >> (bits - n)) : (v >> n) | (v << (bits - n))) & m;
      const std::uint32_t cf = op == ROL ? r & 1 : msb(r);
      const std::uint32_t of = op == ROL ? cf ^ msb(r) : msb(r) ^ (msb(r << 1) & 1);
      flags = (flags & ~(eflag::CF | eflag::OF)) | cf | of << 11;
      return static_cast<std::uint32_t>(r);
    }
    case RCL:
    case RCR: {
      // The carry takes part in the rotation as an extra top bit, so a byte repeats after 9 places
      // and a word after 17. The masked count never reaches 33, so a doubleword needs no
      // reduction.
      const unsigned n = size == 1 ? count % 9 : size == 2 ? count % 17 : count;
      if (n == 0) return value & m;
      const std::uint64_t wide_mask = (std::uint64_t{1} << (bits + 1)) - 1;
      // For a byte of 80h with CF clear, RCL by 1 turns the 9-bit value 080h into 100h: the result
      // is 00h, CF is 1, and OF is 1 because the sign changed.
      const std::uint64_t x = std::uint64_t{flags & eflag::CF} << bits | v;
      const std::uint64_t rotated =
          (op == RCL ? (x << n) | (x >> (bits + 1 - n)) : (x >> n) | (x << (bits + 1 - n))) & wide_mask;
      const std::uint64_t r = rotated & m;
      const std::uint32_t cf = static_cast<std::uint32_t>(rotated >> bits) & 1;
      flags = (flags & ~(eflag::CF | eflag::OF)) | cf | msb(v ^ r) << 11;
      return static_cast<std::uint32_t>(r);
    }
    case SHL: {
      if (count == 0) return value & m;
      // Shifting one place short first keeps the last bit that falls out. For the byte 81h by 1,
      // before is 81h and after 102h, so the result is 02h with CF set and OF set for the changed
      // sign.
      const std::uint64_t before = v << (count - 1), after = before << 1;
      set_szp(static_cast<std::uint32_t>(after), size, msb(before) | msb(before ^ after) << 11);
      return static_cast<std::uint32_t>(after) & m;
    }
    case SHR: {
      if (count == 0) return value & m;
      // The last bit out is the lowest bit of before. OF compares the top bits around the final
      // step, so it can only be set for a count of 1.
      const std::uint64_t before = v >> (count - 1), after = before >> 1;
      set_szp(static_cast<std::uint32_t>(after), size,
              static_cast<std::uint32_t>(before & 1) | msb(before ^ after) << 11);
      return static_cast<std::uint32_t>(after);
    }
    default: {  // SAR
      if (count == 0) return value & m;
      // The value is widened with its sign, so the shifts bring in copies of the sign bit. The
      // sign never changes, and OF is therefore left clear.
      const std::int64_t sv = signed_of(value, size);
      const std::int64_t before = sv >> (count - 1), after = before >> 1;
      set_szp(static_cast<std::uint32_t>(after), size, static_cast<std::uint32_t>(before & 1));
      return static_cast<std::uint32_t>(after) & m;
    }
  }
}

bool Interpreter::condition(unsigned code) const {
  const std::uint32_t f = registers.eflags;
  const bool cf = f & eflag::CF, zf = f & eflag::ZF, sf = f & eflag::SF, of = f & eflag::OF, pf = f & eflag::PF;
  bool result = false;
  // Conditions come in pairs, and the lowest bit asks for the opposite. For JNZ, 75h, the code is
  // 5: half of it is 2, which tests ZF, and being odd it is taken when ZF is clear.
  switch (code >> 1) {
    case 0: result = of; break;
    case 1: result = cf; break;
    case 2: result = zf; break;
    case 3: result = cf || zf; break;
    case 4: result = sf; break;
    case 5: result = pf; break;
    case 6: result = sf != of; break;
    default: result = zf || sf != of; break;
  }
  return (code & 1) ? !result : result;
}

void Interpreter::jump_near(const Decoded& d, std::uint32_t target) {
  // A 16-bit jump wraps within the segment: from 0005h with a displacement of -10h the sum is
  // FFFFFFF5h and EIP becomes FFF5h.
  registers.eip = d.op32 ? target : target & 0xFFFF;
}

void Interpreter::write_flags(std::uint32_t value, int size) {
  std::uint32_t mask = POPF_MASK;
  if (size == 4) mask |= eflag::AC | eflag::ID;
  registers.eflags = (registers.eflags & ~mask) | (value & mask) | eflag::RESERVED_ONE;
}

// MUL and IMUL of the accumulator: CF and OF say whether the high half is needed; SF, ZF and
// PF follow the low half, AF is clear.
void Interpreter::multiply(unsigned op, std::uint32_t value, int size) {
  auto& g = registers.gpr;
  const bool is_signed = op == 5;
  const std::uint32_t m = mask_of(size);
  const std::uint64_t a = g[R::EAX] & m, b = value & m;
  std::uint64_t product = 0;
  bool wide = false;
  if (is_signed) {
    const std::int64_t p =
        signed_of(static_cast<std::uint32_t>(a), size) * signed_of(static_cast<std::uint32_t>(b), size);
    product = static_cast<std::uint64_t>(p);
    // For IMUL the high half is needed when extending the sign of the low half does not give the
    // product back. FFh times 01h is -1: AX holds FFFFh, yet CF and OF stay clear.
    wide = p != signed_of(static_cast<std::uint32_t>(p), size);
  } else {
    product = a * b;
    wide = (product >> (size * 8)) != 0;
  }
  const auto low = static_cast<std::uint32_t>(product) & m;
  const auto high = static_cast<std::uint32_t>(product >> (size * 8)) & m;
  // The byte form has its product in AX alone: 10h times 10h gives AX = 0100h with CF and OF set.
  // The larger forms split it between EDX and EAX.
  if (size == 1) {
    reg_set(R::EAX, 2, low | high << 8);
  } else {
    reg_set(R::EAX, size, low);
    reg_set(R::EDX, size, high);
  }
  set_szp(low, size, wide ? eflag::CF | eflag::OF : 0);
}

// DIV and IDIV: false for a divide error, with nothing changed. Flags stay as they were.
bool Interpreter::divide(unsigned op, std::uint32_t value, int size) {
  auto& g = registers.gpr;
  const unsigned bits = static_cast<unsigned>(size) * 8;
  const std::uint32_t m = mask_of(size);
  const std::uint64_t high = size == 1 ? (g[R::EAX] >> 8) & 0xFF : g[R::EDX] & m;
  const std::uint64_t dividend = high << bits | (g[R::EAX] & m);
  std::uint64_t quotient = 0, remainder = 0;
  if (op == 6) {
    const std::uint64_t divisor = value & m;
    if (divisor == 0) return false;
    quotient = dividend / divisor;
    remainder = dividend % divisor;
    // The quotient has to fit the operand size. AX = 0200h divided by the byte 01h would be 200h,
    // which is a divide error like a zero divisor.
    if (quotient > m) return false;
  } else {
    const std::int64_t divisor = signed_of(value, size);
    if (divisor == 0) return false;
    // The dividend has twice the operand's width. Moving it to the top of 64 bits and back extends
    // its sign; at 32 bits it fills them already.
    const std::int64_t n = bits == 32 ? static_cast<std::int64_t>(dividend)
                                      : (static_cast<std::int64_t>(dividend << (64 - 2 * bits)) >> (64 - 2 * bits));
    // This quotient does not fit in 64 bits, and working it out would be undefined in C++, so it
    // must be caught before the division.
    if (divisor == -1 && n == INT64_MIN) return false;
    const std::int64_t q = n / divisor;
    if (q != signed_of(static_cast<std::uint32_t>(q), size) || q > INT32_MAX || q < INT32_MIN) return false;
    quotient = static_cast<std::uint64_t>(q);
    // C++ division cuts toward zero and gives the remainder the dividend's sign, just as IDIV
    // does: -7 by 2 is -3 with remainder -1.
    remainder = static_cast<std::uint64_t>(n % divisor);
  }
  if (size == 1) {
    reg_set(R::EAX, 2,
            (static_cast<std::uint32_t>(quotient) & 0xFF) | (static_cast<std::uint32_t>(remainder) & 0xFF) << 8);
  } else {
    reg_set(R::EAX, size, static_cast<std::uint32_t>(quotient));
    reg_set(R::EDX, size, static_cast<std::uint32_t>(remainder));
  }
  return true;
}

// --- string instructions: one iteration per call; false while a repeat goes on (IP stays on
// the instruction, so every iteration is an instruction of its own to the host). A repeat ends
// on the iteration that finds the count zero, as the CPU library's does.
bool Interpreter::string_op(Decoded& d, std::uint8_t opcode) {
  auto& g = registers.gpr;
  const int size = (opcode & 1) ? (d.op32 ? 4 : 2) : 1;
  const std::uint32_t amask = d.ad32 ? 0xFFFFFFFF : 0xFFFF;
  // A repeat that starts with a zero count touches neither memory nor flags. The count is CX or
  // ECX by address size, not by operand size.
  if (d.rep && (g[R::ECX] & amask) == 0) return true;
  // A prefix can replace DS for the source only; the destination in the ES:EDI side of these
  // instructions is fixed.
  const unsigned source = d.segment >= 0 ? static_cast<unsigned>(d.segment) : unsigned{R::DS};
  // With DF set the step is minus the size in unsigned arithmetic, so the same addition in
  // advance() walks downward. With 16-bit addresses the index wraps at 64 KiB and its upper half
  // is kept.
  const std::uint32_t step = (registers.eflags & eflag::DF) ? 0u - static_cast<unsigned>(size) : size;
  auto at = [&](unsigned segment, unsigned reg) { return base(segment) + (g[reg] & amask); };
  auto advance = [&](unsigned reg) { g[reg] = (g[reg] & ~amask) | ((g[reg] + step) & amask); };
  const bool compares = opcode == 0xA6 || opcode == 0xA7 || opcode == 0xAE || opcode == 0xAF;
  switch (opcode & ~1u) {
    case 0xA4:
      // The access comes before the index registers move, so an iteration that faults leaves them
      // and the count in place.
      write(at(R::ES, R::EDI), size, read(at(source, R::ESI), size));
      advance(R::ESI);
      advance(R::EDI);
      break;
    case 0xA6:
      alu(CMP, read(at(source, R::ESI), size), read(at(R::ES, R::EDI), size), size);
      advance(R::ESI);
      advance(R::EDI);
      break;
    case 0xAA:
      write(at(R::ES, R::EDI), size, g[R::EAX]);
      advance(R::EDI);
      break;
    case 0xAC:
      reg_set(R::EAX, size, read(at(source, R::ESI), size));
      advance(R::ESI);
      break;
    default:  // SCAS
      alu(CMP, g[R::EAX], read(at(R::ES, R::EDI), size), size);
      advance(R::EDI);
      break;
  }
  if (!d.rep) return true;
  g[R::ECX] = (g[R::ECX] & ~amask) | ((g[R::ECX] - 1) & amask);
  // F3h goes on while the elements are equal, and F2h while they differ. The count has already
  // been lowered by then, so it includes the element that ended the search.
  if (compares && ((registers.eflags & eflag::ZF) != 0) != (d.rep == 0xF3)) return true;
  // REP MOVSB with CX = 2 comes here twice, and the third pass finds CX zero and lets execute()
  // move past the instruction.
  return false;
}

// --- the instructions

void Interpreter::execute(Decoded& d, std::uint8_t op) {
  R& r = registers;
  auto& g = r.gpr;
  const int osize = d.op32 ? 4 : 2;
  const std::uint32_t omask = mask_of(osize);
  // The regular arithmetic block: bits 3 to 5 name the operation, bit 0 the size and bit 1 the
  // direction. 2Bh is SUB with a word register as destination; columns 4 and 5 take the
  // accumulator and an immediate. CMP sets flags but stores nothing.
  if (op < 0x40 && (op & 7) < 6) {
    const unsigned alu_op = op >> 3;
    const int size = (op & 1) ? osize : 1;
    if ((op & 7) < 4) {
      const Operand o = modrm(d);
      if (op & 2) {
        const std::uint32_t v = alu(alu_op, reg_get(o.reg, size), get(o, size), size);
        if (alu_op != CMP) reg_set(o.reg, size, v);
      } else {
        const std::uint32_t v = alu(alu_op, get(o, size), reg_get(o.reg, size), size);
        if (alu_op != CMP) set(o, size, v);
      }
    } else {
      const std::uint32_t v = alu(alu_op, g[R::EAX], fetch_imm(d, size), size);
      if (alu_op != CMP) reg_set(R::EAX, size, v);
    }
    r.eip = d.ip;
    return;
  }
  switch (op) {
    // Bits 3 and 4 of the opcode are the segment number here as well: 06h is ES, 0Eh CS, 16h SS
    // and 1Eh DS.
    case 0x06:
    case 0x0E:
    case 0x16:
    case 0x1E: push(osize, r.sreg[op >> 3]); break;
    case 0x07:
    case 0x17:
    case 0x1F: load_sreg(op >> 3, static_cast<std::uint16_t>(pop(osize))); break;
    case 0x0F: execute_two_byte(d); return;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x45:
    case 0x46:
    case 0x47:
    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x4B:
    case 0x4C:
    case 0x4D:
    case 0x4E:
    case 0x4F: {
      const unsigned reg = op & 7;
      reg_set(reg, osize, inc_dec(op >= 0x48, reg_get(reg, osize), osize));
      break;
    }
    // The register is read before push() moves the stack pointer, so PUSH SP stores the value from
    // before the push.
    case 0x50:
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x54:
    case 0x55:
    case 0x56:
    case 0x57: push(osize, reg_get(op & 7, osize)); break;
    case 0x58:
    case 0x59:
    case 0x5A:
    case 0x5B:
    case 0x5C:
    case 0x5D:
    case 0x5E:
    case 0x5F: {
      // The pop adjusts the stack pointer first, so for POP SP the popped value is the one that
      // remains.
      const std::uint32_t v = pop(osize);
      reg_set(op & 7, osize, v);
      break;
    }
    case 0x60: {
      // PUSHA stores the stack pointer as it was before its first push, so it is saved ahead of
      // the loop.
      const std::uint32_t sp = g[R::ESP];
      for (unsigned reg = 0; reg < 8; ++reg) push(osize, reg == R::ESP ? sp : g[reg]);
      break;
    }
    case 0x61:
      for (unsigned reg = 8; reg-- > 0;) {
        const std::uint32_t v = pop(osize);
        // POPA takes the saved stack pointer off the stack but throws it away; loading it would
        // upset the pops still to come.
        if (reg != R::ESP) reg_set(reg, osize, v);
      }
      break;
    case 0x68: push(osize, fetch_imm(d, osize)); break;
    case 0x6A: push(osize, sign_extend8(fetch8(d)) & omask); break;
    case 0x69:
    case 0x6B: {
      const Operand o = modrm(d);
      const std::uint32_t a = get(o, osize);
      const std::uint32_t b = op == 0x69 ? fetch_imm(d, osize) : sign_extend8(fetch8(d));
      reg_set(o.reg, osize, multiply_into(a, b, osize));
      break;
    }
    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73:
    case 0x74:
    case 0x75:
    case 0x76:
    case 0x77:
    case 0x78:
    case 0x79:
    case 0x7A:
    case 0x7B:
    case 0x7C:
    case 0x7D:
    case 0x7E:
    case 0x7F: {
      const std::uint32_t rel = sign_extend8(fetch8(d));
      if (condition(op & 15)) {
        jump_near(d, d.ip + rel);
        return;
      }
      break;
    }
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83: {
      // 82h acts as 80h, both with byte operands. 83h works on a full operand but has a one-byte
      // immediate that is sign-extended, so FFh stands for -1.
      const int size = op == 0x81 || op == 0x83 ? osize : 1;
      const Operand o = modrm(d);
      const std::uint32_t a = get(o, size);
      const std::uint32_t b = op == 0x83 ? sign_extend8(fetch8(d)) : fetch_imm(d, size);
      const std::uint32_t v = alu(o.reg, a, b, size);
      if (o.reg != CMP) set(o, size, v);
      break;
    }
    case 0x84:
    case 0x85: {
      const int size = op & 1 ? osize : 1;
      const Operand o = modrm(d);
      alu(AND, get(o, size), reg_get(o.reg, size), size);
      break;
    }
    case 0x86:
    case 0x87: {
      const int size = op & 1 ? osize : 1;
      const Operand o = modrm(d);
      // The operand is written before the register, so if that write faults the register still has
      // its old value.
      const std::uint32_t a = get(o, size);
      set(o, size, reg_get(o.reg, size));
      reg_set(o.reg, size, a);
      break;
    }
    case 0x88:
    case 0x89: {
      const int size = op & 1 ? osize : 1;
      const Operand o = modrm(d);
      set(o, size, reg_get(o.reg, size));
      break;
    }
    case 0x8A:
    case 0x8B: {
      const int size = op & 1 ? osize : 1;
      const Operand o = modrm(d);
      reg_set(o.reg, size, get(o, size));
      break;
    }
    case 0x8C: {
      const Operand o = modrm(d);
      // A register takes the selector at the full operand size, with zeros above it, but in memory
      // exactly one word is written even under a 66h prefix.
      if (o.is_register)
        reg_set(o.rm, osize, r.sreg[o.reg]);
      else
        write(o.linear, 2, r.sreg[o.reg]);
      break;
    }
    case 0x8D: {
      const Operand o = modrm(d);
      reg_set(o.reg, osize, o.offset);
      break;
    }
    case 0x8E: {
      const Operand o = modrm(d);
      load_sreg(o.reg, static_cast<std::uint16_t>(get(o, 2)));
      break;
    }
    case 0x8F: {
      // The pop comes before the address is worked out, because an address based on ESP must use
      // the stack pointer as it is after the pop.
      const std::uint32_t v = pop(osize);
      set(modrm(d), osize, v);
      break;
    }
    case 0x90: break;
    case 0x91:
    case 0x92:
    case 0x93:
    case 0x94:
    case 0x95:
    case 0x96:
    case 0x97: {
      const std::uint32_t a = reg_get(op & 7, osize);
      reg_set(op & 7, osize, reg_get(R::EAX, osize));
      reg_set(R::EAX, osize, a);
      break;
    }
    case 0x98:
      if (d.op32)
        g[R::EAX] = sign_extend16(g[R::EAX]);
      else
        reg_set(R::EAX, 2, sign_extend8(g[R::EAX]));
      break;
    case 0x99: reg_set(R::EDX, osize, (g[R::EAX] & sign_of(osize)) ? 0xFFFFFFFF : 0); break;
    case 0x9A: {
      const std::uint32_t offset = fetch_imm(d, osize);
      const std::uint16_t segment = fetch16(d);
      push(osize, r.sreg[R::CS]);
      // Offset and segment have both been fetched by now, so d.ip is the return address.
      push(osize, d.ip);
      load_sreg(R::CS, segment);
      r.eip = offset;
      return;
    }
    case 0x9C: push(osize, r.eflags & ~(FLAGS_VM | FLAGS_RF) & omask); break;
    case 0x9D: write_flags(pop(osize), osize); break;
    case 0x9E: {
      constexpr std::uint32_t LOW = eflag::SF | eflag::ZF | eflag::AF | eflag::PF | eflag::CF;
      r.eflags = (r.eflags & ~LOW) | ((g[R::EAX] >> 8) & LOW);
      break;
    }
    case 0x9F: reg_set(4, 1, r.eflags & 0xFF); break;  // AH
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3: {
      const int size = op & 1 ? osize : 1;
      // The width of this direct address follows the address-size prefix, while the data moved
      // follows the opcode and the operand size.
      const std::uint32_t offset = d.ad32 ? fetch32(d) : fetch16(d);
      const unsigned segment = d.segment >= 0 ? static_cast<unsigned>(d.segment) : unsigned{R::DS};
      const std::uint32_t linear = base(segment) + offset;
      if (op & 2)
        write(linear, size, g[R::EAX]);
      else
        reg_set(R::EAX, size, read(linear, size));
      break;
    }
    case 0xA4:
    case 0xA5:
    case 0xA6:
    case 0xA7:
    case 0xAA:
    case 0xAB:
    case 0xAC:
    case 0xAD:
    case 0xAE:
    case 0xAF:
      // An unfinished repeat returns with EIP unmoved, so the next step() decodes the same
      // instruction and does one more iteration.
      if (!string_op(d, op)) return;
      break;
    case 0xA8: alu(AND, g[R::EAX], fetch8(d), 1); break;
    case 0xA9: alu(AND, g[R::EAX], fetch_imm(d, osize), osize); break;
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xB5:
    case 0xB6:
    case 0xB7: reg_set(op & 7, 1, fetch8(d)); break;
    case 0xB8:
    case 0xB9:
    case 0xBA:
    case 0xBB:
    case 0xBC:
    case 0xBD:
    case 0xBE:
    case 0xBF: reg_set(op & 7, osize, fetch_imm(d, osize)); break;
    case 0xC0:
    case 0xC1:
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3: {
      const int size = op & 1 ? osize : 1;
      const Operand o = modrm(d);
      const std::uint32_t v = get(o, size);
      // The immediate count follows the displacement, so it can be fetched only after modrm(). D0h
      // and D1h shift by one, and D2h and D3h by CL.
      const unsigned count = op <= 0xC1 ? fetch8(d) : op <= 0xD1 ? 1 : g[R::ECX] & 0xFF;
      set(o, size, shift(o.reg, v, count, size));
      break;
    }
    case 0xC2:
    case 0xC3: {
      // The caller's arguments are released after the return address is popped: a 16-bit RET 4
      // raises SP by 6 in all.
      const std::uint32_t release = op == 0xC2 ? fetch16(d) : 0;
      const std::uint32_t target = pop(osize);
      g[R::ESP] = (g[R::ESP] & 0xFFFF0000u) | ((g[R::ESP] + release) & 0xFFFF);
      r.eip = target;
      return;
    }
    case 0xC4:
    case 0xC5: {
      const Operand o = modrm(d);
      // Both halves of the far pointer are read before any register changes, so a fault on the
      // second leaves the pair as it was and the address may use the register being loaded.
      const std::uint32_t offset = read(o.linear, osize);
      const auto segment = static_cast<std::uint16_t>(read(o.linear + static_cast<unsigned>(osize), 2));
      reg_set(o.reg, osize, offset);
      load_sreg(op == 0xC4 ? R::ES : R::DS, segment);
      break;
    }
    case 0xC6:
    case 0xC7: {
      const int size = op & 1 ? osize : 1;
      const Operand o = modrm(d);
      set(o, size, fetch_imm(d, size));
      break;
    }
    case 0xC9: {
      // LEAVE reads the saved BP through the old one and works out the new SP before replacing
      // either, so a fault on the read changes nothing.
      const std::uint32_t v = read(base(R::SS) + (g[R::EBP] & 0xFFFF), osize);
      const std::uint32_t sp = g[R::EBP] + static_cast<unsigned>(osize);
      reg_set(R::EBP, osize, v);
      g[R::ESP] = (g[R::ESP] & 0xFFFF0000u) | (sp & 0xFFFF);
      break;
    }
    case 0xCA:
    case 0xCB: {
      const std::uint32_t release = op == 0xCA ? fetch16(d) : 0;
      const std::uint32_t target = pop(osize);
      const auto segment = static_cast<std::uint16_t>(pop(osize));
      g[R::ESP] = (g[R::ESP] & 0xFFFF0000u) | ((g[R::ESP] + release) & 0xFFFF);
      load_sreg(R::CS, segment);
      r.eip = target;
      return;
    }
    case 0xCC:
    case 0xCD: {
      const std::uint8_t number = op == 0xCC ? 3 : fetch8(d);
      // EIP moves past the instruction before the host is called, so the host sees the return
      // address. The early return then keeps whatever EIP the host has set.
      r.eip = d.ip;
      host_.interrupt(number);
      return;
    }
    case 0xCF: {
      // IP, CS and FLAGS are all popped before any of them is loaded, so a fault halfway cannot
      // leave a new CS with the old IP.
      const std::uint32_t ip = pop(2);
      const auto cs = static_cast<std::uint16_t>(pop(2));
      const std::uint32_t flags = pop(2);
      load_sreg(R::CS, cs);
      write_flags(flags, 2);
      r.eip = ip;
      return;
    }
    case 0xD7: {
      const std::uint32_t offset = d.ad32 ? g[R::EBX] + (g[R::EAX] & 0xFF) : (g[R::EBX] + (g[R::EAX] & 0xFF)) & 0xFFFF;
      const unsigned segment = d.segment >= 0 ? static_cast<unsigned>(d.segment) : unsigned{R::DS};
      reg_set(R::EAX, 1, read(base(segment) + offset, 1));
      break;
    }
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE3: {
      const std::uint32_t rel = sign_extend8(fetch8(d));
      const std::uint32_t amask = d.ad32 ? 0xFFFFFFFF : 0xFFFF;
      bool taken = false;
      if (op == 0xE3) {
        taken = (g[R::ECX] & amask) == 0;
      } else {
        // The count is lowered before it is tested and no flag changes, so a loop entered with CX
        // = 0 wraps to FFFFh and runs 65536 times. JCXZ, handled above, only looks.
        g[R::ECX] = (g[R::ECX] & ~amask) | ((g[R::ECX] - 1) & amask);
        const bool zf = r.eflags & eflag::ZF;
        // LOOPE goes on while ZF is set and LOOPNE while it is clear; for E0h the first comparison
        // is false, so it must match a clear ZF.
        taken = (g[R::ECX] & amask) != 0 && (op == 0xE2 || (op == 0xE1) == zf);
      }
      if (taken) {
        jump_near(d, d.ip + rel);
        return;
      }
      break;
    }
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7:
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF: {  // IN and OUT: bit 1 says out, bit 3 takes the port from DX
      const int size = op & 1 ? osize : 1;
      const auto port = static_cast<std::uint16_t>(op < 0xE8 ? fetch8(d) : g[R::EDX] & 0xFFFF);
      // As with INT, EIP is already past the instruction when the host handles the port.
      r.eip = d.ip;
      if (op & 2)
        host_.port_out(port, size, g[R::EAX] & mask_of(size));
      else
        reg_set(R::EAX, size, host_.port_in(port, size));
      return;
    }
    case 0xE8: {
      const std::uint32_t rel = d.op32 ? fetch32(d) : sign_extend16(fetch16(d));
      push(osize, d.ip);
      jump_near(d, d.ip + rel);
      return;
    }
    case 0xE9: {
      const std::uint32_t rel = d.op32 ? fetch32(d) : sign_extend16(fetch16(d));
      jump_near(d, d.ip + rel);
      return;
    }
    case 0xEA: {
      const std::uint32_t offset = fetch_imm(d, osize);
      load_sreg(R::CS, fetch16(d));
      r.eip = offset;
      return;
    }
    case 0xEB: {
      const std::uint32_t rel = sign_extend8(fetch8(d));
      jump_near(d, d.ip + rel);
      return;
    }
    case 0xF4: halted_ = true; break;
    case 0xF5: r.eflags ^= eflag::CF; break;
    case 0xF6:
    case 0xF7: {
      const int size = op & 1 ? osize : 1;
      const Operand o = modrm(d);
      const std::uint32_t v = get(o, size);
      switch (o.reg) {
        // TEST is the only member of this group with an immediate, so it is fetched here and not
        // before the switch.
        case 0: alu(AND, v, fetch_imm(d, size), size); break;
        case 2: set(o, size, ~v); break;
        // NEG is a subtraction from zero, which gives its flags: CF is set for any value but zero,
        // and OF for 80h as a byte.
        case 3: set(o, size, alu(SUB, 0, v, size)); break;
        case 4:
        case 5: multiply(o.reg, v, size); break;
        default:
          if (!divide(o.reg, v, size)) {
            // A divide error reports the address of the dividing instruction itself, prefixes
            // included, and not of the one after it.
            r.eip = d.start_ip;
            host_.interrupt(0);
            return;
          }
          break;
      }
      break;
    }
    case 0xF8: r.eflags &= ~eflag::CF; break;
    case 0xF9: r.eflags |= eflag::CF; break;
    case 0xFA: r.eflags &= ~eflag::IF; break;
    case 0xFB: r.eflags |= eflag::IF; break;
    case 0xFC: r.eflags &= ~eflag::DF; break;
    case 0xFD: r.eflags |= eflag::DF; break;
    case 0xFE: {
      const Operand o = modrm(d);
      set(o, 1, inc_dec(o.reg == 1, get(o, 1), 1));
      break;
    }
    default: {  // FFh
      const Operand o = modrm(d);
      switch (o.reg) {
        case 0:
        case 1: set(o, osize, inc_dec(o.reg == 1, get(o, osize), osize)); break;
        case 2:
        case 4: {
          // The target is read before the return address is pushed, since the push could change
          // the memory or the ESP it is read through.
          const std::uint32_t target = get(o, osize);
          if (o.reg == 2) push(osize, d.ip);
          r.eip = target;
          return;
        }
        case 3:
        case 5: {
          // A far pointer in a register is undefined. (The CPU library's translator fails
          // on these, so they are never left to it.)
          if (o.is_register) {
            invalid_opcode(d);
            return;
          }
          const std::uint32_t offset = read(o.linear, osize);
          const auto segment = static_cast<std::uint16_t>(read(o.linear + static_cast<unsigned>(osize), 2));
          if (o.reg == 3) {
            push(osize, r.sreg[R::CS]);
            push(osize, d.ip);
          }
          load_sreg(R::CS, segment);
          r.eip = offset;
          return;
        }
        default: push(osize, get(o, osize)); break;
      }
      break;
    }
  }
  // The common end for everything that neither jumped nor called the host: d.ip now stands behind
  // the last byte fetched.
  r.eip = d.ip;
}

void Interpreter::execute_two_byte(Decoded& d) {
  R& r = registers;
  const int osize = d.op32 ? 4 : 2;
  const std::uint8_t op = fetch8(d);
  if (op >= 0x80 && op <= 0x8F) {
    const std::uint32_t rel = d.op32 ? fetch32(d) : sign_extend16(fetch16(d));
    if (condition(op & 15)) {
      jump_near(d, d.ip + rel);
      return;
    }
    r.eip = d.ip;
    return;
  }
  switch (op) {
    case 0xA0:
    case 0xA8: push(osize, r.sreg[op == 0xA0 ? R::FS : R::GS]); break;
    case 0xA1:
    case 0xA9: load_sreg(op == 0xA1 ? R::FS : R::GS, static_cast<std::uint16_t>(pop(osize))); break;
    case 0xAF: {
      const Operand o = modrm(d);
      reg_set(o.reg, osize, multiply_into(reg_get(o.reg, osize), get(o, osize), osize));
      break;
    }
    case 0xB2:
    case 0xB4:
    case 0xB5: {
      const Operand o = modrm(d);
      const std::uint32_t offset = read(o.linear, osize);
      const auto segment = static_cast<std::uint16_t>(read(o.linear + static_cast<unsigned>(osize), 2));
      reg_set(o.reg, osize, offset);
      load_sreg(op == 0xB2 ? R::SS : op == 0xB4 ? R::FS : R::GS, segment);
      break;
    }
    case 0xB6:
    case 0xB7:
    case 0xBE:
    case 0xBF: {
      const Operand o = modrm(d);
      const bool byte = (op & 1) == 0;
      const std::uint32_t v = get(o, byte ? 1 : 2);
      // get() already returns the value with zeros above it, so MOVZX uses it as it is and only
      // MOVSX has to spread the sign.
      const std::uint32_t extended = op < 0xB8 ? v : byte ? sign_extend8(v) : sign_extend16(v);
      reg_set(o.reg, osize, extended);
      break;
    }
    case 0xA3:
    case 0xAB:
    case 0xB3:
    case 0xBB:
    case 0xBA: {
      const Operand o = modrm(d);
      const unsigned bits = static_cast<unsigned>(osize) * 8;
      const std::uint32_t v = get(o, osize);
      unsigned bit = 0, action = 0;  // 0 test, 1 set, 2 reset, 3 complement
      if (op == 0xBA) {
        // The bit number is taken modulo the operand size, so bit 17 of a word is bit 1. The reg
        // fields 4 to 7 map onto the same four actions as the separate opcodes.
        bit = fetch8(d) & (bits - 1);
        action = o.reg - 4;
      } else {
        bit = reg_get(o.reg, osize) & (bits - 1);
        action = op == 0xA3 ? 0 : op == 0xAB ? 1 : op == 0xB3 ? 2 : 3;
      }
      const std::uint32_t one = 1u << bit;
      // CF receives the bit as it was before the change, and the other flags stay. A plain test
      // writes nothing back.
      r.eflags = (r.eflags & ~eflag::CF) | ((v >> bit) & 1);
      if (action != 0) set(o, osize, action == 1 ? v | one : action == 2 ? v & ~one : v ^ one);
      break;
    }
    default: {  // SETcc
      // The opcode's low four bits pick the condition as for the jumps, and the whole byte becomes
      // 1 or 0.
      const Operand o = modrm(d);
      set(o, 1, condition(op & 15) ? 1 : 0);
      break;
    }
  }
  r.eip = d.ip;
}

// An undefined instruction: the run ends in front of it.
void Interpreter::invalid_opcode(const Decoded& d) {
  registers.eip = d.start_ip;
  invalid_ = true;
}

// INC and DEC: CF stays.
std::uint32_t Interpreter::inc_dec(bool decrement, std::uint32_t value, int size) {
  const std::uint32_t m = mask_of(size), s = sign_of(size);
  const std::uint32_t a = value & m;
  const std::uint32_t r = (decrement ? a - 1 : a + 1) & m;
  std::uint32_t f = registers.eflags & eflag::CF;
  // Overflow happens at one value only: DEC of 80h gives 7Fh, and INC of 7Fh gives 80h. The old CF
  // is carried over because set_szp() would clear it.
  if (decrement ? a == s : r == s) f |= eflag::OF;
  f |= (a ^ 1 ^ r) & eflag::AF;
  set_szp(r, size, f);
  return r;
}

// IMUL with two or three operands: the low half kept, CF and OF when it does not hold the product.
std::uint32_t Interpreter::multiply_into(std::uint32_t a, std::uint32_t b, int size) {
  const std::int64_t p = signed_of(a, size) * signed_of(b, size);
  const auto low = static_cast<std::uint32_t>(p) & mask_of(size);
  // The product is whole in 64 bits, so comparing it with the sign-extended low part shows any
  // loss: as words, 4000h times 2 keeps 8000h, which reads as negative, and CF and OF are set.
  set_szp(low, size, p != signed_of(low, size) ? eflag::CF | eflag::OF : 0);
  return low;
}

}  // namespace vexo::machine
