// The machine's real-mode interpreter against the CPU library it falls back on: the same
// instructions from the same state, step by step, must leave the same registers, flags, memory,
// port accesses and interrupts, and take the same number of steps (a repeated string
// instruction is a step per iteration on both).
#include "interpreter.hpp"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "library_guard.hpp"

namespace vexo::machine {
namespace {

using R = CpuRegisters;
constexpr std::uint32_t MEMORY_BYTES = 0x110000;
constexpr std::uint32_t SLACK_BYTES = 0x1000;  // readable past the end, as the machine keeps it
constexpr std::uint16_t CODE_SEGMENT = 0x1000;
constexpr int MOST_STEPS = 64;
// A step is an instruction and its repeats at the same address (a string instruction's
// iterations, or the library's second look at an instruction), this many at most.
constexpr int MOST_REPEATS = 16;

struct FreeMemory {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Memory = std::unique_ptr<std::uint8_t[], FreeMemory>;

// The CPU library translates code on past the instruction it is to run, and some undefined
// instructions kill its translator (the process ends): a LOCK prefix on some instructions,
// and a far CALL or JMP through a register (FFh /3 or /5 with mod 3). Random bytes the library
// may see are kept from forming them.
std::uint8_t library_safe(std::uint8_t before, std::uint8_t b) {
  if (b == 0xF0) return 0x90;
  if (before == 0xFF && ((b >= 0xD8 && b <= 0xDF) || (b >= 0xE8 && b <= 0xEF))) return b & ~0x08;
  return b;
}

Memory new_memory() {
  Memory m(static_cast<std::uint8_t*>(std::aligned_alloc(0x1000, MEMORY_BYTES + SLACK_BYTES)));
  std::memset(m.get(), 0, MEMORY_BYTES + SLACK_BYTES);
  return m;
}

// What a step did outside the registers and memory.
struct Event {
  char kind;  // 'i' port in, 'o' port out, 'n' interrupt
  std::uint32_t a, b, c;
  bool operator==(const Event&) const = default;
  friend void PrintTo(const Event& e, std::ostream* out) {
    *out << e.kind << ' ' << std::hex << e.a << ' ' << e.b << ' ' << e.c;
  }
};

std::uint32_t port_value(std::uint32_t port, int size) {
  const std::uint32_t v = port * 0x9E3779B1u + static_cast<std::uint32_t>(size);
  return size == 1 ? v & 0xFF : size == 2 ? v & 0xFFFF : v;
}

enum class Ended { Stepped, Halted, NotImplemented, Missing };

// The interpreter, one instruction (one iteration) per step.
class InterpreterSide final : public InterpreterHost {
 public:
  InterpreterSide() : memory(new_memory()), cpu(memory.get(), MEMORY_BYTES, *this) {}
  bool before_instruction(std::uint32_t linear) override {
    if (calls++ == 0) first_at = linear;
    if (linear != first_at || calls > MOST_REPEATS) return false;
    ++executed;
    return true;
  }
  std::uint32_t port_in(std::uint16_t port, int size) override {
    events.push_back({'i', port, static_cast<std::uint32_t>(size), 0});
    return port_value(port, size);
  }
  void port_out(std::uint16_t port, int size, std::uint32_t value) override {
    events.push_back({'o', port, static_cast<std::uint32_t>(size), value});
  }
  // As the machine does after an interrupt: the run stops (and the host goes on at a handler).
  void interrupt(std::uint8_t number) override {
    events.push_back({'n', number, cpu.registers.eip, 0});
    cpu.stop();
  }
  // The library takes its exceptions to its interrupt hook as well, but for those it does not
  // raise as a 386 does (kept apart as 'x').
  void exception(std::uint8_t vector) override {
    const bool deviates = vector == cpu_exception::INVALID_OPCODE || vector == cpu_exception::STACK_LIMIT ||
                          vector == cpu_exception::GENERAL_PROTECTION;
    events.push_back({deviates ? 'x' : 'n', vector, cpu.registers.eip, 0});
    cpu.stop();
  }
  void watched_page_written(std::uint32_t) override {}

