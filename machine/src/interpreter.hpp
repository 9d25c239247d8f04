// The machine's own real-mode x86 interpreter: every instruction an 8086, a 286 or a 386 has in
// real mode but the coprocessor's and the system instructions, with the operand and address
// sizes of the 386 and each processor's exceptions, executed straight from the machine's memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vexo/machine/machine.hpp"

namespace vexo::machine {

// A real-mode CPU's registers, numbered as instructions encode them.
struct CpuRegisters {
  enum Gpr : std::uint8_t { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI };
  enum Sreg : std::uint8_t { ES, CS, SS, DS, FS, GS };
  std::array<std::uint32_t, 8> gpr{};
  std::array<std::uint16_t, 6> sreg{};
  std::uint32_t eip = 0;
  std::uint32_t eflags = 0x0002;
  bool operator==(const CpuRegisters&) const = default;
};

// EFLAGS bits.
namespace eflag {
inline constexpr std::uint32_t CF = 0x0001;
inline constexpr std::uint32_t RESERVED_ONE = 0x0002;
inline constexpr std::uint32_t PF = 0x0004;
inline constexpr std::uint32_t AF = 0x0010;
inline constexpr std::uint32_t ZF = 0x0040;
inline constexpr std::uint32_t SF = 0x0080;
inline constexpr std::uint32_t TF = 0x0100;
inline constexpr std::uint32_t IF = 0x0200;
inline constexpr std::uint32_t DF = 0x0400;
inline constexpr std::uint32_t OF = 0x0800;
inline constexpr std::uint32_t IOPL = 0x3000;
inline constexpr std::uint32_t NT = 0x4000;
inline constexpr std::uint32_t AC = 0x40000;
inline constexpr std::uint32_t ID = 0x200000;
inline constexpr std::uint32_t ARITHMETIC = CF | PF | AF | ZF | SF | OF;
}  // namespace eflag

// What the interpreter asks of the machine around it.
class InterpreterHost {
 public:
  // Before each instruction, and before each iteration of a repeated string instruction, at
  // its linear address: false leaves it unexecuted and ends the run in front of it.
  virtual bool before_instruction(std::uint32_t linear) = 0;
  virtual std::uint32_t port_in(std::uint16_t port, int size) = 0;
  virtual void port_out(std::uint16_t port, int size, std::uint32_t value) = 0;
  // INT n, which the host answers or follows through the vector table itself; CS:IP is past it.
  virtual void interrupt(std::uint8_t number) = 0;
  // An exception (see cpu_exception), to be followed through the vector table. CS:IP is at the
  // instruction for a fault, past it for a trap (INT3, INTO, the single-step trap).
  virtual void exception(std::uint8_t vector) = 0;
  // A write into a page named to watch_page(); the page is no longer watched.
  virtual void watched_page_written(std::uint32_t page) = 0;

 protected:
  ~InterpreterHost() = default;
};

// The exceptions a real-mode processor raises, by vector.
namespace cpu_exception {
inline constexpr std::uint8_t DIVIDE = 0;
inline constexpr std::uint8_t SINGLE_STEP = 1;
inline constexpr std::uint8_t BREAKPOINT = 3;
inline constexpr std::uint8_t OVERFLOW = 4;
inline constexpr std::uint8_t BOUND = 5;
inline constexpr std::uint8_t INVALID_OPCODE = 6;
inline constexpr std::uint8_t STACK_LIMIT = 12;         // an SS access past offset FFFFh
inline constexpr std::uint8_t GENERAL_PROTECTION = 13;  // any other access past FFFFh
}  // namespace cpu_exception

enum class RunEnd {
  Stopped,         // before_instruction() said no, or stop() was called during an instruction
  Halted,          // a HLT ran; CS:IP is past it
  NotImplemented,  // a coprocessor or system instruction, for the fallback; nothing of it ran
  Missing,         // an instruction the 8086 lacks (it has no invalid-opcode exception); CS:IP is at it
};

class Interpreter {
 public:
  static constexpr unsigned PAGE_BITS = 12;

  // `memory` holds `bytes` bytes at linear address 0 (at least 1 MiB and 64 KiB).
  Interpreter(std::uint8_t* memory, std::uint32_t bytes, InterpreterHost& host, Cpu cpu = Cpu::I386);

  // Runs instructions until one of the ends above.
  RunEnd run();
  // Ends the run after the instruction now running (for the host's callbacks).
  void stop() { stop_ = true; }
  void watch_page(std::uint32_t page) { page_state_[page] |= WATCHED; }
  // Drops what is known of the instructions in memory, after writes the interpreter did not
  // make (the CPU library's).
  void forget_decoded();
  // A write by the host (not counted in memory_writes); outside the memory nothing is written.
  void store(std::uint32_t linear, std::span<const std::uint8_t> bytes);
  // Address line 20: off, every address wraps round at 1 MiB as on an 8086.
  void set_a20(bool on) { a20_mask_ = on ? ~std::uint32_t{0} : 0xFFFFF; }
  bool a20() const { return a20_mask_ != 0xFFFFF; }
  // After a load of SS, or an STI that set IF, interrupts wait for one more instruction.
  bool interrupt_shadow() const { return shadow_; }
  // The length of the instruction at CS:IP as decoded for the fallback (after NotImplemented).
  std::uint32_t pending_length() const { return pending_length_; }

