// The real-mode interpreter: prefixes, ModRM addressing, the arithmetic and its flags, stack,
// jumps, string instructions, port I/O, software interrupts and the exceptions of each
// processor. Flags follow the CPU library the machine falls back on where the processor leaves
// them undefined, so that a run is the same whichever of the two executes an instruction.
#include "interpreter.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "opcodes.hpp"
#include "processor.hpp"

namespace vexo::machine {
namespace {

using R = CpuRegisters;
using namespace opcodes;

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

// A little-endian value of 1, 2 or 4 bytes, each size a move of its own (a copy of a varying
// length would be a call).
std::uint32_t load(const std::uint8_t* at, int size) {
  if (size == 1) return *at;
  if (size == 2) {
    std::uint16_t v = 0;
    std::memcpy(&v, at, 2);
    return v;
  }
  std::uint32_t v = 0;
  std::memcpy(&v, at, 4);
  return v;
}

void store_at(std::uint8_t* at, int size, std::uint32_t value) {
  if (size == 1) {
    *at = static_cast<std::uint8_t>(value);
  } else if (size == 2) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(at, &v, 2);
  } else {
    std::memcpy(at, &value, 4);
  }
}

// The ALU operations in the order opcodes 00h-3Fh and the 80h group number them.
enum Alu : unsigned { ADD, OR, ADC, SBB, AND, SUB, XOR, CMP };
// The shift group's operations (/6 is left to the fallback).
enum Shift : unsigned { ROL, ROR, RCL, RCR, SHL, SHR, SAL_ALIAS, SAR };

constexpr std::uint32_t FLAGS_VM = 0x20000, FLAGS_RF = 0x10000;
// These are the flags a 16-bit POPF or IRET may change; write_flags() adds AC and ID for the
// 32-bit form and leaves everything else alone.
constexpr std::uint32_t POPF_MASK = eflag::ARITHMETIC | eflag::TF | eflag::IF | eflag::DF | eflag::IOPL | eflag::NT;

// The longest instruction a processor takes: longer ones fault on the 286 and 386.
constexpr unsigned LONGEST_8086 = 24, LONGEST_286 = 10, LONGEST_386 = 15;
constexpr unsigned CODE_WINDOW = 24;
// How far a decoded instruction's bytes may reach past its first: its prefixes and opcode and
// the two bytes judge() looks at after them.
constexpr unsigned DECODE_REACH = CODE_WINDOW + 2;
// fetch_code() when the window is not one run of memory.
constexpr std::uint32_t NOT_CONTIGUOUS = ~std::uint32_t{0};

// An opcode of a row that encodes a register (or a condition) in its low bits.
constexpr bool in_row(std::uint8_t op, std::uint8_t first, unsigned count = 8) {
  return static_cast<unsigned>(op - first) < count;
}

// The group of each one-byte opcode, apart from the rest of its entry so that the look-up in
// each instruction's dispatch stays in a few cache lines.
constexpr std::array<Group, 256> GROUPS = [] {
  std::array<Group, 256> groups{};
  for (unsigned op = 0; op < 256; ++op) groups[op] = ONE_BYTE[op].group;
  return groups;
}();

// An exception raised while an instruction runs; caught in step(), which delivers it.
struct Raised {
  std::uint8_t vector;
};

}  // namespace

struct Interpreter::Decoded {
  std::uint32_t start_ip;  // the instruction's offset in CS
  std::uint32_t start;     // and its linear address
  std::uint32_t ip;        // the offset of the next byte to fetch
  int segment = -1;        // a segment override
  bool op32 = false;
  bool ad32 = false;
  bool lock = false;
  std::uint8_t rep = 0;    // F2h, F3h or none: the last of them
  unsigned fetchable = 0;  // bytes of the window the instruction may take
  std::array<std::uint8_t, CODE_WINDOW> code;
};

struct Interpreter::Operand {
  bool is_register;
  unsigned rm;   // the register, when is_register
  unsigned reg;  // the ModRM reg field
  unsigned segment;
  std::uint32_t offset;
};

Interpreter::Interpreter(std::uint8_t* memory, std::uint32_t bytes, InterpreterHost& host, Cpu cpu)
    : memory_(memory),
      bytes_(bytes),
      host_(host),
      cpu_(cpu),
      longest_(cpu == Cpu::I8086  ? LONGEST_8086
               : cpu == Cpu::I286 ? LONGEST_286
                                  : LONGEST_386),
      page_state_((bytes >> PAGE_BITS) + 1, 0),
      predecoded_(page_state_.size()) {}

RunEnd Interpreter::run() {
  // The request is cleared on entry, so a stop counts only for the run during which it is made.
  stop_ = false;
  RunEnd end = RunEnd::Stopped;
  while (step(end) == Step::Next) {
  }
  return end;
}

// The instruction's bytes from CS:IP on: on the 8086 the offset wraps round at FFFFh, later
// processors may not fetch past it. Returns the address they were read from when they are one
// run of memory, NOT_CONTIGUOUS otherwise.
std::uint32_t Interpreter::fetch_code(Decoded& d) {
  const unsigned longest = longest_;
  const std::uint32_t cs = base(R::CS);
  const std::uint32_t first = (cs + d.start_ip) & a20_mask_;
  if (d.start_ip <= 0x10000 - CODE_WINDOW && ((cs + d.start_ip + CODE_WINDOW - 1) & a20_mask_) >= first) {
    std::memcpy(d.code.data(), memory_ + first, CODE_WINDOW);
    d.fetchable = longest;
    return first;
  }
  for (unsigned i = 0; i < CODE_WINDOW; ++i) d.code[i] = memory_[(cs + ((d.start_ip + i) & 0xFFFF)) & a20_mask_];
  d.fetchable = cpu_ == Cpu::I8086
                    ? longest
                    : std::min<std::uint32_t>(longest, 0x10000 - std::min<std::uint32_t>(d.start_ip, 0x10000));
  return NOT_CONTIGUOUS;
}

// A page's entries are allocated when an instruction there is first decoded, and kept.
Interpreter::Predecoded& Interpreter::predecoded(std::uint32_t linear) {
  const std::uint32_t page = linear >> PAGE_BITS;
  Predecoded* entries = predecoded_[page].get();
  if (!entries) [[unlikely]] {
    predecoded_[page] = std::make_unique<Predecoded[]>(std::size_t{1} << PAGE_BITS);
    entries = predecoded_[page].get();
    page_state_[page] |= DECODED;
  }
  return entries[linear & ((1u << PAGE_BITS) - 1)];
}

void Interpreter::forget_decoded() {
  for (const auto& entries : predecoded_)
    if (entries) std::fill_n(entries.get(), std::size_t{1} << PAGE_BITS, Predecoded{});
}