  Ended step() {
    calls = executed = 0;
    switch (cpu.run()) {
      case RunEnd::Halted: return Ended::Halted;
      case RunEnd::NotImplemented: return calls == 0 ? Ended::NotImplemented : Ended::Stepped;
      case RunEnd::Missing: return Ended::Missing;
      case RunEnd::Stopped: break;
    }
    return Ended::Stepped;
  }

  Memory memory;
  Interpreter cpu;
  std::vector<Event> events;
  int calls = 0;
  int executed = 0;
  std::uint32_t first_at = 0;
};

constexpr std::array<int, 16> UC_IDS{UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                     UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI,
                                     UC_X86_REG_ES,  UC_X86_REG_CS,  UC_X86_REG_SS,  UC_X86_REG_DS,
                                     UC_X86_REG_FS,  UC_X86_REG_GS,  UC_X86_REG_EIP, UC_X86_REG_EFLAGS};

// The CPU library stopped by its code hook in front of the second instruction, as the machine
// stops it.
class LibrarySide {
 public:
  LibrarySide() : memory(new_memory()) { open(); }
  ~LibrarySide() { uc_close(uc); }

  // A divide error the hook took leaves the library's exception state behind: the next one
  // would come as a double fault. The machine leaves such a CPU to the guest's handler; the
  // test starts a new one.
  void renew() {
    const CpuRegisters r = get();
    uc_close(uc);
    open();
    set(r);
  }

  void open() {
    uc_open(UC_ARCH_X86, UC_MODE_16, &uc);
    uc_mem_map_ptr(uc, 0, MEMORY_BYTES, UC_PROT_ALL, memory.get());
    uc_hook hook;
    uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, 1, 0);
    uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0);
    uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(on_in), this, 1, 0, UC_X86_INS_IN);
    uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(on_out), this, 1, 0, UC_X86_INS_OUT);
  }

  void set(const CpuRegisters& r) {
    last_set = r;
    std::array<std::uint64_t, 16> v{};
    for (int i = 0; i < 8; ++i) v[i] = r.gpr[i];
    for (int i = 0; i < 6; ++i) v[8 + i] = r.sreg[i];
    v[14] = r.eip;
    v[15] = r.eflags;
    for (std::size_t i = 0; i < v.size(); ++i) uc_reg_write(uc, UC_IDS[i], &v[i]);
  }
  CpuRegisters get() const {
    CpuRegisters r;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
      uc_reg_read(uc, UC_IDS[i], &v);
      r.gpr[i] = static_cast<std::uint32_t>(v);
    }
    for (int i = 0; i < 6; ++i) {
      uc_reg_read(uc, UC_IDS[8 + i], &v);
      r.sreg[i] = static_cast<std::uint16_t>(v);
    }
    uc_reg_read(uc, UC_X86_REG_EIP, &v);
    r.eip = static_cast<std::uint32_t>(v);
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &v);
    r.eflags = static_cast<std::uint32_t>(v);
    return r;
  }
  // Code written straight into memory: translations of it dropped.
  void code_written(std::uint32_t linear, std::uint32_t bytes) { uc_ctl_remove_cache(uc, linear, linear + bytes); }

  // nullopt when the library aborted (its translator fails on some code): it is renewed.
  std::optional<Ended> step() {
    const uc_err err = run();
    if (err == LIBRARY_ABORTED) {
      const CpuRegisters r = last_set;
      open();
      set(r);
      return std::nullopt;
    }
    if (err == UC_ERR_FETCH_UNMAPPED && calls == 1) return Ended::Stepped;  // went to the end of memory
    EXPECT_EQ(err, UC_ERR_OK) << uc_strerror(err);
    return stopped_at || interrupted ? Ended::Stepped : Ended::Halted;
  }

  uc_err run() {
    calls = 0;
    stopped_at.reset();
    interrupted = false;
    const CpuRegisters r = get();
    const uc_err err = guarded_emulation(uc, std::uint64_t{r.sreg[R::CS]} * 16 + r.eip, ~std::uint64_t{0});
    if (stopped_at) {
      const std::uint64_t eip = *stopped_at - std::uint64_t{get().sreg[R::CS]} * 16;
      uc_reg_write(uc, UC_X86_REG_EIP, &eip);
    }
    return err;
  }

  uc_engine* uc = nullptr;
  Memory memory;
  CpuRegisters last_set;
  std::vector<Event> events;
  int calls = 0;
  std::optional<std::uint64_t> stopped_at;
  bool interrupted = false;
  std::uint64_t first_at = 0;

 private:
  static void on_code(uc_engine* uc, std::uint64_t address, std::uint32_t, void* user) {
    auto* self = static_cast<LibrarySide*>(user);
    if (self->calls++ == 0) self->first_at = address;
    if (address == self->first_at && self->calls <= MOST_REPEATS) return;
    self->stopped_at = address;
    uc_emu_stop(uc);
  }
  static void on_interrupt(uc_engine* uc, std::uint32_t number, void* user) {
    std::uint64_t ip = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &ip);
    auto* self = static_cast<LibrarySide*>(user);
    self->events.push_back({'n', number, static_cast<std::uint32_t>(ip), 0});
    self->interrupted = true;
    uc_emu_stop(uc);
  }
  static std::uint32_t on_in(uc_engine*, std::uint32_t port, int size, void* user) {
    static_cast<LibrarySide*>(user)->events.push_back({'i', port, static_cast<std::uint32_t>(size), 0});
    return port_value(port, size);
  }
  static void on_out(uc_engine*, std::uint32_t port, int size, std::uint32_t value, void* user) {
    static_cast<LibrarySide*>(user)->events.push_back({'o', port, static_cast<std::uint32_t>(size), value});
  }
};

