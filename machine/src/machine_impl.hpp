// The machine's inside: the BIOS data and ROM layout it keeps, and the state and steps of a run.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "a20_gate.hpp"
#include "bios_rom_symbols.hpp"  // the ROM's entry points, rom::TIMER_IRQ and so on
#include "dos_services.hpp"
#include "host_bounds.hpp"
#include "interpreter.hpp"
#include "keyboard.hpp"
#include "pic.hpp"
#include "pit.hpp"
#include "port_bus.hpp"
#include "processor.hpp"
#include "register_places.hpp"
#include "system_control.hpp"
#include "vexo/machine/machine.hpp"
#include "video.hpp"

namespace vexo::machine {

inline constexpr std::uint64_t MEMORY_BYTES = 0x110000;  // 1 MiB and the 64 KiB a segment reaches past it
inline constexpr std::uint16_t BIOS_DATA_SEGMENT = rom::BIOS_DATA_SEGMENT;
inline constexpr std::uint16_t ROM_SEGMENT = 0xF000;
inline constexpr std::size_t ROM_BYTES = 0x10000;  // a ROM image run with Config::rom
inline constexpr std::uint16_t RESET_IP = 0xFFF0;  // where the processor starts in it
// BIOS timer ticks from midnight to midnight.
inline constexpr std::uint32_t TICKS_PER_DAY = std::uint32_t{rom::TICKS_PER_DAY_HIGH} << 16 | rom::TICKS_PER_DAY_LOW;

// BIOS data area offsets (segment 0040h); those the ROM's handlers keep come from its source.
namespace bda {
inline constexpr std::uint16_t EQUIPMENT = 0x10;
inline constexpr std::uint16_t MEMORY_KB = 0x13;
inline constexpr std::uint16_t KEY_HEAD = 0x1A;
inline constexpr std::uint16_t KEY_TAIL = 0x1C;
inline constexpr std::uint16_t KEY_RING_START = 0x1E;
inline constexpr std::uint16_t KEY_RING_END = 0x3E;
inline constexpr std::uint16_t MOTOR_STATUS = rom::MOTOR_STATUS;
inline constexpr std::uint16_t MOTOR_TIMEOUT = rom::MOTOR_TIMEOUT;
inline constexpr std::uint16_t VIDEO_MODE = 0x49;
inline constexpr std::uint16_t COLUMNS = 0x4A;
inline constexpr std::uint16_t PAGE_SIZE = 0x4C;
inline constexpr std::uint16_t CURSOR = 0x50;  // page 0: column, row
inline constexpr std::uint16_t ACTIVE_PAGE = 0x62;
inline constexpr std::uint16_t CRTC_BASE = 0x63;
inline constexpr std::uint16_t TICKS = rom::TICKS_LOW;
inline constexpr std::uint16_t DAY_ROLLOVER = rom::DAY_ROLLOVER;
inline constexpr std::uint16_t KEY_BUFFER_START = 0x80;
inline constexpr std::uint16_t KEY_BUFFER_END = 0x82;
}  // namespace bda

// The interrupt vectors the ROM answers.
namespace vector {
inline constexpr std::uint8_t TIMER_IRQ = 0x08;
inline constexpr std::uint8_t KEYBOARD_IRQ = 0x09;
inline constexpr std::uint8_t VIDEO_SERVICE = 0x10;
inline constexpr std::uint8_t KEYBOARD_SERVICE = 0x16;
inline constexpr std::uint8_t TERMINATE_SERVICE = 0x20;
inline constexpr std::uint8_t DOS_SERVICE = 0x21;
}  // namespace vector

// A real-mode address: the offset wraps round within its 64 KiB segment.
constexpr std::uint32_t linear(std::uint32_t segment, std::uint32_t offset) {
  return (segment & 0xFFFF) * 16 + (offset & 0xFFFF);
}

// Memory from std::aligned_alloc or std::calloc, handed back with std::free.
struct FreeMemory {
  void operator()(void* block) const { std::free(block); }
};
using GuestMemory = std::unique_ptr<std::uint8_t[], FreeMemory>;
inline constexpr std::size_t GUEST_PAGE_BYTES = 0x1000;

// The rest of the 4 GiB address space above the emulated memory, for the CPU library in
// protected mode: host memory reserved, not committed, so that only the pages a guest writes
// take any. (No memory is fitted there: it reads as zeros or as the guest wrote it.)
class HighMemory {
 public:
  static constexpr std::uint64_t BYTES = (std::uint64_t{1} << 32) - MEMORY_BYTES;
  HighMemory();
  ~HighMemory();
  HighMemory(const HighMemory&) = delete;
  HighMemory& operator=(const HighMemory&) = delete;
  std::uint8_t* bytes() const { return bytes_; }  // null where the host would not reserve it

