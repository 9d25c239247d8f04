// The run loop: the CPU runs in slices up to the next event, the timer, keys and interrupts
// are dealt with between slices, and idle loops are counted instead of executed.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "library_exceptions.hpp"
#include "library_guard.hpp"
#include "machine_impl.hpp"

namespace vexo::machine {
namespace {

constexpr std::uint64_t SPIN_MAX_BYTES = 64;  // backward jumps this short may close an idle loop
constexpr std::uint64_t SPIN_MAX_CYCLES = 64;
constexpr std::uint8_t OPCODE_STI = 0xFB;
constexpr std::uint8_t OPCODE_HLT = 0xF4;
// Instructions (or slices) between two looks at the host bounds: a few milliseconds.
constexpr std::uint32_t HOST_CHECK_INTERVAL = 1u << 18;
// The address where uc_emu_start is to stop: none the CPU can reach. (0 is a real address, the
// vector table's; a run that jumps there would stop before every instruction and never end.)
constexpr std::uint64_t NO_END_ADDRESS = ~std::uint64_t{0};

}  // namespace

void Machine::Impl::finish(Outcome outcome, std::string message) {
  if (!finished) finished = RunResult{outcome, std::move(message)};
  stop_cpu();
}

void Machine::Impl::stop_cpu() {
  stop_requested = true;
  if (library_has_cpu()) uc_emu_stop(uc);
  cpu->stop();
}

Cycle Machine::Impl::next_event() const {
  Cycle next = pit.next_irq0();
  if (keys.next < keys.scripted.size()) next = std::min(next, keys.scripted[keys.next].first);
  if (keys.auto_key_at) next = std::min(next, *keys.auto_key_at);
  if (!irq0.extra_due.empty()) next = std::min(next, *irq0.extra_due.begin());
  if (!callbacks.empty()) next = std::min(next, callbacks.begin()->first);
  return next;
}

void Machine::Impl::process_due_events() {
  if (pit.advance_to(now)) {
    pic.raise(0);
    irq0.from_timer = true;
  }
  while (!irq0.extra_due.empty() && *irq0.extra_due.begin() <= now) {
    irq0.extra_due.erase(irq0.extra_due.begin());
    pic.raise(0);
    irq0.from_extra = true;
  }
  auto type_key = [this](std::uint16_t key_word) {
    if (keyboard.type(key_word)) pic.raise(1);
  };
  while (keys.next < keys.scripted.size() && keys.scripted[keys.next].first <= now)
    type_key(keys.scripted[keys.next++].second);
  if (keys.auto_key_at && *keys.auto_key_at <= now) {
    keys.auto_key_at.reset();
    type_key(KEY_SPACE);
  }
  while (!callbacks.empty() && callbacks.begin()->first <= now) {
    auto callback = std::move(callbacks.begin()->second);
    callbacks.erase(callbacks.begin());
    callback(*owner);
  }
}

// Interrupts are taken with IF set, except right after an STI or a load of SS, which hold them
// off for one more instruction.
bool Machine::Impl::interrupt_window_open() {
  if (!(flags() & eflag::IF)) return false;
  if (!library_has_cpu()) return !cpu->interrupt_shadow();
  return last_pc == ~std::uint64_t{0} || peek8(static_cast<std::uint32_t>(last_pc)) != OPCODE_STI;
}

Machine::Impl::Registers<5> Machine::Impl::interrupted_registers() const {
  if (!library_has_cpu()) {  // (the interpreter's, read in place: this is done at every interrupt)
    const CpuRegisters& r = cpu->registers;
    return {r.sreg[CpuRegisters::CS], r.eip & 0xFFFF, r.sreg[CpuRegisters::SS], r.gpr[CpuRegisters::ESP] & 0xFFFF,
            halt == Halt::Instruction ? halted_flags : r.eflags};
  }
  if (halt != Halt::Instruction)
    return read_registers<5>({UC_X86_REG_CS, UC_X86_REG_IP, UC_X86_REG_SS, UC_X86_REG_SP, UC_X86_REG_EFLAGS});
  const auto [cs, ip, ss, sp] = read_registers<4>({UC_X86_REG_CS, UC_X86_REG_IP, UC_X86_REG_SS, UC_X86_REG_SP});
  return {cs, ip, ss, sp, halted_flags};
}

void Machine::Impl::push_interrupt_frame(std::uint16_t return_cs, std::uint16_t return_ip, std::uint8_t vector) {
  auto registers = interrupted_registers();
  registers[0] = return_cs;
  registers[1] = return_ip;
  push_interrupt_frame(registers, vector);
}

// `interrupted` holds CS, IP, SS, SP and EFLAGS as interrupted_registers() reads them.
void Machine::Impl::push_interrupt_frame(const Registers<5>& interrupted, std::uint8_t vector) {
  const auto ss = static_cast<std::uint16_t>(interrupted[2]);
  const auto sp = static_cast<std::uint16_t>(interrupted[3] - 6);
  const auto flags = static_cast<std::uint32_t>(interrupted[4]);
  const auto flags_word = static_cast<std::uint16_t>(flags_image(config.cpu, flags));
  const std::uint16_t frame[] = {static_cast<std::uint16_t>(interrupted[1]), static_cast<std::uint16_t>(interrupted[0]),
                                 flags_word};
  if (sp <= 0xFFFF - 5) {
    std::uint8_t bytes[6];
    for (int i = 0; i < 3; ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(frame[i]);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(frame[i] >> 8);
    }
    poke(linear(ss, sp), bytes);
  } else {  // the frame wraps round the end of the stack segment
    for (std::uint16_t i = 0; i < 3; ++i) poke16(linear(ss, static_cast<std::uint16_t>(sp + 2 * i)), frame[i]);
  }
  const std::uint16_t cs = peek16(vector * 4u + 2), ip = peek16(vector * 4u);
  set_reg(UC_X86_REG_SP, sp);
  set_reg(UC_X86_REG_EFLAGS, flags & ~(eflag::IF | eflag::TF));
  set_reg(UC_X86_REG_CS, cs);
  set_reg(UC_X86_REG_IP, ip);
}

void Machine::Impl::deliver_interrupt() {
  const bool timer = pic.deliverable() == 0;
  const std::uint8_t vector = pic.acknowledge();
  if (protected_mode()) {
    protected_interrupt(vector, InterruptSource::External);
    halt = Halt::None;
    if (timer) {
      irq0.from_extra = irq0.from_timer = false;
      ++irq0.delivered;
    }
    return;
  }
  const auto interrupted = interrupted_registers();
  push_interrupt_frame(interrupted, vector);
  halt = Halt::None;
  last_pc = ~std::uint64_t{0};
  if (timer) {
    const auto cs = static_cast<std::uint16_t>(interrupted[0]);
    const auto ip = static_cast<std::uint16_t>(interrupted[1]);
    if (config.keep_logs)
      irq0.log.push_back({.cycle = now,
                          .handler_instructions = 0,
                          .wrote_port61 = false,
                          .extra = irq0.from_extra && !irq0.from_timer,
                          .returned = false});
    irq0.from_extra = irq0.from_timer = false;
    irq0.open_handlers.push_back({.number = irq0.delivered++,
                                  .return_linear = linear(cs, ip),
                                  .return_ss = static_cast<std::uint16_t>(interrupted[2]),
                                  .return_sp = static_cast<std::uint16_t>(interrupted[3]),
                                  .instructions_at_entry = instructions});
  }
}

void Machine::Impl::on_handler_return_point() {
  const OpenHandler& open = irq0.open_handlers.back();
  if (reg(UC_X86_REG_SS) != open.return_ss || reg(UC_X86_REG_SP) != open.return_sp) return;
  if (config.keep_logs) {
    Irq0Delivery& record = irq0.log[open.number];
    record.handler_instructions = instructions - open.instructions_at_entry;
    record.returned = true;
  }
  const auto [first, last] = irq0.extra_by_handler.equal_range(open.number);
  for (auto it = first; it != last; ++it) {
    irq0.extra_due.insert(now + it->second);
    stop_at = std::min(stop_at, now + it->second);
  }
  irq0.open_handlers.pop_back();
}

void Machine::Impl::check_host_bounds() {
  host_check_countdown = HOST_CHECK_INTERVAL;
  if (config.on_progress) config.on_progress(now);
  if (const std::string why = host_bounds.exceeded(); !why.empty()) {
    finish(Outcome::HostLimit, why + " " + where());
    return;
  }
  const std::size_t resident = resident_bytes();
  if (resident > renew_cpu_above) renew_cpu_due = true;
}

InstructionBytes Machine::Impl::bytes_at(std::uint64_t address) const {
  InstructionBytes bytes;
  std::memcpy(bytes.data(), memory.get() + address, sizeof bytes);
  return bytes;
}

// The CPU library's code hook. On a step for the interpreter it stops in front of the first
// instruction at another address: a repeated string instruction runs on, and so does an
// instruction the library starts again after writing into its own translated code.
void Machine::Impl::on_code(std::uint64_t address) {
  if (library_step) {
    if (address != library_step_address) {
      stopped_before = address;
      stop_cpu();
      return;
    }
    // The library now holds translations of these pages: writes there must drop them.
    const auto page = static_cast<std::uint32_t>(address >> Interpreter::PAGE_BITS);
    cpu->watch_page(page);
    cpu->watch_page(page + 1);
  }
  // In protected mode the machine makes up for what the library leaves out or gets wrong.
  const bool protected_checks = library_only && protected_mode();
  if (protected_checks) {
    restore_call_gate();
    if (paged_memory_changed(address)) {
      // On a new engine from this instruction on.
      renew_cpu_due = true;
      stopped_before = address;
      stop_cpu();
      return;
    }
    if (!ports_allowed(static_cast<std::uint32_t>(address))) {
      // #GP before the instruction runs; the library goes on in the handler. (In its code hook
      // the library shows EIP as the linear address.)
      set_reg(UC_X86_REG_EIP, static_cast<std::uint32_t>(address) - code_base());
      protected_interrupt(cpu_exception::GENERAL_PROTECTION, InterruptSource::Exception);
      stopped_before = code_base() + reg(UC_X86_REG_EIP);
      stop_cpu();
      return;
    }
  }
  // What the machine keeps of an instruction it keeps by its physical address.
  const std::optional<std::uint32_t> code =
      protected_checks ? code_address(address) : std::optional{static_cast<std::uint32_t>(address)};
  if (!code) return;
  if (!before_instruction(*code)) {
    stopped_before = address;
    stop_cpu();
    return;
  }
  if (protected_checks) mask_286_call_gate(static_cast<std::uint32_t>(address));
}

// The physical address of code at a linear one, through the guest's pages; code outside the
// emulated memory ends the run.
std::optional<std::uint32_t> Machine::Impl::code_address(std::uint64_t linear) {
  const auto address = physical(static_cast<std::uint32_t>(linear));
  if (address && *address < MEMORY_BYTES) return address;
  char text[80];
  std::snprintf(text, sizeof text, "code at linear address %08llXh, outside the emulated memory ",
                static_cast<unsigned long long>(linear));
  finish(Outcome::Error, text + where());
  return std::nullopt;
}

void Machine::Impl::watched_page_written(std::uint32_t page) {
  const std::uint64_t start = std::uint64_t{page} << Interpreter::PAGE_BITS;
  uc_ctl_remove_cache(uc, start, start + GUEST_PAGE_BYTES);
}

bool Machine::Impl::before_instruction(std::uint32_t address) {
  if (pushed_flags) settle_pushed_flags();
  if (--host_check_countdown == 0) check_host_bounds();
  if (renew_cpu_due || (finished && finished->outcome == Outcome::HostLimit)) return false;
  if (!irq0.open_handlers.empty() && address == irq0.open_handlers.back().return_linear) on_handler_return_point();
  if (address <= last_pc && last_pc - address <= SPIN_MAX_BYTES && config.skip_idle_loops) check_spin(address);
  if (now >= stop_at || (watch_interrupt_flag && interrupt_window_open())) return false;
  // The interpreter knows the processor's instructions itself; the CPU library's are vetted.
  if (library_has_cpu()) {
    const InstructionBytes& decided_on = instruction_bytes[address];
    const InstructionBytes bytes = bytes_at(address);
    // Compared word by word: a call to memcmp here would cost more than the rest of the hook.
    if ((decided_on[0] ^ bytes[0]) | (decided_on[1] ^ bytes[1])) instruction_kinds[address] = InstructionKind::Unknown;
    if (instruction_kinds[address] != InstructionKind::Plain && !vet_instruction(address)) return false;
  }
  last_pc = address;
  ++now;
  ++instructions;
  return true;
}

// An instruction about to run that is not known to be plain: classified on first sight; FLAGS
// pushed are noted for settle_pushed_flags; one the processor lacks ends the run instead.
bool Machine::Impl::vet_instruction(std::uint64_t address) {
  InstructionKind& kind = instruction_kinds[address];
  const std::size_t length = std::min<std::uint64_t>(MAX_INSTRUCTION_BYTES, MEMORY_BYTES - address);
  if (kind == InstructionKind::Unknown) {
    kind = classify_instruction(config.cpu, {memory.get() + address, length});
    instruction_bytes[address] = bytes_at(address);
  }
  if (kind == InstructionKind::PushFlags16 || kind == InstructionKind::PushFlags32) {
    const std::uint8_t bytes = kind == InstructionKind::PushFlags16 ? 2 : 4;
    pushed_flags = PushedFlags{static_cast<std::uint16_t>(reg(UC_X86_REG_SS)),
                               static_cast<std::uint16_t>(reg(UC_X86_REG_SP) - bytes), bytes};
  }
  if (kind != InstructionKind::Missing) return true;
  missing_instruction(static_cast<std::uint32_t>(address));
  return false;
}

void Machine::Impl::missing_instruction(std::uint32_t address) {
  const std::uint32_t cs = reg(UC_X86_REG_CS);
  char text[96];
  std::snprintf(text, sizeof text, " lacks the instruction at %04X:%04X, cycle %llu (bytes", cs,
                static_cast<unsigned>(address - cs * 16), static_cast<unsigned long long>(now));
  std::string message = "the " + to_string(config.cpu) + text;
  const std::size_t length = std::min<std::uint64_t>(4, MEMORY_BYTES - address);
  for (const std::uint8_t b : read_bytes(address, length)) {
    std::snprintf(text, sizeof text, " %02X", b);
    message += text;
  }
  finish(Outcome::MissingInstruction, message + ")");
}

// The instruction before was a PUSHF: the image on the stack becomes the processor's own.
void Machine::Impl::settle_pushed_flags() {
  const PushedFlags pushed = *pushed_flags;
  pushed_flags.reset();
  const std::uint32_t low = linear(pushed.ss, pushed.sp);
  const std::uint32_t high = linear(pushed.ss, static_cast<std::uint16_t>(pushed.sp + 2));
  std::uint32_t flags = peek16(low);
  if (pushed.bytes == 4) flags |= std::uint32_t{peek16(high)} << 16;
  flags = flags_image(config.cpu, flags);
  poke16(low, static_cast<std::uint16_t>(flags));
  if (pushed.bytes == 4) poke16(high, static_cast<std::uint16_t>(flags >> 16));
}

// At the head of a short loop: if nothing but the loop's own compare has changed since the
// last time here, every further iteration is the same, so whole iterations are counted at once
// up to the next event instead of being executed.
void Machine::Impl::check_spin(std::uint64_t head) {
  // The guest's own memory writes count as side effects, whichever CPU made them.
  const std::uint64_t effects = side_effects + cpu->memory_writes;
  if (!spin.valid || spin.head != head || spin.side_effects != effects) {
    // (Field by field: clearing the registers too would cost more than the rest of the hook.)
    spin.valid = true;
    spin.head = head;
    spin.cycle = now;
    spin.side_effects = effects;
    spin.registers_read = false;
    return;
  }
  const SpinRegisters values = spin_registers();
  if (spin.registers_read && spin.registers == values) {
    const Cycle period = now - spin.cycle;
    if (period > 0 && period <= SPIN_MAX_CYCLES && stop_at > now) {
      const Cycle skipped = (stop_at - now) / period * period;
      now += skipped;
      instructions += skipped;
    }
  }
  spin = {
      .valid = true, .head = head, .cycle = now, .side_effects = effects, .registers_read = true, .registers = values};
}

void Machine::Impl::run_interpreter() {
  RunEnd end = RunEnd::Stopped;
  try {
    end = cpu->run();
  } catch (const std::exception& error) {  // from a service the guest called
    finish(Outcome::Error, std::string(error.what()) + " " + where());
    return;
  }
  if (pushed_flags) settle_pushed_flags();
  switch (end) {
    case RunEnd::Stopped: break;
    case RunEnd::Halted:
      halted_flags = cpu->registers.eflags;
      if (!(halted_flags & eflag::IF)) {
        finish(Outcome::Error, "HLT with interrupts disabled " + where());
        break;
      }
      halt = Halt::Instruction;
      break;
    case RunEnd::NotImplemented: {
      // The library translates this one instruction and stops at the next: it never sees
      // bytes the interpreter has not checked.
      const std::uint32_t begin = linear(cpu->registers.sreg[CpuRegisters::CS], cpu->registers.eip);
      run_library(begin, begin + cpu->pending_length());
      break;
    }
    case RunEnd::Missing: missing_instruction(linear(cpu->registers.sreg[CpuRegisters::CS], cpu->registers.eip)); break;
  }
}

// The CPU library from `begin`: one step for the interpreter up to `until`, or the whole slice
// once the guest has left real mode.
void Machine::Impl::run_library(std::uint32_t begin, std::uint64_t until) {
  library_step = !library_only;
  library_step_address = begin;
  if (library_step) registers_to_library();
  library_running = true;
  // No exception is in flight between slices: the machine delivered each one the library raised,
  // and one it raised in translating code it did not run is no fault. (Left in place, the next
  // page fault would come as a double fault.)
  if (library_only) {
    clear_library_exception(uc);
    if (protected_mode()) note_page_directory();
  }
  const uc_err err = guarded_emulation(uc, begin, until);
  // What the library wrote the interpreter has not seen.
  cpu->forget_decoded();
  if (err == LIBRARY_ABORTED) {
    // Its state is lost with it: the machine goes on with a new one only in real mode, where
    // the interpreter holds the registers, and even so the instruction has not run.
    library_running = false;
    library_step = false;
    uc = nullptr;
    open_cpu();
    finish(Outcome::Error, "CPU fault: the CPU library failed on the code " + where());
    return;
  }
  if (err == UC_ERR_INSN_INVALID && library_step) {
    // An encoding the library cannot translate, undefined to the processor as well: nothing of
    // it ran, and the interpreter raises #UD at it.
    library_running = library_step = false;
    on_exception(cpu_exception::INVALID_OPCODE);
    return;
  }
  if (err == UC_ERR_INSN_INVALID && library_only) {
    // The library stops at an undefined instruction instead of raising #UD, with EIP on it.
    if (protected_mode()) {
      clear_library_exception(uc);
      protected_interrupt(cpu_exception::INVALID_OPCODE, InterruptSource::Exception);
    } else {
      on_exception(cpu_exception::INVALID_OPCODE);
    }
  } else if (err != UC_ERR_OK) {
    finish(Outcome::Error, std::string("CPU fault: ") + uc_strerror(err) + " " + where());
  } else {
    if (pushed_flags) settle_pushed_flags();
    // Unicorn leaves EIP holding the linear address when a code hook stops it: CS's base is taken off.
    if (stopped_before) set_reg(UC_X86_REG_EIP, static_cast<std::uint32_t>(*stopped_before - code_base()));
    if (!stop_requested && last_pc != ~std::uint64_t{0} && peek8(static_cast<std::uint32_t>(last_pc)) == OPCODE_HLT) {
      halted_flags = reg(UC_X86_REG_EFLAGS);
      if (!(halted_flags & eflag::IF))
        finish(Outcome::Error, "HLT with interrupts disabled " + where());
      else
        halt = Halt::Instruction;
    }
  }
  constexpr std::uint32_t CR0_PROTECTION_ENABLE = 1;
  if (library_step && (reg(UC_X86_REG_CR0) & CR0_PROTECTION_ENABLE)) {
    // For good, on an engine whose register writes load protected-mode selectors.
    library_only = true;
    library_mode = UC_MODE_32;
    renew_cpu_due = true;
    control_register_written = true;  // the page tables looked at from the first instruction
  }
  library_running = false;
  if (library_step && !library_only) registers_from_library();
  library_step = false;
}

RunResult Machine::Impl::run_until(Cycle until) {
  while (!finished) {
    if (--host_check_countdown == 0) check_host_bounds();
    if (finished) break;
    process_due_events();
    if (finished) break;
    if (now >= time_limit) {
      finish(Outcome::TimeLimit, "emulated time limit reached " + where());
      break;
    }
    if (now >= until) return {Outcome::TimeReached, ""};

    // The BIOS key wait runs with interrupts enabled whatever the caller's flags were, and a HLT
    // is only taken with IF set, which nothing changes while halted. (FLAGS are read only with
    // a request there: reading them costs the CPU library a computation.)
    if (pic.deliverable() && (halt != Halt::None || interrupt_window_open())) {
      deliver_interrupt();
      continue;
    }
    const Cycle next = std::min({next_event(), until, time_limit});
    if (halt != Halt::None) {
      if (next == Pit::NEVER) {
        finish(Outcome::Error, "CPU halted with no interrupt to come " + where());
        break;
      }
      now = next;
      continue;
    }

    stop_at = next;
    watch_interrupt_flag = pic.deliverable().has_value();
    stop_requested = false;
    stopped_before.reset();
    if (renew_cpu_due) {
      renew_cpu_due = false;
      renew_cpu();
      renew_cpu_above = resident_bytes() + RENEW_CPU_GROWTH;
    }
    if (library_only) {
      run_library(static_cast<std::uint32_t>(library_resume_address()), NO_END_ADDRESS);
    } else {
      run_interpreter();
    }
  }
  return *finished;
}

}  // namespace vexo::machine