std::string describe(const CpuRegisters& r) {
  static const char* const GPR[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
  static const char* const SREG[] = {"es", "cs", "ss", "ds", "fs", "gs"};
  std::string s;
  char text[32];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(text, sizeof text, "%s=%08X ", GPR[i], r.gpr[i]);
    s += text;
  }
  for (int i = 0; i < 6; ++i) {
    std::snprintf(text, sizeof text, "%s=%04X ", SREG[i], r.sreg[i]);
    s += text;
  }
  std::snprintf(text, sizeof text, "eip=%08X eflags=%08X", r.eip, r.eflags);
  return s + text;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  char text[4];
  for (const std::uint8_t b : bytes) {
    std::snprintf(text, sizeof text, "%02X ", b);
    s += text;
  }
  return s;
}

// Both sides from one state, with `code` at CS:IP.
class Differential {
 public:
  // Random data where the tests put code and data, the same on both sides.
  explicit Differential(std::uint32_t seed) {
    std::mt19937 fill(seed);
    for (std::uint32_t a = WINDOW_START; a < WINDOW_END; ++a)
      interpreter.memory[a] = library_safe(interpreter.memory[a - 1], static_cast<std::uint8_t>(fill()));
    std::memcpy(library.memory.get(), interpreter.memory.get(), MEMORY_BYTES);
  }

  // Both sides from one state, with `code` at CS:IP.
  void start(const CpuRegisters& r, const std::vector<std::uint8_t>& code) {
    const std::uint32_t at = std::uint32_t{r.sreg[R::CS]} * 16 + r.eip;
    interpreter.cpu.store(at, code);
    std::memcpy(library.memory.get() + at, code.data(), code.size());
    library.code_written(WINDOW_START, WINDOW_END - WINDOW_START);
    interpreter.cpu.registers = r;
    library.set(r);
    interpreter.events.clear();
    library.events.clear();
    code_ = code;
  }