 private:
  std::uint8_t* bytes_ = nullptr;
};

// The longest instruction's bytes, as they were when its kind was decided.
using InstructionBytes = std::array<std::uint64_t, 2>;
inline constexpr std::size_t MAX_INSTRUCTION_BYTES = 15;

// An array of zeroed memory of which only the pages used take memory: most of the emulated
// memory is never code, and a run that never hands the CPU library an instruction uses none.
template <class T>
using ZeroedArray = std::unique_ptr<T[], FreeMemory>;
template <class T>
ZeroedArray<T> zeroed_array(std::size_t count) {
  static_assert(std::is_trivially_copyable_v<T>);
  void* block = std::calloc(count, sizeof(T));
  if (!block) throw std::bad_alloc();
  return ZeroedArray<T>(static_cast<T*>(block));
}

// An IRQ0 handler that has not returned yet: it returns when the CPU is back at the
// interrupted instruction with the interrupt frame popped.
struct OpenHandler {
  std::size_t number;  // of the delivery, counted from 0
  std::uint64_t return_linear;
  std::uint16_t return_ss;
  std::uint16_t return_sp;
  std::uint64_t instructions_at_entry;
};

// Registers that decide what a loop iteration does; equal values at the loop head with no
// side effect in between mean the next iteration does exactly the same.
inline constexpr std::array<int, 15> SPIN_REGISTERS{UC_X86_REG_EAX,    UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                                    UC_X86_REG_ESI,    UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP,
                                                    UC_X86_REG_EFLAGS, UC_X86_REG_CS,  UC_X86_REG_DS,  UC_X86_REG_ES,
                                                    UC_X86_REG_SS,     UC_X86_REG_FS,  UC_X86_REG_GS};
using SpinRegisters = std::array<std::uint64_t, SPIN_REGISTERS.size()>;

// The registers are read only once the loop has come round with no side effect, so a loop that
// writes memory or ports every time round (most loops) costs no register reads.
struct SpinWatch {
  bool valid = false;
  std::uint64_t head = 0;
  Cycle cycle = 0;
  std::uint64_t side_effects = 0;
  bool registers_read = false;
  SpinRegisters registers{};
};

enum class Halt { None, Instruction, KeyWait };

// Keys on their way to the keyboard controller: the scripted ones by time, and the one the
// machine supplies when a program waits for a key with none scripted (Config::auto_key).
struct KeySchedule {
  std::vector<std::pair<Cycle, std::uint16_t>> scripted;  // by time, not yet typed
  std::size_t next = 0;
  std::optional<Cycle> auto_key_at;
  bool auto_key_used = false;
};

// IRQ0 as the run observes it: the deliveries (each in the log when Config::keep_logs), the
// handlers not yet returned, and the extra requests Config::extra_irq0 adds.
struct Irq0Watch {
  std::uint64_t delivered = 0;
  std::vector<Irq0Delivery> log;
  std::vector<OpenHandler> open_handlers;
  std::multimap<std::size_t, std::uint64_t> extra_by_handler;
  std::multiset<Cycle> extra_due;
  bool from_timer = false;  // what raised the IRQ0 request now latched
  bool from_extra = false;
};

// FLAGS just pushed at SS:SP, to be shown as Config::cpu would have pushed them.
struct PushedFlags {
  std::uint16_t ss;
  std::uint16_t sp;
  std::uint8_t bytes;  // 2 or 4
};

// A protected-mode segment or gate descriptor's two words as the processor reads them.
struct SegmentDescriptor {
  std::uint32_t low, high;
  std::uint32_t base() const { return (low >> 16) | (high & 0xFF) << 16 | (high & 0xFF000000); }
  std::uint32_t limit() const {
    const std::uint32_t raw = (low & 0xFFFF) | (high & 0xF0000);
    return (high & 0x800000) ? raw << 12 | 0xFFF : raw;
  }
  unsigned type() const { return high >> 8 & 0xF; }
  bool system() const { return !(high & 0x1000); }
  unsigned dpl() const { return high >> 13 & 3; }
  bool present() const { return high & 0x8000; }
  bool big() const { return high & 0x400000; }  // a 32-bit code segment or stack
  bool code() const { return !system() && (type() & 0x8); }
  bool conforming() const { return code() && (type() & 0x4); }
};

// Linear pages above the emulated memory that the guest's page tables map, as one run of pages
// contiguous in both linear and physical addresses.
struct PagedRun {
  std::uint32_t linear, physical, bytes;
  bool operator==(const PagedRun&) const = default;
};

// How an interrupt in protected mode came: INT n checks the gate's privilege; an exception may
// push an error code; a request from the interrupt controller does neither.
enum class InterruptSource : std::uint8_t { Software, Exception, External };

// The CPU is the machine's own interpreter, which hands the CPU library an instruction it does
// not run; a guest that leaves real mode stays on the library for good.
struct Machine::Impl final : InterpreterHost {
  Impl(Config config, std::span<const std::uint8_t> program);
  ~Impl();
  // --- power-on (power_on.cpp)
  void allocate_memory();
  void open_cpu();
  void renew_cpu();
  void install_rom();
  void reset_into_rom(std::span<const std::uint8_t> image);
  void fill_bios_data();
  void load_program(const ProgramImage& image);
  void schedule_inputs();

