// Power-on state, the run loop between events, and the Machine API over them.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "machine_impl.hpp"

namespace vexo::machine {
namespace {

constexpr std::uint8_t BIOS_ROM[] = {
#include "bios_rom.inc"
};

// Where the ROM answers each vector it serves; every other vector points at an IRET.
struct RomVector {
  std::uint8_t vector;
  std::uint16_t entry;
};
constexpr RomVector ROM_VECTORS[] = {
    {vector::TIMER_IRQ, rom::TIMER_IRQ},
    {vector::KEYBOARD_IRQ, rom::KEYBOARD_IRQ},
    {vector::VIDEO_SERVICE, rom::VIDEO_SERVICE},
    {vector::KEYBOARD_SERVICE, rom::KEYBOARD_SERVICE},
    {vector::TERMINATE_SERVICE, rom::TERMINATE_SERVICE},
    {vector::DOS_SERVICE, rom::DOS_SERVICE},
};

constexpr std::uint64_t MEMORY_BYTES = 0x110000;  // 1 MiB and the 64 KiB a segment reaches past it
constexpr std::uint64_t SPIN_MAX_BYTES = 64;     // backward jumps this short may close an idle loop
constexpr std::uint64_t SPIN_MAX_CYCLES = 64;
constexpr std::uint8_t OPCODE_STI = 0xFB;
constexpr std::uint8_t OPCODE_HLT = 0xF4;
constexpr std::size_t MAX_INSTRUCTION_BYTES = 15;

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

void hook_code(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
  static_cast<Machine::Impl*>(user)->on_code(address);
}

void hook_interrupt(uc_engine*, std::uint32_t number, void* user) {
  static_cast<Machine::Impl*>(user)->on_interrupt(number);
}

std::uint32_t hook_in(uc_engine*, std::uint32_t port, int size, void* user) {
  return static_cast<Machine::Impl*>(user)->port_in(static_cast<std::uint16_t>(port), size);
}

void hook_out(uc_engine*, std::uint32_t port, int size, std::uint32_t value, void* user) {
  static_cast<Machine::Impl*>(user)->port_out(static_cast<std::uint16_t>(port), size, value);
}

void hook_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* user) {
  auto* impl = static_cast<Machine::Impl*>(user);
  ++impl->side_effects;
  impl->forget_instructions(address, static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LoadError("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string to_string(Outcome outcome) {
  switch (outcome) {
    case Outcome::TimeReached: return "time reached";
    case Outcome::Exited: return "exited";
    case Outcome::KeyNeverComes: return "waiting for a key that never comes";
    case Outcome::TimeLimit: return "time limit";
    case Outcome::MissingInstruction: return "an instruction the processor lacks";
    case Outcome::Error: return "error";
  }
  return "unknown";
}

Machine::Impl::Impl(Config cfg, std::span<const std::uint8_t> program)
    : config(std::move(cfg)), pit(config.cycles_per_clock) {
  if (config.cycles_per_clock == 0) throw std::invalid_argument("cycles_per_clock must be at least 1");
  if (config.time_of_day_ticks >= TICKS_PER_DAY) throw std::invalid_argument("time_of_day_ticks must be below 1800B0h");
  const ProgramImage image = load_program_image(program, config.psp_segment);
  instruction_kinds.assign(MEMORY_BYTES, InstructionKind::Unknown);
  check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), "uc_open");
  check(uc_mem_map(uc, 0, MEMORY_BYTES, UC_PROT_ALL), "uc_mem_map");
  connect_ports();

  for (std::uint32_t v = 0; v < 256; ++v) {
    poke16(v * 4, rom::UNUSED_VECTOR);
    poke16(v * 4 + 2, ROM_SEGMENT);
  }
  for (const RomVector& r : ROM_VECTORS) poke16(r.vector * 4u, r.entry);
  poke(linear(ROM_SEGMENT, 0), BIOS_ROM);

  const bool mono = config.adapter == Adapter::Hercules;
  set_bda16(bda::EQUIPMENT, mono ? 0x0031 : 0x0021);  // one diskette drive, video 80x25 mono / colour
  set_bda16(bda::MEMORY_KB, 640);
  set_bda8(bda::MOTOR_STATUS, config.diskette_motors);
  set_bda8(bda::MOTOR_TIMEOUT, config.diskette_motor_ticks);
  set_bda16(bda::TICKS, static_cast<std::uint16_t>(config.time_of_day_ticks));
  set_bda16(bda::TICKS + 2, static_cast<std::uint16_t>(config.time_of_day_ticks >> 16));
  set_bda16(bda::KEY_HEAD, bda::KEY_RING_START);
  set_bda16(bda::KEY_TAIL, bda::KEY_RING_START);
  set_bda16(bda::KEY_BUFFER_START, bda::KEY_RING_START);
  set_bda16(bda::KEY_BUFFER_END, bda::KEY_RING_END);
  set_mode(config.video_mode.value_or(mono ? MONO_TEXT_MODE : CGA_TEXT_MODE));

  // PSP: int 20h at 0, the top of the program's memory at 2, an empty command tail.
  const std::uint32_t psp = linear(image.psp_segment, 0);
  poke16(psp, 0x20CD);
  poke16(psp + 2, image.memory_top_segment);
  poke8(psp + 0x81, 0x0D);
  poke(linear(image.load_segment, 0), image.bytes);
  if (image.format == ProgramFormat::Com) poke16(linear(image.ss, image.sp), 0x0000);  // RET goes to int 20h

  for (int id : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI,
                 UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_FS, UC_X86_REG_GS})
    set_reg(id, 0);
  set_reg(UC_X86_REG_DS, image.psp_segment);
  set_reg(UC_X86_REG_ES, image.psp_segment);
  set_reg(UC_X86_REG_SS, image.ss);
  set_reg(UC_X86_REG_SP, image.sp);
  set_reg(UC_X86_REG_CS, image.cs);
  set_reg(UC_X86_REG_IP, image.ip);
  set_reg(UC_X86_REG_EFLAGS, 0x0002 | FLAG_INTERRUPT);