Interpreter::Step Interpreter::step(RunEnd& end) {
  R& r = registers;
  Decoded d;
  d.start_ip = r.eip;
  d.start = base(R::CS) + r.eip;
  const std::uint32_t esp_before = r.gpr[R::ESP], eflags_before = r.eflags;
  const bool held = shadow_;
  unsigned n = 0;
  std::uint8_t opcode = 0;
  Verdict verdict = Verdict::Run;
  try {
    if (r.eip > 0xFFFF) throw Raised{cpu_exception::GENERAL_PROTECTION};
    const std::uint32_t at = fetch_code(d);
    // Bytes in one run of memory are decoded once, until they are written.
    Predecoded* known = at != NOT_CONTIGUOUS ? &predecoded(at) : nullptr;
    if (known && known->length != 0) {
      n = known->length - 1u;
      d.segment = known->segment;
      d.op32 = known->op32;
      d.ad32 = known->ad32;
      d.lock = known->lock;
      d.rep = known->rep;
      verdict = known->verdict;
    } else {
      for (;; ++n) {
        if (n >= d.fetchable) throw Raised{cpu_exception::GENERAL_PROTECTION};
        const std::uint8_t b = d.code[n];
        if (b == SEGMENT_ES || b == SEGMENT_CS || b == SEGMENT_SS || b == SEGMENT_DS) {
          d.segment = (b >> 3) & 3;
        } else if (cpu_ == Cpu::I386 && (b == SEGMENT_FS || b == SEGMENT_GS)) {
          d.segment = b - SEGMENT_FS + R::FS;
        } else if (cpu_ == Cpu::I386 && b == OPERAND_SIZE) {
          d.op32 = true;
        } else if (cpu_ == Cpu::I386 && b == ADDRESS_SIZE) {
          d.ad32 = true;
        } else if (b == REPNZ || b == REP) {
          d.rep = b;  // the last one counts, as on the 386
        } else if (b == LOCK) {
          d.lock = true;
        } else {
          break;
        }
      }
      verdict = judge(d, d.code[n], n + 1);
      if (known)
        *known = {static_cast<std::uint8_t>(n + 1),
                  d.rep,
                  static_cast<std::int8_t>(d.segment),
                  d.op32,
                  d.ad32,
                  d.lock,
                  verdict};
    }
    opcode = d.code[n];
  } catch (const Raised& raised) {
    // A fault in fetching: before_instruction() sees it as the instruction it is.
    if (!host_.before_instruction(d.start)) {
      end = RunEnd::Stopped;
      return Step::End;
    }
    r.eip = d.start_ip;
    shadow_ = false;
    host_.exception(raised.vector);
    return stop_ ? (end = RunEnd::Stopped, Step::End) : Step::Next;
  }
  if (verdict == Verdict::Lacking || verdict == Verdict::Fallback) {
    pending_length_ = n + 1;
    end = verdict == Verdict::Lacking ? RunEnd::Missing : RunEnd::NotImplemented;
    return Step::End;
  }
  if (!host_.before_instruction(d.start)) {
    end = RunEnd::Stopped;
    return Step::End;
  }
  shadow_ = false;
  d.ip = r.eip + n + 1;
  halted_ = sets_shadow_ = interrupted_ = false;
  const bool single_step = (eflags_before & eflag::TF) && !held;
  try {
    if (verdict == Verdict::Undefined) throw Raised{cpu_exception::INVALID_OPCODE};
    execute(d, opcode);
  } catch (const Raised& raised) {
    // A fault: the instruction is undone as far as it went (it changed no other register).
    r.eip = d.start_ip;
    r.gpr[R::ESP] = esp_before;
    r.eflags = eflags_before;
    host_.exception(raised.vector);
    return stop_ ? (end = RunEnd::Stopped, Step::End) : Step::Next;
  }
  shadow_ = sets_shadow_;
  if (single_step && !interrupted_ && !halted_) {
    host_.exception(cpu_exception::SINGLE_STEP);
  }
  if (halted_) {
    end = RunEnd::Halted;
    return Step::End;
  }
  if (stop_) {
    end = RunEnd::Stopped;
    return Step::End;
  }
  return Step::Next;
}

// Whether the processor runs the instruction, and who runs it. `at` is the index of the byte
// after the opcode in the code window.
Interpreter::Verdict Interpreter::judge(const Decoded& d, std::uint8_t opcode, unsigned at) const {
  const Entry* entry = &ONE_BYTE[opcode];
  if (cpu_ == Cpu::I8086) {
    if (!has(entry->models, cpu_)) return Verdict::Lacking;
    return entry->real_mode == RealMode::Library ? Verdict::Fallback : Verdict::Run;  // no invalid-opcode exception
  }
  // Past the 8086, an instruction is at most 15 bytes, so the two bytes after its opcode lie in
  // the window (an 8086's 24th byte may be its opcode).
  const std::uint8_t next = d.code[at];
  if (d.lock && !lockable(opcode, at, d)) return Verdict::Undefined;
  // The table says what a 386 does in real mode; a 286 lacks what the 386 added.
  if (cpu_ != Cpu::I386 && !has(entry->models, cpu_)) return Verdict::Undefined;
  std::uint8_t modrm_byte = next;
  if (opcode == TWO_BYTE) {
    entry = &TWO_BYTE_TABLE[next];
    if (cpu_ != Cpu::I386 && !has(entry->models, cpu_)) return Verdict::Undefined;
    modrm_byte = d.code[at + 1];
  }
  const unsigned mod = modrm_byte >> 6, reg = (modrm_byte >> 3) & 7;
  switch (entry->real_mode) {
    case RealMode::Undefined: return Verdict::Undefined;
    case RealMode::Runs: return Verdict::Run;
    case RealMode::Library: return Verdict::Fallback;
    case RealMode::MemoryOnly: return mod != 3 ? Verdict::Run : Verdict::Undefined;
    case RealMode::ByReg: break;
  }
  bool defined = true;
  switch (opcode) {
    case TWO_BYTE:
      switch (next) {
        case SYSTEM_GROUP7:
          return reg == 5 || reg == 7 || (reg < 4 && mod == 3) ? Verdict::Undefined : Verdict::Fallback;
        case MOV_R_CR:
        case MOV_CR_R: return reg == 1 || reg > 3 ? Verdict::Undefined : Verdict::Fallback;  // no CR4 before the 486
        case MOV_R_DR:
        case MOV_DR_R: return Verdict::Fallback;
        default: defined = reg >= 4; break;  // 0F BA: BT, BTS, BTR, BTC
      }
      break;
    case MOV_EW_SREG: defined = reg < 6; break;
    case MOV_SREG_EW: defined = reg < 6 && reg != R::CS; break;
    case POP_EV:
    case MOV_EB_IB:
    case MOV_EV_IV: defined = reg == 0; break;
    case GROUP4: defined = reg <= 1; break;
    default: defined = reg != 7 && !((reg == 3 || reg == 5) && mod == 3); break;  // GROUP5
  }
  return defined ? Verdict::Run : Verdict::Undefined;
}

// LOCK is only for an instruction that reads, changes and writes memory: the ALU operations
// but CMP, XCHG, NOT, NEG, INC, DEC and the bit tests, with a memory operand.
bool Interpreter::lockable(std::uint8_t opcode, unsigned at, const Decoded& d) const {
  const std::uint8_t modrm_byte = d.code[opcode == TWO_BYTE ? at + 1 : at];
  const unsigned mod = modrm_byte >> 6, reg = (modrm_byte >> 3) & 7;
  if (mod == 3) return false;
  if (opcode == TWO_BYTE) {
    const std::uint8_t second = d.code[at];
    return second == BT || second == BTS || second == BTR || second == BTC || (second == BIT_TEST_GROUP && reg >= 4);
  }
  if (opcode < CMP_EB_GB) return (opcode & 7) < 2;
  switch (opcode) {
    case ALU_EB_IB:
    case ALU_EV_IV:
    case ALU_EB_IB_ALIAS:
    case ALU_EV_IB: return reg != 7;
    case XCHG_EB_GB:
    case XCHG_EV_GV: return true;
    case GROUP3_EB:
    case GROUP3_EV: return reg == 2 || reg == 3;
    case GROUP4:
    case GROUP5: return reg <= 1;
    default: return false;
  }
}