  // --- the run loop (run_loop.cpp)
  RunResult run_until(Cycle until);
  void process_due_events();
  Cycle next_event() const;
  [[gnu::noinline]] bool interrupt_window_open();
  void deliver_interrupt();
  template <std::size_t N>
  using Registers = std::array<std::uint64_t, N>;
  Registers<5> interrupted_registers() const;
  void push_interrupt_frame(std::uint16_t return_cs, std::uint16_t return_ip, std::uint8_t vector);
  void push_interrupt_frame(const Registers<5>& interrupted, std::uint8_t vector);
  void run_interpreter();
  void run_library(std::uint32_t begin, std::uint64_t until);
  void registers_to_library();
  void registers_from_library();
  bool library_has_cpu() const { return library_running || library_only; }
  // Before each instruction either CPU runs: time, bounds, idle loops, the processor's decisions.
  bool before_instruction(std::uint32_t address) override;
  void on_code(std::uint64_t address);
  std::optional<std::uint32_t> code_address(std::uint64_t linear);
  void interrupt(std::uint8_t number) override { on_interrupt(number); }
  void exception(std::uint8_t vector) override { on_exception(vector); }
  void watched_page_written(std::uint32_t page) override;
  // What before_instruction() seldom needs is kept out of line, so that its common path is short.
  [[gnu::noinline]] void on_handler_return_point();
  [[gnu::noinline]] void check_spin(std::uint64_t head);
  [[gnu::noinline]] bool vet_instruction(std::uint64_t address);
  [[gnu::noinline]] void settle_pushed_flags();
  [[gnu::noinline]] void check_host_bounds();
  InstructionBytes bytes_at(std::uint64_t address) const;
  void finish(Outcome outcome, std::string message);
  void stop_cpu();
  std::string where() const;

  // --- interrupts and services (interrupts.cpp, bios.cpp; DOS in dos.cpp)
  void on_interrupt(std::uint32_t number);
  void on_exception(std::uint8_t vector);