  port61 = config.port61_initial;
  speaker.initial_high = port61 & 0x02;
  time_limit = config.time_limit_clocks * config.cycles_per_clock;
  for (const ScriptedKey& key : config.keys) {
    if (key.clock == 0)
      put_key_in_buffer(key.key_word);
    else
      scripted_keys.emplace_back(key.clock * config.cycles_per_clock, key.key_word);
  }
  std::stable_sort(scripted_keys.begin(), scripted_keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const ExtraIrq0& extra : config.extra_irq0) extra_irq0_by_handler.emplace(extra.after_irq0, extra.delay);
  extra_irq0_due.insert(config.extra_irq0_at.begin(), config.extra_irq0_at.end());

  uc_hook hook;
  check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(hook_code), this, 1, 0), "code hook");
  check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(hook_interrupt), this, 1, 0), "int hook");
  check(uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hook_write), this, 1, 0), "write hook");
  check(uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(hook_in), this, 1, 0, UC_X86_INS_IN), "in hook");
  check(uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(hook_out), this, 1, 0, UC_X86_INS_OUT),
        "out hook");
}

Machine::Impl::~Impl() {
  if (uc) uc_close(uc);
}

// ---------------------------------------------------------------- registers and memory

std::uint32_t Machine::Impl::reg(int id) const {
  std::uint64_t value = 0;
  uc_reg_read(uc, id, &value);
  return static_cast<std::uint32_t>(value);
}

void Machine::Impl::set_reg(int id, std::uint32_t value) {
  std::uint64_t v = value;
  uc_reg_write(uc, id, &v);
}

void Machine::Impl::set_flag(std::uint32_t flag, bool on) {
  const std::uint32_t flags = reg(UC_X86_REG_EFLAGS);
  set_reg(UC_X86_REG_EFLAGS, on ? flags | flag : flags & ~flag);
}