  // One step on both; false once either has halted, faulted or met an instruction the
  // interpreter leaves to the library. `undefined_flags` may differ: flags the processor
  // leaves undefined where the library's choice depends on the instructions before.
  bool step(std::uint32_t undefined_flags = 0) {
    const CpuRegisters before = interpreter.cpu.registers;
    const std::uint64_t writes_before = interpreter.cpu.memory_writes;
    const Ended ours = interpreter.step();
    if (ours == Ended::NotImplemented) {
      EXPECT_EQ(interpreter.calls, 0) << "an instruction left to the library was counted";
      EXPECT_EQ(interpreter.cpu.registers, before) << "an instruction left to the library changed registers";
      ++not_implemented;
      return false;
    }
    // An undefined instruction, or an access past a segment's 64 KiB: where the library is no
    // 386 (its translator even aborts on some undefined ones), the interpreter's own table of
    // deviations holds the cases.
    if (!interpreter.events.empty() && interpreter.events.back().kind == 'x') {
      std::memcpy(library.memory.get() + WINDOW_START, interpreter.memory.get() + WINDOW_START,
                  WINDOW_END - WINDOW_START);
      ++deviations;
      return false;
    }
    const std::optional<Ended> library_ended = library.step();
    const std::string context = "code " + hex(code_) + "\nbefore " + describe(before) + "\nlibrary hook calls " +
                                std::to_string(library.calls) + (library.stopped_at ? " stopped" : "") + " first at " +
                                std::to_string(library.first_at);
    if (!library_ended) {
      // The comparison goes on with the next case; this one is named.
      std::cout << "the CPU library aborted on " << context << "\n";
      std::memcpy(library.memory.get() + WINDOW_START, interpreter.memory.get() + WINDOW_START,
                  WINDOW_END - WINDOW_START);
      ++library_aborts;
      return false;
    }
    const Ended theirs = *library_ended;
    EXPECT_EQ(ours, theirs) << context;
    // The library starts an instruction that writes into a page it has translated code from
    // over again, its hook called twice, and a read-modify-write then done twice: such a
    // step compares nothing.
    const int library_executed = library.calls - (library.stopped_at ? 1 : 0);
    if (interpreter.cpu.memory_writes != writes_before && library_executed == interpreter.executed + 1) {
      ++restarted;
      std::memcpy(library.memory.get() + WINDOW_START, interpreter.memory.get() + WINDOW_START,
                  WINDOW_END - WINDOW_START);
      return false;
    }
    EXPECT_EQ(interpreter.executed, library_executed) << context;
    CpuRegisters a = interpreter.cpu.registers, b = library.get();
    a.eflags &= ~undefined_flags;
    b.eflags &= ~undefined_flags;
    EXPECT_EQ(describe(a), describe(b)) << context;
    EXPECT_EQ(interpreter.events, library.events) << context;
    EXPECT_EQ(std::memcmp(interpreter.memory.get() + WINDOW_START, library.memory.get() + WINDOW_START,
                          WINDOW_END - WINDOW_START),
              0)
        << "memory differs after " << context;
    ++compared;
    // After an interrupt the machine goes on at a handler of its own: the comparison ends.
    const bool interrupted = !library.events.empty() && library.events.back().kind == 'n';
    if (interrupted && library.events.back().a == 0) library.renew();
    return ours == Ended::Stepped && !interrupted && !::testing::Test::HasFailure();
  }

  void run(std::uint32_t undefined_flags = 0) {
    for (int i = 0; i < MOST_STEPS && step(undefined_flags); ++i) {
    }
  }

  // Where the tests put code and data: every segment in 1000h-1FFFh.
  static constexpr std::uint32_t WINDOW_START = 0x10000, WINDOW_END = 0x30000;

  InterpreterSide interpreter;
  LibrarySide library;
  int compared = 0;
  int not_implemented = 0;
  int restarted = 0;
  int deviations = 0;
  int library_aborts = 0;

 private:
  std::vector<std::uint8_t> code_;
};

CpuRegisters state(std::initializer_list<std::pair<unsigned, std::uint32_t>> gpr, std::uint32_t flags = 0x0002) {
  CpuRegisters r;
  r.sreg = {0x1800, CODE_SEGMENT, 0x1C00, 0x1400, 0x1600, 0x1700};
  r.gpr[R::ESP] = 0xFFF0;
  r.gpr[R::ESI] = 0x0100;
  r.gpr[R::EDI] = 0x0200;
  r.gpr[R::EBX] = 0x0300;
  r.eip = 0x0100;
  for (const auto& [reg, value] : gpr) r.gpr[reg] = value;
  r.eflags = flags | 0x0002;
  return r;
}