// --- operands

std::uint8_t Interpreter::fetch8(Decoded& d) {
  const std::uint32_t i = d.ip - d.start_ip;
  if (i >= d.fetchable) throw Raised{cpu_exception::GENERAL_PROTECTION};
  ++d.ip;
  return d.code[i];
}

std::uint16_t Interpreter::fetch16(Decoded& d) {
  const std::uint16_t low = fetch8(d);
  return static_cast<std::uint16_t>(low | fetch8(d) << 8);
}

std::uint32_t Interpreter::fetch32(Decoded& d) {
  const std::uint32_t low = fetch16(d);
  return low | std::uint32_t{fetch16(d)} << 16;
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
    constexpr unsigned BASES[8] = {R::EBX, R::EBX, R::EBP, R::EBP, R::ESI, R::EDI, R::EBP, R::EBX};
    constexpr unsigned INDEXES[8] = {R::ESI, R::EDI, R::ESI, R::EDI, NONE, NONE, NONE, NONE};
    if (mod == 0 && rm == 6) {
      ea = fetch16(d);
    } else {
      ea = g[BASES[rm]] + (INDEXES[rm] == NONE ? 0 : g[INDEXES[rm]]);
      if (BASES[rm] == R::EBP) segment = R::SS;
    }
    if (mod == 1) ea += sign_extend8(fetch8(d));
    if (mod == 2) ea += fetch16(d);
    ea &= 0xFFFF;
  } else {
    unsigned base_reg = rm;
    if (rm == 4) {
      const std::uint8_t sib = fetch8(d);
      base_reg = sib & 7;
      const unsigned index = (sib >> 3) & 7;
      if (index != 4) ea = g[index] << (sib >> 6);
    }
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
  return {false, rm, reg, segment, ea};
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
  return o.is_register ? reg_get(o.rm, size) : read(o.segment, o.offset, size);
}

void Interpreter::set(const Operand& o, int size, std::uint32_t value) {
  if (o.is_register)
    reg_set(o.rm, size, value);
  else
    write(o.segment, o.offset, size, value);
}

// A load of SS holds interrupts off for the next instruction, so that SS:SP change together.
void Interpreter::load_sreg(unsigned sreg, std::uint16_t value) {
  registers.sreg[sreg] = value;
  if (sreg == R::SS) sets_shadow_ = true;
}

// --- memory

// Real mode's 64 KiB segments: an access that runs past offset FFFFh wraps round on the 8086
// and faults on later processors (on SS with its own vector).
void Interpreter::check_limit(unsigned sreg, std::uint32_t offset, int size) const {
  if (cpu_ != Cpu::I8086 && offset > 0x10000u - static_cast<unsigned>(size))
    throw Raised{sreg == R::SS ? cpu_exception::STACK_LIMIT : cpu_exception::GENERAL_PROTECTION};
}

std::uint32_t Interpreter::read(unsigned sreg, std::uint32_t offset, int size) {
  const std::uint32_t linear = base(sreg) + offset;
  if (offset > 0x10000u - static_cast<unsigned>(size) || ((linear + static_cast<unsigned>(size) - 1) & ~a20_mask_))
      [[unlikely]]
    return read_split(sreg, offset, size);
  return load(memory_ + linear, size);
}

void Interpreter::write(unsigned sreg, std::uint32_t offset, int size, std::uint32_t value) {
  const std::uint32_t linear = base(sreg) + offset;
  if (offset > 0x10000u - static_cast<unsigned>(size) || ((linear + static_cast<unsigned>(size) - 1) & ~a20_mask_))
      [[unlikely]] {
    write_split(sreg, offset, size, value);
    return;
  }
  store_at(memory_ + linear, size, value);
  ++memory_writes;
  written(linear, linear + static_cast<unsigned>(size) - 1);
}

// Byte by byte, each offset wrapped round in its segment and each address at 1 MiB when A20 is off.
std::uint32_t Interpreter::read_split(unsigned sreg, std::uint32_t offset, int size) {
  check_limit(sreg, offset, size);
  std::uint32_t v = 0;
  for (int i = 0; i < size; ++i)
    v |= std::uint32_t{memory_[(base(sreg) + ((offset + static_cast<unsigned>(i)) & 0xFFFF)) & a20_mask_]} << (8 * i);
  return v;
}

void Interpreter::write_split(unsigned sreg, std::uint32_t offset, int size, std::uint32_t value) {
  check_limit(sreg, offset, size);
  ++memory_writes;
  for (int i = 0; i < size; ++i) {
    const std::uint32_t linear = (base(sreg) + ((offset + static_cast<unsigned>(i)) & 0xFFFF)) & a20_mask_;
    memory_[linear] = static_cast<std::uint8_t>(value >> (8 * i));
    written(linear, linear);
  }
}

// Unlike write(), this raises no fault: an empty range or one that does not fit is dropped whole.
// It is not counted in memory_writes, but watched pages are still reported.
void Interpreter::store(std::uint32_t linear, std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || linear > bytes_ || bytes.size() > bytes_ - linear) return;
  std::memcpy(memory_ + linear, bytes.data(), bytes.size());
  written(linear, linear + static_cast<std::uint32_t>(bytes.size()) - 1);
}

// Drops the watch on the pages written and what was decoded of the bytes, including of the
// instructions just before them that reach into them.
void Interpreter::written(std::uint32_t first, std::uint32_t last) {
  const std::uint32_t reach = first >= DECODE_REACH ? first - DECODE_REACH : 0;
  for (std::uint32_t page = reach >> PAGE_BITS; page <= last >> PAGE_BITS; ++page) {
    const std::uint8_t state = page_state_[page];
    if (state == 0) [[likely]]
      continue;
    if ((state & WATCHED) && page >= first >> PAGE_BITS) {
      page_state_[page] &= ~WATCHED;
      host_.watched_page_written(page);
    }
    if (state & DECODED) {
      const std::uint32_t page_first = page << PAGE_BITS;
      const std::uint32_t from = std::max(reach, page_first);
      const std::uint32_t to = std::min(last, page_first + (1u << PAGE_BITS) - 1);
      std::fill(&predecoded_[page][from - page_first], &predecoded_[page][to - page_first] + 1, Predecoded{});
    }
  }
}

// The stack is SS:SP: a 16-bit stack pointer, whatever the operand size.
void Interpreter::set_sp(std::uint32_t sp) {
  auto& esp = registers.gpr[R::ESP];
  esp = (esp & 0xFFFF0000u) | (sp & 0xFFFF);
}

void Interpreter::push(int size, std::uint32_t value) {
  const std::uint32_t new_sp = (stack_offset() - static_cast<unsigned>(size)) & 0xFFFF;
  write(R::SS, new_sp, size, value);
  set_sp(new_sp);
}

std::uint32_t Interpreter::pop(int size) {
  const std::uint32_t v = read(R::SS, stack_offset(), size);
  set_sp(stack_offset() + static_cast<unsigned>(size));
  return v;
}