std::uint8_t Machine::Impl::peek8(std::uint32_t address) const {
  std::uint8_t value = 0;
  uc_mem_read(uc, address, &value, 1);
  return value;
}

std::uint16_t Machine::Impl::peek16(std::uint32_t address) const {
  return static_cast<std::uint16_t>(peek8(address) | peek8(address + 1) << 8);
}

std::vector<std::uint8_t> Machine::Impl::read_bytes(std::uint32_t address, std::size_t size) const {
  std::vector<std::uint8_t> bytes(size);
  if (uc_mem_read(uc, address, bytes.data(), size) != UC_ERR_OK)
    throw std::out_of_range("memory read outside the emulated memory");
  return bytes;
}

void Machine::Impl::poke8(std::uint32_t address, std::uint8_t value) { poke(address, {&value, 1}); }

void Machine::Impl::poke16(std::uint32_t address, std::uint16_t value) {
  const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  poke(address, bytes);
}

void Machine::Impl::poke(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  uc_mem_write(uc, address, bytes.data(), bytes.size());
  ++side_effects;
  forget_instructions(address, bytes.size());
}

std::string Machine::Impl::where() const {
  char text[64];
  std::snprintf(text, sizeof text, "at %04X:%04X, cycle %llu", reg(UC_X86_REG_CS), reg(UC_X86_REG_IP),
                static_cast<unsigned long long>(now));
  return text;
}

// ---------------------------------------------------------------- run control

void Machine::Impl::finish(Outcome outcome, std::string message) {
  if (!finished) finished = RunResult{outcome, std::move(message)};
  stop_cpu();
}

void Machine::Impl::stop_cpu() {
  stop_requested = true;
  uc_emu_stop(uc);
}

Cycle Machine::Impl::next_event() const {
  Cycle next = pit.next_irq0();
  if (next_scripted_key < scripted_keys.size()) next = std::min(next, scripted_keys[next_scripted_key].first);
  if (auto_key_at) next = std::min(next, *auto_key_at);
  if (!extra_irq0_due.empty()) next = std::min(next, *extra_irq0_due.begin());
  if (!callbacks.empty()) next = std::min(next, callbacks.begin()->first);
  return next;
}

void Machine::Impl::process_due_events() {
  if (pit.advance_to(now)) {
    pic.raise(0);
    irq0_from_timer = true;
  }
  while (!extra_irq0_due.empty() && *extra_irq0_due.begin() <= now) {
    extra_irq0_due.erase(extra_irq0_due.begin());
    pic.raise(0);
    irq0_from_extra = true;
  }
  auto type_key = [this](std::uint16_t key_word) {
    if (keyboard.type(key_word)) pic.raise(1);
  };
  while (next_scripted_key < scripted_keys.size() && scripted_keys[next_scripted_key].first <= now)
    type_key(scripted_keys[next_scripted_key++].second);
  if (auto_key_at && *auto_key_at <= now) {
    auto_key_at.reset();
    type_key(KEY_SPACE);
  }
  while (!callbacks.empty() && callbacks.begin()->first <= now) {
    auto callback = std::move(callbacks.begin()->second);
    callbacks.erase(callbacks.begin());
    callback(*owner);
  }
}

// Interrupts are taken with IF set, except right after STI, which holds them off for one more
// instruction.
bool Machine::Impl::interrupt_window_open() {
  if (!(reg(UC_X86_REG_EFLAGS) & FLAG_INTERRUPT)) return false;
  return last_pc == ~std::uint64_t{0} || peek8(static_cast<std::uint32_t>(last_pc)) != OPCODE_STI;
}