struct Case {
  const char* name;
  std::vector<std::uint8_t> code;  // ends in HLT
  CpuRegisters registers;
  std::uint32_t undefined_flags = 0;
};

constexpr std::uint32_t CF = eflag::CF;

// Flags-heavy instructions at their edges, each run to its HLT.
const Case CASES[] = {
    {"add_carry_and_overflow",
     {0x04, 0x01, 0x05, 0x01, 0x00, 0x66, 0x05, 0x01, 0, 0, 0, 0xF4},
     state({{R::EAX, 0x7FFF7FFF}})},
    {"adc_sbb_with_carry",
     {0x10, 0xD8, 0x18, 0xD8, 0x11, 0xD8, 0x19, 0xD8, 0x66, 0x11, 0xD8, 0xF4},
     state({{R::EAX, 0xFFFFFFFF}, {R::EBX, 0xFFFFFFFF}}, CF)},
    {"sub_cmp_borrow", {0x2C, 0x01, 0x3C, 0x80, 0x66, 0x3D, 0, 0, 0, 0x80, 0xF4}, state({{R::EAX, 0}})},
    {"inc_dec_at_the_sign",
     {0x40, 0x48, 0x48, 0xFE, 0xC3, 0xFE, 0xCB, 0x66, 0x40, 0xF4},
     state({{R::EAX, 0x7FFF}, {R::EBX, 0x7F}}, CF)},
    {"neg_zero_and_minimum",
     {0xF6, 0xD8, 0xF7, 0xDB, 0x66, 0xF7, 0xD9, 0xF4},
     state({{R::EAX, 0}, {R::EBX, 0x8000}, {R::ECX, 0x80000000}})},
    {"shifts_by_cl",
     {0xD2, 0xE0, 0xD3, 0xE3, 0x66, 0xD3, 0xE2, 0xD2, 0xE8, 0xD3, 0xFB, 0x66, 0xD3, 0xEE, 0xF4},
     state({{R::EAX, 0x81}, {R::EBX, 0x8001}, {R::EDX, 0x80000001}, {R::ESI, 0xF0000000}, {R::ECX, 1}})},
    {"shifts_beyond_the_width",
     {0xD2, 0xE0, 0xD3, 0xE3, 0xD2, 0xFA, 0x66, 0xD3, 0xE6, 0xF4},
     state({{R::EAX, 0xFF}, {R::EBX, 0xFFFF}, {R::EDX, 0x80}, {R::ESI, 0x12345678}, {R::ECX, 9}})},
    {"shift_by_zero_keeps_flags", {0xD2, 0xE0, 0xC1, 0xE3, 0x20, 0xF4}, state({{R::EAX, 0x80}, {R::ECX, 0}}, 0x8D5)},
    {"shift_by_one_and_immediate",
     {0xD0, 0xE0, 0xD1, 0xEB, 0xD0, 0xF9, 0xC0, 0xE0, 0x07, 0xC1, 0xFB, 0x0F, 0xF4},
     state({{R::EAX, 0xC0}, {R::EBX, 0x8000}, {R::ECX, 0x81}})},
    {"rotates",
     {0xD2, 0xC0, 0xD2, 0xCB, 0xD3, 0xC2, 0x66, 0xD3, 0xCE, 0xD0, 0xC0, 0xD1, 0xCB, 0xF4},
     state({{R::EAX, 0x81}, {R::EBX, 0x8001}, {R::EDX, 0x4000}, {R::ESI, 1}, {R::ECX, 8}})},
    {"rotates_through_carry",
     {0xD2, 0xD0, 0xD2, 0xDB, 0xD3, 0xD2, 0x66, 0xD3, 0xDE, 0xD0, 0xD0, 0xD1, 0xDB, 0xF4},
     state({{R::EAX, 0x81}, {R::EBX, 0x8001}, {R::EDX, 0x4000}, {R::ESI, 1}, {R::ECX, 9}}, CF)},
    {"rotate_through_carry_by_17",
     {0xD3, 0xD3, 0xD2, 0xD8, 0xF4},
     state({{R::EBX, 0x8001}, {R::EAX, 3}, {R::ECX, 17}}, CF)},
    {"mul_and_imul",
     {0xF6, 0xE3, 0xF7, 0xE3, 0xF6, 0xEB, 0x66, 0xF7, 0xEB, 0x66, 0x0F,
      0xAF, 0xC3, 0x6B, 0xC3, 0x85, 0x69, 0xD3, 0x00, 0x80, 0xF4},
     state({{R::EAX, 0xFFFF}, {R::EBX, 0x80000081}})},
    {"div_and_idiv",
     {0xF6, 0xF3, 0xF7, 0xF3, 0xF6, 0xFB, 0x66, 0xF7, 0xFB, 0xF4},
     state({{R::EAX, 0x0400}, {R::EBX, 0x0C3}, {R::EDX, 0x0001}})},
    {"breakpoint", {0xCC, 0xF4}, state({})},
    {"divide_error", {0xF6, 0xF3, 0xF4}, state({{R::EAX, 0x1234}, {R::EBX, 0}})},
    {"divide_overflow", {0xF7, 0xFB, 0xF4}, state({{R::EAX, 0}, {R::EDX, 0x8000}, {R::EBX, 0xFFFF}})},
    {"rep_movsb_each_iteration", {0xF3, 0xA4, 0xF4}, state({{R::ECX, 3}})},
    {"rep_with_a_zero_count", {0xF3, 0xA5, 0xF3, 0xAA, 0xF4}, state({{R::ECX, 0}})},
    {"rep_stosd_backwards", {0xFD, 0x66, 0xF3, 0xAB, 0xF4}, state({{R::ECX, 4}, {R::EAX, 0x11223344}})},
    {"repe_cmpsb_stops_at_a_difference", {0xF3, 0xA6, 0xF4}, state({{R::ECX, 40}})},
    {"repne_scasb", {0xF2, 0xAE, 0xF4}, state({{R::ECX, 40}, {R::EAX, 0x33}})},
    {"lods_with_override_and_32_bit_index", {0x26, 0xAC, 0x67, 0x66, 0xAD, 0xF4}, state({{R::ESI, 0x10}})},
    {"loops", {0xE2, 0xFE, 0x49, 0xE1, 0xFD, 0xE0, 0xFB, 0xE3, 0x00, 0xF4}, state({{R::ECX, 3}})},
    {"pushf_popf_masks",
     {0x9C, 0x9D, 0x66, 0x9C, 0x66, 0x9D, 0x68, 0xFF, 0xFE, 0x9D,
      0x66, 0x68, 0xFF, 0xFE, 0xFF, 0xFF, 0x66, 0x9D, 0x9C, 0xF4},
     state({})},
    {"sahf_lahf_cmc", {0x9E, 0x9F, 0xF5, 0x9F, 0xF4}, state({{R::EAX, 0xD500}})},
    {"far_call_and_returns",
     {0x9A, 0x08, 0x01, 0x00, 0x10, 0xF4, 0x90, 0x90, 0x0E, 0xE8, 0x00, 0x00, 0x58, 0xCB},
     state({})},
    {"iret", {0x9C, 0x0E, 0x68, 0x07, 0x01, 0xCF, 0x90, 0xF4}, state({}, eflag::IF | CF)},
    {"ports_then_an_interrupt",
     {0xE4, 0x40, 0x66, 0xE5, 0x61, 0xEC, 0xEF, 0xE6, 0x43, 0xCD, 0x21, 0xF4},
     state({{R::EDX, 0x3DA}, {R::EAX, 0x12345678}})},
    {"stack_wraps_at_zero", {0x50, 0x66, 0x50, 0x58, 0x66, 0x58, 0x60, 0x61, 0xF4}, state({{R::ESP, 0x0002}})},
    {"pusha_popa_32", {0x66, 0x60, 0x66, 0x61, 0xC9, 0xF4}, state({{R::EBP, 0xFF00}})},
    {"dword_at_the_end_of_a_segment", {0x8B, 0x07, 0x89, 0x07, 0x66, 0x8B, 0x07, 0xF4}, state({{R::EBX, 0xFFFC}})},
    {"bit_tests",
     {0x0F, 0xA3, 0xD8, 0x0F, 0xAB, 0xD8, 0x0F, 0xB3, 0xD8, 0x0F, 0xBB, 0xD8, 0x0F, 0xBA, 0xE0, 0x1F, 0xF4},
     state({{R::EAX, 0x5555}, {R::EBX, 0x13}}),
     eflag::ARITHMETIC & ~(CF | eflag::ZF)},
    {"movzx_movsx_setcc",
     {0x0F, 0xB6, 0xC3, 0x0F, 0xBF, 0xD3, 0x66, 0x0F, 0xBE, 0xCB, 0x0F, 0x9C, 0xC0, 0x0F, 0x95, 0x07, 0xF4},
     state({{R::EBX, 0x8080}}, eflag::SF)},
    {"segment_loads",
     {0x8E, 0xC3, 0x8C, 0xD8, 0xC4, 0x3F, 0x0F, 0xB4, 0x37, 0x06, 0x1F, 0x0F, 0xA8, 0x0F, 0xA1, 0xF4},
     state({{R::EBX, 0x1234}})},
    {"xlat_lea_cwd",
     {0xD7, 0x8D, 0x40, 0x80, 0x67, 0x66, 0x8D, 0x44, 0x98, 0x10, 0x98, 0x99, 0x66, 0x98, 0x66, 0x99, 0xF4},
     state({{R::EAX, 0x80}, {R::EBX, 0x10}})},
    {"decimal_adjust",
     {0x27, 0x2F, 0x37, 0x3F, 0xD4, 0x0A, 0xD5, 0x0A, 0xD6, 0xF4},
     state({{R::EAX, 0x1F9}}, eflag::AF)},
    {"double_shifts_and_bit_scans",
     {0x0F, 0xA4, 0xD8, 0x04, 0x66, 0x0F, 0xAD, 0xD8, 0x0F, 0xBC, 0xCB, 0x66, 0x0F, 0xBD, 0xD0, 0xF4},
     state({{R::EAX, 0x8001}, {R::EBX, 0x12345678}, {R::ECX, 7}})},
    {"enter_and_leave",
     {0xC8, 0x08, 0x00, 0x03, 0xC9, 0x66, 0xC8, 0x04, 0x00, 0x00, 0x66, 0xC9, 0xF4},
     state({{R::EBP, 0xFF00}})},
    {"string_ports", {0x6C, 0x66, 0x6D, 0x6E, 0xF3, 0x6F, 0xF4}, state({{R::EDX, 0x3DA}, {R::ECX, 2}})},
};

