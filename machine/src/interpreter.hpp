// The machine's own real-mode x86 interpreter: the instructions real-mode programs run most,
// with the operand and address sizes of the 386, executed straight from the machine's memory.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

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
  // INT n, INT3 and the divide error, which the host answers or follows through the vector
  // table itself. CS:IP is past the INT, or at the division that failed.
  virtual void interrupt(std::uint8_t number) = 0;
  // A write into a page named to watch_page(); the page is no longer watched.
  virtual void watched_page_written(std::uint32_t page) = 0;

 protected:
  ~InterpreterHost() = default;
};

enum class RunEnd {
  Stopped,         // before_instruction() said no, or stop() was called during an instruction
  Halted,          // a HLT ran; CS:IP is past it
  NotImplemented,  // the next instruction is not one this interpreter runs; nothing of it ran
  MemoryFault,     // an access outside the memory (32-bit addressing); the instruction is cut short
  InvalidOpcode,   // an undefined instruction the fallback could not be given; CS:IP is at it
};

class Interpreter {
 public:
  static constexpr unsigned PAGE_BITS = 12;

  // `memory` holds `bytes` bytes at linear address 0 and at least 16 more readable ones.
  Interpreter(std::uint8_t* memory, std::uint32_t bytes, InterpreterHost& host);

  // Runs instructions until one of the ends above.
  RunEnd run();
  // Ends the run after the instruction now running (for the host's callbacks).
  void stop() { stop_ = true; }
  void watch_page(std::uint32_t page) { watched_[page] = true; }
  // A write by the host (not counted in memory_writes); outside the memory nothing is written.
  void store(std::uint32_t linear, std::span<const std::uint8_t> bytes);
  bool fault_was_write() const { return fault_write_; }

  CpuRegisters registers;
  // Every memory write the guest makes counts here: a loop that writes is no idle loop.
  std::uint64_t memory_writes = 0;

 private:
  struct Decoded;
  struct Operand;
  enum class Step { Next, End };
  Step step(RunEnd& end);
  bool implemented(const Decoded& d, std::uint8_t opcode, const std::uint8_t* rest) const;
  void execute(Decoded& d, std::uint8_t opcode);
  void execute_two_byte(Decoded& d);
  bool string_op(Decoded& d, std::uint8_t opcode);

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
  void load_sreg(unsigned sreg, std::uint16_t value) { registers.sreg[sreg] = value; }

  // Memory.
  std::uint32_t read(std::uint64_t linear, int size);
  void write(std::uint64_t linear, int size, std::uint32_t value);
  void written(std::uint32_t first, std::uint32_t last);  // drops the watch on the pages
  [[noreturn]] void fault(bool write);
  void push(int size, std::uint32_t value);
  std::uint32_t pop(int size);
  std::uint32_t stack_linear() const;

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
  void invalid_opcode(const Decoded& d);

  std::uint8_t* memory_;
  std::uint32_t bytes_;
  InterpreterHost& host_;
  std::vector<bool> watched_;
  bool stop_ = false;
  bool halted_ = false;
  bool invalid_ = false;
  bool fault_write_ = false;
};

}  // namespace vexo::machine