void Machine::Impl::push_interrupt_frame(std::uint16_t return_cs, std::uint16_t return_ip, std::uint8_t vector) {
  const auto ss = static_cast<std::uint16_t>(reg(UC_X86_REG_SS));
  const auto sp = static_cast<std::uint16_t>(reg(UC_X86_REG_SP) - 6);
  const std::uint32_t flags = reg(UC_X86_REG_EFLAGS);
  const std::uint16_t frame[] = {return_ip, return_cs, static_cast<std::uint16_t>(flags_image(config.cpu, flags))};
  for (std::uint16_t i = 0; i < 3; ++i) poke16(linear(ss, static_cast<std::uint16_t>(sp + 2 * i)), frame[i]);
  std::uint8_t vector_entry[4];
  uc_mem_read(uc, vector * 4u, vector_entry, sizeof vector_entry);
  const std::array<int, 4> ids{UC_X86_REG_SP, UC_X86_REG_EFLAGS, UC_X86_REG_CS, UC_X86_REG_IP};
  std::array<std::uint64_t, 4> values{sp, flags & ~(FLAG_INTERRUPT | FLAG_TRAP),
                                      std::uint64_t(vector_entry[2] | vector_entry[3] << 8),
                                      std::uint64_t(vector_entry[0] | vector_entry[1] << 8)};
  std::array<void*, 4> pointers{&values[0], &values[1], &values[2], &values[3]};
  uc_reg_write_batch(uc, const_cast<int*>(ids.data()), pointers.data(), 4);
}

void Machine::Impl::deliver_interrupt() {
  const bool timer = pic.deliverable() == 0;
  const std::uint8_t vector = pic.acknowledge();
  const auto cs = static_cast<std::uint16_t>(reg(UC_X86_REG_CS));
  const auto ip = static_cast<std::uint16_t>(reg(UC_X86_REG_IP));
  const auto sp = static_cast<std::uint16_t>(reg(UC_X86_REG_SP));
  const auto ss = static_cast<std::uint16_t>(reg(UC_X86_REG_SS));
  push_interrupt_frame(cs, ip, vector);
  halt = Halt::None;
  last_pc = ~std::uint64_t{0};
  if (timer) {
    irq0_log.push_back({now, 0, false, irq0_from_extra && !irq0_from_timer, false});
    irq0_from_extra = irq0_from_timer = false;
    open_handlers.push_back({irq0_log.size() - 1, linear(cs, ip), ss, sp, instructions});
  }
}

void Machine::Impl::on_handler_return_point() {
  const OpenHandler& open = open_handlers.back();
  if (reg(UC_X86_REG_SS) != open.return_ss || reg(UC_X86_REG_SP) != open.return_sp) return;
  Irq0Delivery& record = irq0_log[open.record];
  record.handler_instructions = instructions - open.instructions_at_entry;
  record.returned = true;
  const auto [first, last] = extra_irq0_by_handler.equal_range(open.record);
  for (auto it = first; it != last; ++it) {
    extra_irq0_due.insert(now + it->second);
    stop_at = std::min(stop_at, now + it->second);
  }
  open_handlers.pop_back();
}

void Machine::Impl::on_code(std::uint64_t address) {
  if (pushed_flags) settle_pushed_flags();
  if (!open_handlers.empty() && address == open_handlers.back().return_linear) on_handler_return_point();
  if (address <= last_pc && last_pc - address <= SPIN_MAX_BYTES && config.skip_idle_loops) check_spin(address);
  if (now >= stop_at || (watch_interrupt_flag && interrupt_window_open())) {
    stopped_before = address;
    stop_cpu();
    return;
  }
  if (instruction_kinds[address] != InstructionKind::Plain && !vet_instruction(address)) {
    stopped_before = address;
    return;
  }
  last_pc = address;
  ++now;
  ++instructions;
}