class KnownCases : public ::testing::TestWithParam<Case> {};

TEST_P(KnownCases, StepForStepAsTheLibrary) {
  const Case& c = GetParam();
  Differential diff(1);
  diff.start(c.registers, c.code);
  diff.run(c.undefined_flags);
  EXPECT_EQ(diff.not_implemented, 0);
  EXPECT_GT(diff.compared, 0);
}

INSTANTIATE_TEST_SUITE_P(Interpreter, KnownCases, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Random instructions from random states (DIFF_SEED in the environment picks other ones): prefixes, every opcode,
// random ModRM, SIB, displacements and immediates. Those the interpreter leaves to the library must leave its state
// untouched; all others must match.
TEST(Interpreter, RandomInstructionsAsTheLibrary) {
  Differential diff(2);
  std::mt19937 random(std::getenv("DIFF_SEED") ? std::atoi(std::getenv("DIFF_SEED")) : 22);
  constexpr std::uint8_t PREFIXES[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF2, 0xF3};
  int implemented = 0;
  for (int n = 0; n < 20000 && !::testing::Test::HasFailure(); ++n) {
    CpuRegisters r;
    for (auto& v : r.gpr) v = random() % 4 == 0 ? static_cast<std::uint32_t>(random()) : random() & 0xFFFF;
    for (auto& s : r.sreg) s = static_cast<std::uint16_t>(0x1000 + random() % 0x1000);
    r.sreg[R::CS] = CODE_SEGMENT;
    r.eip = 0x100 + random() % 0xE000;
    r.eflags = 0x0002 | (random() & (eflag::ARITHMETIC | eflag::DF | eflag::IF));
    std::vector<std::uint8_t> code;
    // (Not both REP prefixes: the library takes REPNE whichever comes last, where the 386 takes
    // the last; the deviations' table has it.)
    std::uint8_t rep = 0;
    while (random() % 3 == 0) {
      std::uint8_t prefix = PREFIXES[random() % std::size(PREFIXES)];
      if (prefix == 0xF2 || prefix == 0xF3) prefix = rep ? rep : (rep = prefix);
      code.push_back(prefix);
    }
    std::uint8_t opcode = 0;
    do {
      opcode = static_cast<std::uint8_t>(random());
      // (F1h, the 386's single-step trap, is undefined to the library: the deviations' table has it.)
    } while (std::find(std::begin(PREFIXES), std::end(PREFIXES), opcode) != std::end(PREFIXES) || opcode == 0xF0 ||
             opcode == 0xF1);
    code.push_back(opcode);

    for (int i = 0; i < 15; ++i) {
      code.push_back(library_safe(code.back(), static_cast<std::uint8_t>(random())));
    }
    // TEST's alias F6h/F7h /1 the library lacks, and INT 6 it takes for an undefined
    // instruction (the deviations' table has both).
    const std::size_t modrm_at = code.size() - 15;
    // The library takes F3 0F BC and BD as the later TZCNT and LZCNT, and ends REPNE INS and
    // OUTS on ZF, which those leave alone: a plain segment prefix there instead.
    const bool counts_zeros = opcode == 0x0F && (code[modrm_at] == 0xBC || code[modrm_at] == 0xBD) && rep == 0xF3;
    const bool port_string = opcode >= 0x6C && opcode <= 0x6F && rep == 0xF2;
    if (counts_zeros || port_string) std::replace(code.begin(), code.end() - 16, rep, std::uint8_t{0x3E});
    if ((opcode == 0xF6 || opcode == 0xF7) && (code[modrm_at] & 0x38) == 0x08) code[modrm_at] &= ~0x08;
    if (opcode == 0xCD && code[modrm_at] == 6) code[modrm_at] = 7;
    // Counts that keep a repeated instruction to a few steps.
    if (random() % 2) r.gpr[R::ECX] = random() % 4;
    // A NOP first: the library keeps the one-instruction interrupt shadow of an STI or a
    // load of SS from the case before, and translates a repeat differently under it.
    r.eip -= 1;
    code.insert(code.begin(), 0x90);
    diff.start(r, code);
    ASSERT_TRUE(diff.step());
    code.erase(code.begin());
    const int before = diff.compared;
    const std::size_t at = code.size() - 16;
    const bool bit_test = code[at] == 0x0F && (code[at + 1] == 0xA3 || code[at + 1] == 0xAB || code[at + 1] == 0xB3 ||
                                               code[at + 1] == 0xBB || code[at + 1] == 0xBA);
    // BSF and BSR leave every flag but ZF undefined (and the library takes F3 0F BC as the
    // later TZCNT, whose CF it sets).
    const bool bit_scan = code[at] == 0x0F && (code[at + 1] == 0xBC || code[at + 1] == 0xBD);
    diff.step(bit_test ? eflag::ARITHMETIC & ~(eflag::CF | eflag::ZF) : bit_scan ? eflag::ARITHMETIC & ~eflag::ZF : 0);
    if (diff.compared > before) ++implemented;
  }
  // Most opcodes are run by the interpreter.
  EXPECT_GT(implemented, 10000) << diff.not_implemented << " left to the library, " << diff.restarted
                                << " started again by it";
}

}  // namespace
}  // namespace vexo::machine