  // --- protected mode (protected_mode.cpp)
  bool protected_mode() const;
  bool virtual_8086() const;
  std::optional<std::uint32_t> physical(std::uint32_t linear) const;
  std::uint32_t peek32(std::uint32_t address) const;
  bool read_linear(std::uint32_t linear, std::span<std::uint8_t> bytes) const;
  bool write_linear(std::uint32_t linear, std::uint32_t value, int size);
  std::optional<SegmentDescriptor> descriptor(std::uint16_t selector) const;
  std::uint32_t code_base() const;
  std::uint64_t library_resume_address() const;
  unsigned software_interrupt(std::uint8_t vector) const;
  bool ports_allowed(std::uint32_t linear) const;
  std::optional<std::vector<PagedRun>> paged_memory() const;
  bool paged_memory_changed(std::uint64_t linear);
  void map_paged_memory();
  void note_page_directory();
  void undo_directory_accessed_bit();
  void mask_286_call_gate(std::uint32_t linear);
  void restore_call_gate();
  void protected_interrupt(std::uint8_t vector, InterruptSource source, std::uint16_t error_code = 0, int depth = 0,
                           unsigned instruction_length = 0);
  bool follow_vector(std::uint8_t vector, std::uint16_t return_ip);
  void missing_instruction(std::uint32_t address);
  void video_call();
  void keyboard_call();
  void store_key_from_controller();
  bool put_key_in_buffer(std::uint16_t key_word);
  bool key_in_buffer() const;
  bool key_can_arrive() const;
  bool keyboard_empty_wait();
  void set_mode(std::uint8_t mode);
  void teletype(std::uint8_t byte);
  void console_write(std::uint8_t byte);

  // --- ports (ports.cpp)
  void connect_ports();
  std::uint32_t port_in(std::uint16_t port, int size) override;
  // Keeps an access in the port log and hands it on, or stops the run past the bound.
  void log_port(const PortAccess& access);
  void port_out(std::uint16_t port, int size, std::uint32_t value) override;
  void interrupt_state_changed();
  Cycle io_cycle() const { return now - 1; }  // the IN/OUT began one cycle before