// An instruction about to run that is not known to be plain: classified on first sight; FLAGS
// pushed are noted for settle_pushed_flags; one the processor lacks ends the run instead.
bool Machine::Impl::vet_instruction(std::uint64_t address) {
  InstructionKind& kind = instruction_kinds[address];
  const std::size_t length = std::min<std::uint64_t>(MAX_INSTRUCTION_BYTES, MEMORY_BYTES - address);
  if (kind == InstructionKind::Unknown) kind = classify_instruction(config.cpu, read_bytes(static_cast<std::uint32_t>(address), length));
  if (kind == InstructionKind::PushFlags16 || kind == InstructionKind::PushFlags32) {
    const std::uint8_t bytes = kind == InstructionKind::PushFlags16 ? 2 : 4;
    pushed_flags = PushedFlags{static_cast<std::uint16_t>(reg(UC_X86_REG_SS)),
                               static_cast<std::uint16_t>(reg(UC_X86_REG_SP) - bytes), bytes};
  }
  if (kind != InstructionKind::Missing) return true;

  const std::uint32_t cs = reg(UC_X86_REG_CS);
  char text[96];
  std::snprintf(text, sizeof text, " lacks the instruction at %04X:%04X, cycle %llu (bytes", cs,
                static_cast<unsigned>(address - cs * 16), static_cast<unsigned long long>(now));
  std::string message = "the " + to_string(config.cpu) + text;
  for (const std::uint8_t b : read_bytes(static_cast<std::uint32_t>(address), std::min<std::size_t>(length, 4))) {
    std::snprintf(text, sizeof text, " %02X", b);
    message += text;
  }
  finish(Outcome::MissingInstruction, message + ")");
  return false;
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

void Machine::Impl::forget_instructions(std::uint64_t address, std::size_t size) {
  const std::uint64_t first = address >= MAX_INSTRUCTION_BYTES ? address - (MAX_INSTRUCTION_BYTES - 1) : 0;
  const std::uint64_t end = std::min<std::uint64_t>(address + size, instruction_kinds.size());
  if (first < end)
    std::fill(instruction_kinds.begin() + static_cast<std::ptrdiff_t>(first), instruction_kinds.begin() + static_cast<std::ptrdiff_t>(end),
              InstructionKind::Unknown);
}

// At the head of a short loop: if nothing but the loop's own compare has changed since the
// last time here, every further iteration is the same, so whole iterations are counted at once
// up to the next event instead of being executed.
void Machine::Impl::check_spin(std::uint64_t head) {
  SpinRegisters values{};
  std::array<void*, SPIN_REGISTERS.size()> pointers{};
  for (std::size_t i = 0; i < values.size(); ++i) pointers[i] = &values[i];
  uc_reg_read_batch(uc, const_cast<int*>(SPIN_REGISTERS.data()), pointers.data(), static_cast<int>(values.size()));
  if (spin.valid && spin.head == head && spin.side_effects == side_effects && spin.registers == values) {
    const Cycle period = now - spin.cycle;
    if (period > 0 && period <= SPIN_MAX_CYCLES && stop_at > now) {
      const Cycle skipped = (stop_at - now) / period * period;
      now += skipped;
      instructions += skipped;
    }
  }
  spin = {true, head, now, side_effects, values};
}

RunResult Machine::Impl::run_until(Cycle until) {
  while (!finished) {
    process_due_events();
    if (finished) break;
    if (now >= time_limit) {
      finish(Outcome::TimeLimit, "emulated time limit reached " + where());
      break;
    }
    if (now >= until) return {Outcome::TimeReached, ""};

    // The BIOS key wait runs with interrupts enabled whatever the caller's flags were.
    const bool window = halt == Halt::KeyWait || interrupt_window_open();
    if (pic.deliverable() && window) {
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
    const std::uint32_t begin = linear(static_cast<std::uint16_t>(reg(UC_X86_REG_CS)),
                                       static_cast<std::uint16_t>(reg(UC_X86_REG_IP)));
    const uc_err err = uc_emu_start(uc, begin, 0, 0, 0);
    if (err != UC_ERR_OK) {
      finish(Outcome::Error, std::string("CPU fault: ") + uc_strerror(err) + " " + where());
      break;
    }
    if (pushed_flags) settle_pushed_flags();
    // Unicorn leaves EIP holding the linear address when a code hook stops it.
    if (stopped_before) set_reg(UC_X86_REG_EIP, static_cast<std::uint32_t>(*stopped_before - reg(UC_X86_REG_CS) * 16u));
    if (!stop_requested && last_pc != ~std::uint64_t{0} && peek8(static_cast<std::uint32_t>(last_pc)) == OPCODE_HLT) {
      if (!(reg(UC_X86_REG_EFLAGS) & FLAG_INTERRUPT)) {
        finish(Outcome::Error, "HLT with interrupts disabled " + where());
        break;
      }
      halt = Halt::Instruction;
    }
  }
  return *finished;
}

// ---------------------------------------------------------------- Machine

Machine::Machine(Config config, std::span<const std::uint8_t> program)
    : impl_(std::make_unique<Impl>(std::move(config), program)) {
  impl_->owner = this;
}

Machine::Machine(Config config, const std::filesystem::path& program)
    : Machine(std::move(config), std::span<const std::uint8_t>(read_file(program))) {}

Machine::~Machine() = default;

RunResult Machine::run_until(Cycle until) { return impl_->run_until(until); }
RunResult Machine::run() { return impl_->run_until(Pit::NEVER); }
void Machine::at(Cycle at, std::function<void(Machine&)> callback) { impl_->callbacks.emplace(at, std::move(callback)); }

void Machine::fail_next(DosCall call, std::uint16_t error_code, unsigned skip) {
  impl_->injected.push_back({call, skip, error_code});
}

void Machine::set_video_mode(std::uint8_t mode) { impl_->set_bda8(bda::VIDEO_MODE, mode); }

const Config& Machine::config() const { return impl_->config; }
Cycle Machine::now() const { return impl_->now; }
std::uint64_t Machine::instructions() const { return impl_->instructions; }
std::uint64_t Machine::cycles_per_second() const { return TIMER_HZ * impl_->config.cycles_per_clock; }
double Machine::seconds(Cycle cycle) const { return double(cycle) / double(cycles_per_second()); }
Cycle Machine::cycle_at_clock(std::uint64_t clock) const { return clock * impl_->config.cycles_per_clock; }
Cycle Machine::cycle_at_seconds(double s) const {
  return static_cast<Cycle>(std::llround(s * double(cycles_per_second())));
}

const std::string& Machine::console() const { return impl_->console; }
std::optional<std::uint8_t> Machine::exit_code() const { return impl_->exit_code; }
const std::vector<PortAccess>& Machine::port_log() const { return impl_->port_log; }
const SpeakerLine& Machine::speaker_line() const { return impl_->speaker; }
const std::vector<Irq0Delivery>& Machine::irq0_log() const { return impl_->irq0_log; }

std::uint8_t Machine::read_byte(std::uint16_t segment, std::uint16_t offset) const {
  return impl_->peek8(linear(segment, offset));
}
std::uint16_t Machine::read_word(std::uint16_t segment, std::uint16_t offset) const {
  return impl_->peek16(linear(segment, offset));
}
std::vector<std::uint8_t> Machine::read_memory(std::uint32_t address, std::size_t size) const {
  return impl_->read_bytes(address, size);
}
std::uint8_t Machine::video_mode() const { return impl_->bda8(bda::VIDEO_MODE); }
std::uint8_t Machine::pic_mask() const { return impl_->pic.mask(); }
std::uint8_t Machine::pic_requests() const { return impl_->pic.requests(); }
std::uint8_t Machine::pic_in_service() const { return impl_->pic.in_service(); }
std::uint32_t Machine::pit_divisor() const { return impl_->pit.divisor(0); }
std::uint8_t Machine::port61() const { return impl_->port61; }
RgbImage Machine::screen() const { return impl_->screen(); }
std::string Machine::text_screen() const { return impl_->text_screen(); }

}  // namespace vexo::machine