void Interpreter::jump(std::uint32_t target) {
  if (target > 0xFFFF) throw Raised{cpu_exception::GENERAL_PROTECTION};
  registers.eip = target;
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
  // The 8086 shifts by the whole count; the 186 and later by its low five bits. Past the width
  // plus one every further shift gives the same.
  count = cpu_ == Cpu::I8086 ? std::min(count & 0xFF, bits + 1) : count & 0x1F;
  std::uint32_t& flags = registers.eflags;
  auto msb = [&](std::uint64_t x) { return static_cast<std::uint32_t>(x >> (bits - 1)) & 1; };
  switch (op) {
    case ROL:
    case ROR: {
      if (count == 0) return value & m;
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
      const unsigned n = size == 1 ? count % 9 : size == 2 ? count % 17 : count;
      if (n == 0) return value & m;
      const std::uint64_t wide_mask = (std::uint64_t{1} << (bits + 1)) - 1;
      const std::uint64_t x = std::uint64_t{flags & eflag::CF} << bits | v;
      const std::uint64_t rotated =
          (op == RCL ? (x << n) | (x >> (bits + 1 - n)) : (x >> n) | (x << (bits + 1 - n))) & wide_mask;
      const std::uint64_t r = rotated & m;
      const std::uint32_t cf = static_cast<std::uint32_t>(rotated >> bits) & 1;
      flags = (flags & ~(eflag::CF | eflag::OF)) | cf | msb(v ^ r) << 11;
      return static_cast<std::uint32_t>(r);
    }
    case SHL:
    case SAL_ALIAS: {
      if (count == 0) return value & m;
      const std::uint64_t before = v << (count - 1), after = before << 1;
      set_szp(static_cast<std::uint32_t>(after), size, msb(before) | msb(before ^ after) << 11);
      return static_cast<std::uint32_t>(after) & m;
    }
    case SHR: {
      if (count == 0) return value & m;
      const std::uint64_t before = v >> (count - 1), after = before >> 1;
      set_szp(static_cast<std::uint32_t>(after), size,
              static_cast<std::uint32_t>(before & 1) | msb(before ^ after) << 11);
      return static_cast<std::uint32_t>(after);
    }
    default: {  // SAR
      if (count == 0) return value & m;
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

void Interpreter::jump_near(const Decoded& d, std::uint32_t target) { jump(d.op32 ? target : target & 0xFFFF); }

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
    if (quotient > m) return false;
  } else {
    const std::int64_t divisor = signed_of(value, size);
    if (divisor == 0) return false;
    const std::int64_t n = bits == 32 ? static_cast<std::int64_t>(dividend)
                                      : (static_cast<std::int64_t>(dividend << (64 - 2 * bits)) >> (64 - 2 * bits));
    if (divisor == -1 && n == INT64_MIN) return false;
    const std::int64_t q = n / divisor;
    // The 8086 takes the most negative quotient for an overflow too.
    if (cpu_ == Cpu::I8086 && q == -(std::int64_t{1} << (bits - 1))) return false;
    if (q != signed_of(static_cast<std::uint32_t>(q), size) || q > INT32_MAX || q < INT32_MIN) return false;
    quotient = static_cast<std::uint64_t>(q);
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
  if (d.rep && (g[R::ECX] & amask) == 0) return true;
  const unsigned source = d.segment >= 0 ? static_cast<unsigned>(d.segment) : unsigned{R::DS};
  const std::uint32_t step = (registers.eflags & eflag::DF) ? 0u - static_cast<unsigned>(size) : size;
  auto advance = [&](unsigned reg) { g[reg] = (g[reg] & ~amask) | ((g[reg] + step) & amask); };
  const std::uint32_t si = g[R::ESI] & amask, di = g[R::EDI] & amask;
  const bool compares = opcode == CMPSB || opcode == CMPSW || opcode == SCASB || opcode == SCASW;
  switch (opcode & ~1u) {
    case INSB: {  // INS: the port is read only once the destination is known to be there
      check_limit(R::ES, di, size);
      write(R::ES, di, size, host_.port_in(static_cast<std::uint16_t>(g[R::EDX]), size));
      advance(R::EDI);
      break;
    }
    case OUTSB:
      host_.port_out(static_cast<std::uint16_t>(g[R::EDX]), size, read(source, si, size));
      advance(R::ESI);
      break;
    case MOVSB:
      write(R::ES, di, size, read(source, si, size));
      advance(R::ESI);
      advance(R::EDI);
      break;
    case CMPSB:
      alu(CMP, read(source, si, size), read(R::ES, di, size), size);
      advance(R::ESI);
      advance(R::EDI);
      break;
    case STOSB:
      write(R::ES, di, size, g[R::EAX]);
      advance(R::EDI);
      break;
    case LODSB:
      reg_set(R::EAX, size, read(source, si, size));
      advance(R::ESI);
      break;
    default:  // SCAS
      alu(CMP, g[R::EAX], read(R::ES, di, size), size);
      advance(R::EDI);
      break;
  }
  if (!d.rep) return true;
  g[R::ECX] = (g[R::ECX] & ~amask) | ((g[R::ECX] - 1) & amask);
  if (compares && ((registers.eflags & eflag::ZF) != 0) != (d.rep == 0xF3)) return true;
  return false;
}

// --- the instructions

// Each opcode's handler, by its group in the opcode table. The handlers are inlined here: a call
// for each instruction would cost a tenth of the speed.
void Interpreter::execute(Decoded& d, std::uint8_t op) {
  switch (GROUPS[op]) {
    case Group::Arithmetic: arithmetic(d, op); return;
    case Group::Moves: moves(d, op); return;
    case Group::Stack: stack(d, op); return;
    case Group::ControlTransfer: control_transfer(d, op); return;
    case Group::String: string(d, op); return;
    case Group::Shifts: shifts(d, op); return;
    case Group::Flags: flags(d, op); return;
    case Group::InputOutput: input_output(d, op); return;
    case Group::System: system(d, op); return;
    case Group::TwoByte: two_byte(d); return;
    case Group::Bits:
    case Group::None: break;
  }
  throw Raised{cpu_exception::INVALID_OPCODE};
}

// The ALU operations, INC, DEC, TEST, the multiplications and divisions, and decimal adjustment.
[[gnu::always_inline]] inline void Interpreter::arithmetic(Decoded& d, std::uint8_t op) {
  R& r = registers;
  auto& g = r.gpr;
  const int osize = d.op32 ? 4 : 2;
  if (op < INC_AX && (op & 7) < 6) {  // ADD to CMP, in rows of eight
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
  if (in_row(op, INC_AX, 16)) {
    const unsigned reg = op & 7;
    reg_set(reg, osize, inc_dec(op >= DEC_AX, reg_get(reg, osize), osize));
    r.eip = d.ip;
    return;
  }
  switch (op) {
    case DAA:
    case DAS:
    case AAA:
    case AAS: decimal_adjust(op); break;
    case IMUL_IMM:
    case IMUL_IMM8: {
      const Operand o = modrm(d);
      const std::uint32_t a = get(o, osize);
      const std::uint32_t b = op == IMUL_IMM ? fetch_imm(d, osize) : sign_extend8(fetch8(d));
      reg_set(o.reg, osize, multiply_into(a, b, osize));
      break;
    }
    case ALU_EB_IB:
    case ALU_EV_IV:
    case ALU_EB_IB_ALIAS:
    case ALU_EV_IB: {
      const int size = op == ALU_EV_IV || op == ALU_EV_IB ? osize : 1;
      const Operand o = modrm(d);
      const std::uint32_t a = get(o, size);
      const std::uint32_t b = op == ALU_EV_IB ? sign_extend8(fetch8(d)) : fetch_imm(d, size);
      const std::uint32_t v = alu(o.reg, a, b, size);
      if (o.reg != CMP) set(o, size, v);
      break;
    }
    case TEST_EB_GB:
    case TEST_EV_GV: {
      const int size = op & 1 ? osize : 1;
      const Operand o = modrm(d);
      alu(AND, get(o, size), reg_get(o.reg, size), size);
      break;
    }
    case TEST_AL_IB: alu(AND, g[R::EAX], fetch8(d), 1); break;
    case TEST_AX_IV: alu(AND, g[R::EAX], fetch_imm(d, osize), osize); break;
    case AAM: {  // AAM: flags as after an AND of the result
      const std::uint32_t divisor = fetch8(d);
      if (divisor == 0) throw Raised{cpu_exception::DIVIDE};
      const std::uint32_t al = g[R::EAX] & 0xFF;
      reg_set(R::EAX, 2, (al / divisor) << 8 | al % divisor);
      set_szp(al % divisor, 1, 0);
      break;
    }
    case AAD: {  // AAD
      const std::uint32_t factor = fetch8(d);
      const std::uint32_t al = (g[R::EAX] + ((g[R::EAX] >> 8) & 0xFF) * factor) & 0xFF;
      reg_set(R::EAX, 2, al);
      set_szp(al, 1, 0);
      break;
    }
    case GROUP3_EB:
    case GROUP3_EV: {
      const int size = op & 1 ? osize : 1;
      const Operand o = modrm(d);
      const std::uint32_t v = get(o, size);
      switch (o.reg) {
        case 0:
        case 1: alu(AND, v, fetch_imm(d, size), size); break;
        case 2: set(o, size, ~v); break;
        case 3: set(o, size, alu(SUB, 0, v, size)); break;
        case 4:
        case 5: multiply(o.reg, v, size); break;
        default:
          if (!divide(o.reg, v, size)) {
            // A fault from the 286 on, at the division; on the 8086 a trap after it.
            if (cpu_ != Cpu::I8086) throw Raised{cpu_exception::DIVIDE};
            r.eip = d.ip;
            interrupted_ = true;
            host_.exception(cpu_exception::DIVIDE);
            return;
          }
          break;
      }
      break;
    }
    case GROUP4: {
      const Operand o = modrm(d);
      set(o, 1, inc_dec(o.reg == 1, get(o, 1), 1));
      break;
    }
    default: throw Raised{cpu_exception::INVALID_OPCODE};
  }
  r.eip = d.ip;
}

// Moves between registers, memory and segment registers; XCHG, LEA, the far-pointer loads, CBW, CWD, XLAT.
[[gnu::always_inline]] inline void Interpreter::moves(Decoded& d, std::uint8_t op) {
  R& r = registers;
  auto& g = r.gpr;
  const int osize = d.op32 ? 4 : 2;
  if (in_row(op, XCHG_CX_AX, 7)) {
    const std::uint32_t a = reg_get(op & 7, osize);
    reg_set(op & 7, osize, reg_get(R::EAX, osize));
    reg_set(R::EAX, osize, a);
    r.eip = d.ip;
    return;
  }
  if (in_row(op, MOV_AL_IB)) {
    reg_set(op & 7, 1, fetch8(d));
    r.eip = d.ip;
    return;
  }
  if (in_row(op, MOV_AX_IV)) {
    reg_set(op & 7, osize, fetch_imm(d, osize));
    r.eip = d.ip;
    return;
  }
  switch (op) {
    case XCHG_EB_GB:
    case XCHG_EV_GV: {
      const int size = op & 1 ? osize : 1;
      const Operand o = modrm(d);
      const std::uint32_t a = get(o, size);
      set(o, size, reg_get(o.reg, size));
      reg_set(o.reg, size, a);
      break;
    }
    case MOV_EB_GB:
    case MOV_EV_GV: {
      const int size = op & 1 ? osize : 1;
      const Operand o = modrm(d);
      set(o, size, reg_get(o.reg, size));
      break;
    }
    case MOV_GB_EB:
    case MOV_GV_EV: {
      const int size = op & 1 ? osize : 1;
      const Operand o = modrm(d);
      reg_set(o.reg, size, get(o, size));
      break;
    }
    case MOV_EW_SREG: {
      const Operand o = modrm(d);
      if (o.is_register)
        reg_set(o.rm, osize, r.sreg[o.reg]);
      else
        write(o.segment, o.offset, 2, r.sreg[o.reg]);
      break;
    }
    case LEA: {
      const Operand o = modrm(d);
      reg_set(o.reg, osize, o.offset);
      break;
    }
    case MOV_SREG_EW: {
      const Operand o = modrm(d);
      load_sreg(o.reg, static_cast<std::uint16_t>(get(o, 2)));
      break;
    }
    case NOP: break;
    case CBW:
      if (d.op32)
        g[R::EAX] = sign_extend16(g[R::EAX]);
      else
        reg_set(R::EAX, 2, sign_extend8(g[R::EAX]));
      break;
    case CWD: reg_set(R::EDX, osize, (g[R::EAX] & sign_of(osize)) ? 0xFFFFFFFF : 0); break;
    case MOV_AL_MOFFS:
    case MOV_AX_MOFFS:
    case MOV_MOFFS_AL:
    case MOV_MOFFS_AX: {
      const int size = op & 1 ? osize : 1;
      const std::uint32_t offset = d.ad32 ? fetch32(d) : fetch16(d);
      const unsigned segment = d.segment >= 0 ? static_cast<unsigned>(d.segment) : unsigned{R::DS};
      if (op & 2)
        write(segment, offset, size, g[R::EAX]);
      else
        reg_set(R::EAX, size, read(segment, offset, size));
      break;
    }
    case LES:
    case LDS: {
      const Operand o = modrm(d);
      const std::uint32_t offset = read(o.segment, o.offset, osize);
      const auto segment = static_cast<std::uint16_t>(read(o.segment, o.offset + static_cast<unsigned>(osize), 2));
      reg_set(o.reg, osize, offset);
      load_sreg(op == LES ? R::ES : R::DS, segment);
      break;
    }
    case MOV_EB_IB:
    case MOV_EV_IV: {
      const int size = op & 1 ? osize : 1;
      const Operand o = modrm(d);
      set(o, size, fetch_imm(d, size));
      break;
    }
    case XLAT: {
      const std::uint32_t offset = d.ad32 ? g[R::EBX] + (g[R::EAX] & 0xFF) : (g[R::EBX] + (g[R::EAX] & 0xFF)) & 0xFFFF;
      const unsigned segment = d.segment >= 0 ? static_cast<unsigned>(d.segment) : unsigned{R::DS};
      reg_set(R::EAX, 1, read(segment, offset, 1));
      break;
    }
    default: throw Raised{cpu_exception::INVALID_OPCODE};
  }
  r.eip = d.ip;
}

// PUSH and POP of every kind, PUSHA, POPA, ENTER, LEAVE.
[[gnu::always_inline]] inline void Interpreter::stack(Decoded& d, std::uint8_t op) {
  R& r = registers;
  auto& g = r.gpr;
  const int osize = d.op32 ? 4 : 2;
  const std::uint32_t omask = mask_of(osize);
  if (in_row(op, PUSH_AX)) {
    // The 8086 pushes SP as it is after the push; later processors as it was before.
    if (op == PUSH_SP && cpu_ == Cpu::I8086)
      push(osize, (g[R::ESP] - 2) & 0xFFFF);
    else
      push(osize, reg_get(op & 7, osize));
    r.eip = d.ip;
    return;
  }
  if (in_row(op, POP_AX)) {
    const std::uint32_t v = pop(osize);
    reg_set(op & 7, osize, v);
    r.eip = d.ip;
    return;
  }
  switch (op) {
    case PUSH_ES:
    case PUSH_CS:
    case PUSH_SS:
    case PUSH_DS: push(osize, r.sreg[op >> 3]); break;
    case POP_ES:
    case POP_SS:
    case POP_DS: load_sreg(op >> 3, static_cast<std::uint16_t>(pop(osize))); break;
    case PUSHA: {
      const std::uint32_t sp = g[R::ESP];
      for (unsigned reg = 0; reg < 8; ++reg) push(osize, reg == R::ESP ? sp : g[reg]);
      break;
    }
    case POPA: {
      std::array<std::uint32_t, 8> popped{};
      for (unsigned reg = 8; reg-- > 0;) popped[reg] = pop(osize);
      for (unsigned reg = 0; reg < 8; ++reg)
        if (reg != R::ESP) reg_set(reg, osize, popped[reg]);
      break;
    }
    case PUSH_IMM: push(osize, fetch_imm(d, osize)); break;
    case PUSH_IMM8: push(osize, sign_extend8(fetch8(d)) & omask); break;
    case POP_EV: {
      const std::uint32_t v = pop(osize);
      set(modrm(d), osize, v);
      break;
    }
    case ENTER: enter(d); break;
    case LEAVE: {
      const std::uint32_t v = read(R::SS, g[R::EBP] & 0xFFFF, osize);
      const std::uint32_t sp = g[R::EBP] + static_cast<unsigned>(osize);
      reg_set(R::EBP, osize, v);
      g[R::ESP] = (g[R::ESP] & 0xFFFF0000u) | (sp & 0xFFFF);
      break;
    }
    default: throw Raised{cpu_exception::INVALID_OPCODE};
  }
  r.eip = d.ip;
}

// Jumps, calls, returns, loops, software interrupts and the traps an instruction raises (INT3, INTO, INT1, BOUND).
[[gnu::always_inline]] inline void Interpreter::control_transfer(Decoded& d, std::uint8_t op) {
  R& r = registers;
  auto& g = r.gpr;
  const int osize = d.op32 ? 4 : 2;
  if (in_row(op, JO_SHORT, 16)) {
    const std::uint32_t rel = sign_extend8(fetch8(d));
    if (condition(op & 15))
      jump_near(d, d.ip + rel);
    else
      r.eip = d.ip;
    return;
  }
  switch (op) {
    case BOUND: {  // BOUND
      const Operand o = modrm(d);
      const std::int64_t index = signed_of(reg_get(o.reg, osize), osize);
      const std::int64_t low = signed_of(read(o.segment, o.offset, osize), osize);
      const std::int64_t high = signed_of(read(o.segment, o.offset + static_cast<unsigned>(osize), osize), osize);
      if (index < low || index > high) throw Raised{cpu_exception::BOUND};
      break;
    }
    case CALL_FAR: {
      const std::uint32_t offset = fetch_imm(d, osize);
      const std::uint16_t segment = fetch16(d);
      if (offset > 0xFFFF) throw Raised{cpu_exception::GENERAL_PROTECTION};
      push(osize, r.sreg[R::CS]);
      push(osize, d.ip);
      load_sreg(R::CS, segment);
      r.eip = offset;
      return;
    }
    case RET_IMM:
    case RET: {
      const std::uint32_t release = op == RET_IMM ? fetch16(d) : 0;
      const std::uint32_t target = pop(osize);
      set_sp(stack_offset() + release);
      jump(target);
      return;
    }
    case RETF_IMM:
    case RETF: {
      const std::uint32_t release = op == RETF_IMM ? fetch16(d) : 0;
      const std::uint32_t target = pop(osize);
      const auto segment = static_cast<std::uint16_t>(pop(osize));
      set_sp(stack_offset() + release);
      jump(target);
      load_sreg(R::CS, segment);
      return;
    }
    case INT3:
    case INT: {
      const std::uint8_t number = op == INT3 ? cpu_exception::BREAKPOINT : fetch8(d);
      r.eip = d.ip;
      interrupted_ = true;
      if (op == INT3)
        host_.exception(number);
      else
        host_.interrupt(number);
      return;
    }
    case INTO:  // INTO
      if (r.eflags & eflag::OF) {
        r.eip = d.ip;
        interrupted_ = true;
        host_.exception(cpu_exception::OVERFLOW);
        return;
      }
      break;
    case IRET: {
      const std::uint32_t ip = pop(osize);
      const auto cs = static_cast<std::uint16_t>(pop(osize));
      const std::uint32_t flags = pop(osize);
      jump(ip);
      load_sreg(R::CS, cs);
      write_flags(flags, osize);
      return;
    }
    case LOOPNZ:
    case LOOPZ:
    case LOOP:
    case JCXZ: {
      const std::uint32_t rel = sign_extend8(fetch8(d));
      const std::uint32_t amask = d.ad32 ? 0xFFFFFFFF : 0xFFFF;
      bool taken = false;
      if (op == JCXZ) {
        taken = (g[R::ECX] & amask) == 0;
      } else {
        g[R::ECX] = (g[R::ECX] & ~amask) | ((g[R::ECX] - 1) & amask);
        const bool zf = r.eflags & eflag::ZF;
        taken = (g[R::ECX] & amask) != 0 && (op == LOOP || (op == LOOPZ) == zf);
      }
      if (taken) {
        jump_near(d, d.ip + rel);
        return;
      }
      break;
    }
    case CALL_NEAR: {
      const std::uint32_t rel = d.op32 ? fetch32(d) : sign_extend16(fetch16(d));
      push(osize, d.ip);
      jump_near(d, d.ip + rel);
      return;
    }
    case JMP_NEAR: {
      const std::uint32_t rel = d.op32 ? fetch32(d) : sign_extend16(fetch16(d));
      jump_near(d, d.ip + rel);
      return;
    }
    case JMP_FAR: {
      const std::uint32_t offset = fetch_imm(d, osize);
      const std::uint16_t segment = fetch16(d);
      jump(offset);
      load_sreg(R::CS, segment);
      return;
    }
    case JMP_SHORT: {
      const std::uint32_t rel = sign_extend8(fetch8(d));
      jump_near(d, d.ip + rel);
      return;
    }
    case INT1:  // the 386's one-byte single-step trap
      r.eip = d.ip;
      interrupted_ = true;
      host_.exception(cpu_exception::SINGLE_STEP);
      return;
    case GROUP5: {
      const Operand o = modrm(d);
      switch (o.reg) {
        case 0:
        case 1: set(o, osize, inc_dec(o.reg == 1, get(o, osize), osize)); break;
        case 2:
        case 4: {
          const std::uint32_t target = get(o, osize);
          if (o.reg == 2) push(osize, d.ip);
          jump(target);
          return;
        }
        case 3:
        case 5: {  // (with a register operand judge() found it undefined)
          const std::uint32_t offset = read(o.segment, o.offset, osize);
          const auto segment = static_cast<std::uint16_t>(read(o.segment, o.offset + static_cast<unsigned>(osize), 2));
          if (offset > 0xFFFF) throw Raised{cpu_exception::GENERAL_PROTECTION};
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
    default: throw Raised{cpu_exception::INVALID_OPCODE};
  }
  r.eip = d.ip;
}

// MOVS, CMPS, STOS, LODS, SCAS, INS and OUTS.
[[gnu::always_inline]] inline void Interpreter::string(Decoded& d, std::uint8_t op) {
  R& r = registers;
  switch (op) {
    case INSB:
    case INSW:
    case OUTSB:
    case OUTSW:
      if (!string_op(d, op)) return;
      break;
    case MOVSB:
    case MOVSW:
    case CMPSB:
    case CMPSW:
    case STOSB:
    case STOSW:
    case LODSB:
    case LODSW:
    case SCASB:
    case SCASW:
      if (!string_op(d, op)) return;
      break;
    default: throw Raised{cpu_exception::INVALID_OPCODE};
  }
  r.eip = d.ip;
}

// The rotations and shifts by one, by CL and by an immediate count.
[[gnu::always_inline]] inline void Interpreter::shifts(Decoded& d, std::uint8_t op) {
  R& r = registers;
  auto& g = r.gpr;
  const int osize = d.op32 ? 4 : 2;
  switch (op) {
    case SHIFT_EB_IB:
    case SHIFT_EV_IB:
    case SHIFT_EB_1:
    case SHIFT_EV_1:
    case SHIFT_EB_CL:
    case SHIFT_EV_CL: {
      const int size = op & 1 ? osize : 1;
      const Operand o = modrm(d);
      const std::uint32_t v = get(o, size);
      const unsigned count = op <= SHIFT_EV_IB ? fetch8(d) : op <= SHIFT_EV_1 ? 1 : g[R::ECX] & 0xFF;
      set(o, size, shift(o.reg, v, count, size));
      break;
    }
    default: throw Raised{cpu_exception::INVALID_OPCODE};
  }
  r.eip = d.ip;
}

// The instructions that set, clear, load, store, push or pop the flags.
[[gnu::always_inline]] inline void Interpreter::flags(Decoded& d, std::uint8_t op) {
  R& r = registers;
  auto& g = r.gpr;
  const int osize = d.op32 ? 4 : 2;
  const std::uint32_t omask = mask_of(osize);
  switch (op) {
    case PUSHF: push(osize, flags_image(cpu_, r.eflags & ~(FLAGS_VM | FLAGS_RF)) & omask); break;
    case POPF: write_flags(pop(osize), osize); break;
    case SAHF: {
      constexpr std::uint32_t LOW = eflag::SF | eflag::ZF | eflag::AF | eflag::PF | eflag::CF;
      r.eflags = (r.eflags & ~LOW) | ((g[R::EAX] >> 8) & LOW);
      break;
    }
    case LAHF: reg_set(4, 1, r.eflags & 0xFF); break;  // AH
    case SALC: reg_set(R::EAX, 1, (r.eflags & eflag::CF) ? 0xFF : 0); break;
    case CMC: r.eflags ^= eflag::CF; break;
    case CLC: r.eflags &= ~eflag::CF; break;
    case STC: r.eflags |= eflag::CF; break;
    case CLI: r.eflags &= ~eflag::IF; break;
    case STI:  // STI: an interrupt waits for the next instruction, if IF was clear
      if (!(r.eflags & eflag::IF)) sets_shadow_ = true;
      r.eflags |= eflag::IF;
      break;
    case CLD: r.eflags &= ~eflag::DF; break;
    case STD: r.eflags |= eflag::DF; break;
    default: throw Raised{cpu_exception::INVALID_OPCODE};
  }
  r.eip = d.ip;
}

// IN and OUT: bit 1 of the opcode says out, bit 3 takes the port from DX.
[[gnu::always_inline]] inline void Interpreter::input_output(Decoded& d, std::uint8_t op) {
  R& r = registers;
  auto& g = r.gpr;
  const int osize = d.op32 ? 4 : 2;
  switch (op) {
    case IN_AL_IB:
    case IN_AX_IB:
    case OUT_IB_AL:
    case OUT_IB_AX:
    case IN_AL_DX:
    case IN_AX_DX:
    case OUT_DX_AL:
    case OUT_DX_AX: {  // IN and OUT: bit 1 says out, bit 3 takes the port from DX
      const int size = op & 1 ? osize : 1;
      const auto port = static_cast<std::uint16_t>(op < CALL_NEAR ? fetch8(d) : g[R::EDX] & 0xFFFF);
      r.eip = d.ip;
      if (op & 2)
        host_.port_out(port, size, g[R::EAX] & mask_of(size));
      else
        reg_set(R::EAX, size, host_.port_in(port, size));
      return;
    }
    default: throw Raised{cpu_exception::INVALID_OPCODE};
  }
  r.eip = d.ip;
}

// HLT and WAIT.
[[gnu::always_inline]] inline void Interpreter::system(Decoded& d, std::uint8_t op) {
  R& r = registers;
  switch (op) {
    case WAIT: break;  // WAIT: no coprocessor is ever busy
    case HLT: halted_ = true; break;
    default: throw Raised{cpu_exception::INVALID_OPCODE};
  }
  r.eip = d.ip;
}

void Interpreter::two_byte(Decoded& d) {
  R& r = registers;
  const int osize = d.op32 ? 4 : 2;
  const std::uint8_t op = fetch8(d);
  if (in_row(op, JO_NEAR, 16)) {
    const std::uint32_t rel = d.op32 ? fetch32(d) : sign_extend16(fetch16(d));
    if (condition(op & 15)) {
      jump_near(d, d.ip + rel);
      return;
    }
    r.eip = d.ip;
    return;
  }
  switch (op) {
    case PUSH_FS:
    case PUSH_GS: push(osize, r.sreg[op == PUSH_FS ? R::FS : R::GS]); break;
    case POP_FS:
    case POP_GS: load_sreg(op == POP_FS ? R::FS : R::GS, static_cast<std::uint16_t>(pop(osize))); break;
    case SHLD_IB:
    case SHLD_CL:
    case SHRD_IB:
    case SHRD_CL: {
      const Operand o = modrm(d);
      const std::uint32_t v = get(o, osize);
      const unsigned count = (op & 1 ? r.gpr[R::ECX] : fetch8(d)) & 0x1F;
      if (count != 0) set(o, osize, double_shift(op <= SHLD_CL, v, reg_get(o.reg, osize), count, osize));
      break;
    }
    case IMUL_GV_EV: {
      const Operand o = modrm(d);
      reg_set(o.reg, osize, multiply_into(reg_get(o.reg, osize), get(o, osize), osize));
      break;
    }
    case LSS:
    case LFS:
    case LGS: {  // LSS, LFS, LGS (LSS holds no interrupt off)
      const Operand o = modrm(d);
      const std::uint32_t offset = read(o.segment, o.offset, osize);
      const auto segment = static_cast<std::uint16_t>(read(o.segment, o.offset + static_cast<unsigned>(osize), 2));
      reg_set(o.reg, osize, offset);
      r.sreg[op == LSS ? R::SS : op == LFS ? R::FS : R::GS] = segment;
      break;
    }
    case MOVZX_GV_EB:
    case MOVZX_GV_EW:
    case MOVSX_GV_EB:
    case MOVSX_GV_EW: {
      const Operand o = modrm(d);
      const bool byte = (op & 1) == 0;
      const std::uint32_t v = get(o, byte ? 1 : 2);
      const std::uint32_t extended = op <= MOVZX_GV_EW ? v : byte ? sign_extend8(v) : sign_extend16(v);
      reg_set(o.reg, osize, extended);
      break;
    }
    case BT:
    case BTS:
    case BTR:
    case BTC:
    case BIT_TEST_GROUP: bit_test(d, op); break;
    case BSF:
    case BSR: bit_scan(d, op == BSR); break;
    default: {
      if (!in_row(op, SETO, 16)) throw Raised{cpu_exception::INVALID_OPCODE};
      const Operand o = modrm(d);  // SETcc
      set(o, 1, condition(op & 15) ? 1 : 0);
      break;
    }
  }
  r.eip = d.ip;
}

// BT, BTS, BTR, BTC. A bit offset from a register reaches past a memory operand: its high
// bits (signed) pick the word or dword.
void Interpreter::bit_test(Decoded& d, std::uint8_t op) {
  R& r = registers;
  const int osize = d.op32 ? 4 : 2;
  const unsigned bits = static_cast<unsigned>(osize) * 8;
  Operand o = modrm(d);
  unsigned bit = 0, action = 0;  // 0 test, 1 set, 2 reset, 3 complement
  if (op == BIT_TEST_GROUP) {
    bit = fetch8(d) & (bits - 1);
    action = o.reg - 4;
  } else {
    const std::uint32_t offset = reg_get(o.reg, osize);
    bit = offset & (bits - 1);
    action = op == BT ? 0 : op == BTS ? 1 : op == BTR ? 2 : 3;
    if (!o.is_register) {
      const auto index = static_cast<std::int32_t>(signed_of(offset, osize)) >> (osize == 4 ? 5 : 4);
      o.offset += static_cast<std::uint32_t>(index * osize);
      if (!d.ad32) o.offset &= 0xFFFF;
    }
  }
  const std::uint32_t v = get(o, osize);
  const std::uint32_t one = 1u << bit;
  r.eflags = (r.eflags & ~eflag::CF) | ((v >> bit) & 1);
  if (action != 0) set(o, osize, action == 1 ? v | one : action == 2 ? v & ~one : v ^ one);
}

// BSF and BSR: ZF says the source was zero, when the destination stays; the other flags as the
// CPU library leaves them (the processor leaves them undefined).
void Interpreter::bit_scan(Decoded& d, bool reverse) {
  const int osize = d.op32 ? 4 : 2;
  const Operand o = modrm(d);
  const std::uint32_t v = get(o, osize);
  set_szp(v, osize, 0);
  if (v == 0) return;
  reg_set(o.reg, osize,
          reverse ? 31u - static_cast<unsigned>(std::countl_zero(v)) : static_cast<unsigned>(std::countr_zero(v)));
}

// SHLD and SHRD by 1 to 31. A 16-bit shift by more than 16 goes on into the destination again.
std::uint32_t Interpreter::double_shift(bool left, std::uint32_t dest, std::uint32_t source, unsigned count, int size) {
  std::uint64_t result = 0, before = 0;
  if (size == 4) {
    if (left) {
      const std::uint64_t x = std::uint64_t{dest} << 32 | source;
      result = (x << count) >> 32;
      before = (x << (count - 1)) >> 32;
    } else {
      const std::uint64_t x = std::uint64_t{source} << 32 | dest;
      result = x >> count;
      before = x >> (count - 1);
    }
  } else {
    const std::uint64_t d16 = dest & 0xFFFF, s16 = source & 0xFFFF;
    if (left) {
      const std::uint64_t x = d16 << 32 | s16 << 16 | d16;
      result = x >> (32 - count);
      before = x >> (33 - count);
    } else {
      const std::uint64_t x = d16 << 32 | s16 << 16 | d16;
      result = x >> count;
      before = x >> (count - 1);
    }
  }
  const std::uint32_t m = mask_of(size), s = sign_of(size);
  const auto r32 = static_cast<std::uint32_t>(result) & m, b32 = static_cast<std::uint32_t>(before) & m;
  const std::uint32_t cf = left ? ((b32 & s) ? eflag::CF : 0) : (b32 & 1);
  const std::uint32_t of = ((r32 ^ b32) & s) ? eflag::OF : 0;
  set_szp(r32, size, cf | of);
  return r32;
}

// DAA, DAS, AAA and AAS, with the flags the CPU library gives (those the processor leaves
// undefined included).
void Interpreter::decimal_adjust(std::uint8_t opcode) {
  auto& g = registers.gpr;
  std::uint32_t& flags = registers.eflags;
  const std::uint32_t al = g[R::EAX] & 0xFF;
  const bool cf = flags & eflag::CF, af = flags & eflag::AF;
  switch (opcode) {
    case DAA:
    case DAS: {
      const bool subtract = opcode == DAS;
      std::uint32_t v = al, f = 0;
      if ((al & 0x0F) > 9 || af) {
        v = subtract ? v - 6 : v + 6;
        f |= eflag::AF | (subtract && (al < 6 || cf) ? eflag::CF : 0);
      }
      if (al > 0x99 || cf) {
        v = subtract ? v - 0x60 : v + 0x60;
        f |= eflag::CF;
      }
      reg_set(R::EAX, 1, v);
      set_szp(v, 1, f);
      break;
    }
    default: {  // AAA, AAS: only AF and CF change
      const bool adjust = (al & 0x0F) > 9 || af;
      std::uint32_t ax = g[R::EAX] & 0xFFFF;
      if (adjust) ax = opcode == AAA ? ax + 0x106 : ((ax - 0x100 - (al < 6 ? 0x100 : 0)) & 0xFF00) | ((al - 6) & 0xFF);
      reg_set(R::EAX, 2, (ax & 0xFF00) | (ax & 0x0F));
      flags = (flags & ~(eflag::AF | eflag::CF)) | (adjust ? eflag::AF | eflag::CF : 0);
      break;
    }
  }
}

// ENTER: the frame pointer pushed, `level` - 1 outer frame pointers copied, the new frame
// pointer pushed, and the locals' bytes taken from the stack.
void Interpreter::enter(Decoded& d) {
  auto& g = registers.gpr;
  const int osize = d.op32 ? 4 : 2;
  const auto size = static_cast<std::uint32_t>(osize);
  const std::uint32_t locals = fetch16(d);
  const unsigned level = fetch8(d) & 0x1F;
  // The stack is 16-bit: BP takes the new frame pointer, the high half of EBP stays (as in the
  // CPU library).
  const std::uint32_t frame = g[R::ESP] - size;
  write(R::SS, frame & 0xFFFF, osize, reg_get(R::EBP, osize));
  for (unsigned i = 1; i < level; ++i)
    write(R::SS, (frame - size * i) & 0xFFFF, osize, read(R::SS, (g[R::EBP] - size * i) & 0xFFFF, osize));
  if (level > 0) write(R::SS, (frame - size * level) & 0xFFFF, osize, frame);
  reg_set(R::EBP, 2, frame);
  set_sp(frame - size * level - locals);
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