  CpuRegisters registers;
  // Every memory write the guest makes counts here: a loop that writes is no idle loop.
  std::uint64_t memory_writes = 0;

 private:
  struct Decoded;
  struct Operand;
  enum class Step { Next, End };
  enum class Verdict : std::uint8_t { Run, Undefined, Lacking, Fallback };
  // What step() found of the instruction at a linear address, kept until its bytes are
  // written: its prefixes and who runs it.
  struct Predecoded {
    std::uint8_t length;  // of the prefixes and the opcode; 0 when not decoded
    std::uint8_t rep;
    std::int8_t segment;
    bool op32;
    bool ad32;
    bool lock;
    Verdict verdict;
  };
  enum PageState : std::uint8_t { WATCHED = 1, DECODED = 2 };
  Step step(RunEnd& end);
  std::uint32_t fetch_code(Decoded& d);
  Predecoded& predecoded(std::uint32_t linear);
  Verdict judge(const Decoded& d, std::uint8_t opcode, unsigned at) const;
  bool lockable(std::uint8_t opcode, unsigned at, const Decoded& d) const;
  void execute(Decoded& d, std::uint8_t opcode);
  // The instruction groups of the opcode table, each run by its handler.
  void arithmetic(Decoded& d, std::uint8_t op);
  void moves(Decoded& d, std::uint8_t op);
  void stack(Decoded& d, std::uint8_t op);
  void control_transfer(Decoded& d, std::uint8_t op);
  void string(Decoded& d, std::uint8_t op);
  void shifts(Decoded& d, std::uint8_t op);
  void flags(Decoded& d, std::uint8_t op);
  void input_output(Decoded& d, std::uint8_t op);
  void system(Decoded& d, std::uint8_t op);
  void two_byte(Decoded& d);
  bool string_op(Decoded& d, std::uint8_t opcode);
  void decimal_adjust(std::uint8_t opcode);
  void enter(Decoded& d);
  std::uint32_t double_shift(bool left, std::uint32_t dest, std::uint32_t source, unsigned count, int size);
  void bit_scan(Decoded& d, bool reverse);
  void bit_test(Decoded& d, std::uint8_t op);

  // Operands.
  std::uint8_t fetch8(Decoded& d);
  std::uint16_t fetch16(Decoded& d);
  std::uint32_t fetch32(Decoded& d);
  std::uint32_t fetch_imm(Decoded& d, int size);
  Operand modrm(Decoded& d);
  std::uint32_t get(const Operand& o, int size);
  void set(const Operand& o, int size, std::uint32_t value);
  std::uint32_t reg_get(unsigned reg, int size) const;
  void reg_set(unsigned reg, int size, std::uint32_t value);
  std::uint32_t base(unsigned sreg) const { return std::uint32_t{registers.sreg[sreg]} << 4; }
  void load_sreg(unsigned sreg, std::uint16_t value);

  // Memory, as segment and offset: past offset FFFFh the 8086 wraps round, later processors fault.
  std::uint32_t read(unsigned sreg, std::uint32_t offset, int size);
  void write(unsigned sreg, std::uint32_t offset, int size, std::uint32_t value);
  std::uint32_t read_split(unsigned sreg, std::uint32_t offset, int size);
  void write_split(unsigned sreg, std::uint32_t offset, int size, std::uint32_t value);
  void check_limit(unsigned sreg, std::uint32_t offset, int size) const;
  void written(std::uint32_t first, std::uint32_t last);  // drops the watch on the pages
  void push(int size, std::uint32_t value);
  std::uint32_t pop(int size);
  std::uint32_t stack_offset() const { return registers.gpr[CpuRegisters::ESP] & 0xFFFF; }
  void set_sp(std::uint32_t sp);
  void jump(std::uint32_t target);  // to CS:target; past the 64 KiB limit it faults

  // Flags.
  std::uint32_t alu(unsigned op, std::uint32_t a, std::uint32_t b, int size);
  std::uint32_t shift(unsigned op, std::uint32_t value, unsigned count, int size);
  std::uint32_t inc_dec(bool decrement, std::uint32_t value, int size);
  std::uint32_t multiply_into(std::uint32_t a, std::uint32_t b, int size);
  void set_szp(std::uint32_t result, int size, std::uint32_t others);
  bool condition(unsigned code) const;
  void jump_near(const Decoded& d, std::uint32_t target);
  void write_flags(std::uint32_t value, int size);
  void multiply(unsigned op, std::uint32_t value, int size);
  bool divide(unsigned op, std::uint32_t value, int size);

  std::uint8_t* memory_;
  std::uint32_t bytes_;
  InterpreterHost& host_;
  Cpu cpu_;
  unsigned longest_;                                       // the longest instruction the processor takes
  std::vector<std::uint8_t> page_state_;                   // PageState bits, by page
  std::vector<std::unique_ptr<Predecoded[]>> predecoded_;  // by page, once DECODED
  std::uint32_t a20_mask_ = ~std::uint32_t{0};
  std::uint32_t pending_length_ = 0;
  bool stop_ = false;
  bool halted_ = false;
  bool shadow_ = false;       // the instruction just run holds interrupts off for the next
  bool sets_shadow_ = false;  // the instruction now running does
  bool interrupted_ = false;  // the instruction now running handed the CPU to an interrupt
};

}  // namespace vexo::machine