  // --- memory and registers (cpu_state.cpp)
  std::uint8_t peek8(std::uint32_t linear) const;
  std::uint16_t peek16(std::uint32_t linear) const;
  void poke8(std::uint32_t linear, std::uint8_t value);
  void poke16(std::uint32_t linear, std::uint16_t value);
  void poke(std::uint32_t linear, std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> read_bytes(std::uint32_t linear, std::size_t size) const;
  std::uint8_t bda8(std::uint16_t offset) const { return peek8(BIOS_DATA_SEGMENT * 16 + offset); }
  std::uint16_t bda16(std::uint16_t offset) const { return peek16(BIOS_DATA_SEGMENT * 16 + offset); }
  void set_bda8(std::uint16_t offset, std::uint8_t v) { poke8(BIOS_DATA_SEGMENT * 16 + offset, v); }
  void set_bda16(std::uint16_t offset, std::uint16_t v) { poke16(BIOS_DATA_SEGMENT * 16 + offset, v); }
  // Registers by the CPU library's names, of whichever CPU holds them.
  // (Always inline: with the id known where it is called, the interpreter's side is one move.)
  [[gnu::always_inline]] std::uint32_t reg(int id) const {
    return library_has_cpu() ? library_reg(id) : registers::get(cpu->registers, id);
  }
  std::uint32_t library_reg(int id) const;
  std::uint32_t flags() const { return library_has_cpu() ? reg(UC_X86_REG_EFLAGS) : cpu->registers.eflags; }
  // Several registers (in one call into the CPU library when it holds them).
  template <std::size_t N>
  [[gnu::always_inline]] Registers<N> read_registers(std::array<int, N> ids) const {
    Registers<N> values{};
    if (!library_has_cpu()) {
      for (std::size_t i = 0; i < N; ++i) values[i] = reg(ids[i]);
      return values;
    }
    std::array<void*, N> pointers{};
    for (std::size_t i = 0; i < N; ++i) pointers[i] = &values[i];
    uc_reg_read_batch(uc, ids.data(), pointers.data(), static_cast<int>(N));
    return values;
  }
  SpinRegisters spin_registers() const;
  [[gnu::always_inline]] void set_reg(int id, std::uint32_t value) {
    if (library_has_cpu())
      set_library_reg(id, value);
    else
      registers::set(cpu->registers, id, value);
  }
  void set_library_reg(int id, std::uint32_t value);
  void set_flag(std::uint32_t flag, bool on);
  std::uint8_t ah() const { return static_cast<std::uint8_t>(reg(UC_X86_REG_AX) >> 8); }
  std::uint8_t al() const { return static_cast<std::uint8_t>(reg(UC_X86_REG_AX)); }

  // --- video (video.cpp)
  RgbImage screen() const;
  std::string text_screen() const;

  Config config;
  // The emulated memory, mapped into the CPU library, plus a page past its end so that an
  // instruction's bytes can be read whole at any address.
  GuestMemory memory;
  std::optional<HighMemory> high_memory;  // once the guest is in protected mode
  std::optional<Interpreter> cpu;         // on `memory`, once it is there
  uc_engine* uc = nullptr;
  // The CPU library runs an instruction the interpreter does not (library_step), up to the
  // next instruction at another address, or everything once the guest has left real mode.
  bool library_running = false;
  bool library_step = false;
  std::uint32_t library_step_address = 0;
  bool library_only = false;

  // The devices, each on its ports.
  PortBus ports;
  Pic pic;
  Pit pit;
  KeyboardController keyboard;
  A20Gate a20_gate;
  HerculesRegisters hercules;
  CgaRegisters cga;
  SystemControl system_control{config.port61_initial};

  // Time and the state of the slice the CPU runs.
  Cycle now = 0;
  std::uint64_t instructions = 0;
  Cycle stop_at = 0;
  Cycle time_limit = 0;
  bool stop_requested = false;
  std::optional<std::uint64_t> stopped_before;  // the instruction a code hook stopped in front of
  std::optional<RunResult> finished;
  bool watch_interrupt_flag = false;
  std::uint64_t last_pc = ~std::uint64_t{0};
  Halt halt = Halt::None;
  std::uint32_t halted_flags = 0;  // FLAGS at a HLT, which stay as they are until it ends
  std::uint64_t side_effects = 0;
  SpinWatch spin;
  // What Config::cpu makes of the instruction at each linear address, decided on first sight
  // and decided again when the bytes it was decided on have changed. (The CPU library's write
  // hook misses repeated writes into code, so the bytes are compared instead.)
  ZeroedArray<InstructionKind> instruction_kinds;
  ZeroedArray<InstructionBytes> instruction_bytes;
  std::optional<PushedFlags> pushed_flags;
  HostBounds host_bounds;
  std::uint32_t host_check_countdown = 1;
  // The CPU library keeps every translation of code that was written over until its buffer
  // is full, and can fail when it is: past this many resident bytes the CPU is renewed.
  static constexpr std::size_t RENEW_CPU_GROWTH = std::size_t{128} << 20;
  std::size_t renew_cpu_above = 0;
  bool renew_cpu_due = false;
  // The CPU library's engine: 16-bit, whose register writes load segments as real mode does,
  // until the guest enters protected mode.
  uc_mode library_mode = UC_MODE_16;
  // A 286 call gate's high offset word, cleared while a call goes through it: where and what.
  std::optional<std::pair<std::uint32_t, std::uint16_t>> patched_gate;
  // The paged memory mapped into the library, as the page tables were at the last look, which is
  // taken again after each write to a control register.
  std::vector<PagedRun> paged_runs;
  bool control_register_written = false;
  // The page directory as a slice began, while paging is on.
  std::optional<std::array<std::uint32_t, 1024>> directory_at_slice;

  // Events to come between slices.
  Irq0Watch irq0;
  KeySchedule keys;
  std::multimap<Cycle, std::function<void(Machine&)>> callbacks;  // Machine::at
  Machine* owner = nullptr;

  // What the run leaves for its users.
  std::uint64_t port_accesses = 0;
  std::vector<PortAccess> port_log;
  std::string console;
  std::optional<std::uint8_t> exit_code;

  DosServices dos{*this};
};

}  // namespace vexo::machine
