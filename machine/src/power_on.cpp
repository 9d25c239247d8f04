// Power-on: the memory, the ROM and its vectors, the BIOS data, the program loaded with its
// PSP, the registers as DOS leaves them, the devices on their ports and the CPU's hooks.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "machine_impl.hpp"

namespace vexo::machine {
namespace {

constexpr std::uint8_t BIOS_ROM[] = {
#include "bios_rom.inc"
};

// The equipment word (0040:0010) as the BIOS reports it through interrupt 11h.
namespace equipment {
constexpr std::uint16_t DISKETTE_DRIVES = 0x0001;     // bit 0: diskette drives present
constexpr std::uint16_t ONE_DISKETTE_DRIVE = 0x0000;  // bits 7-6: drives minus one
constexpr std::uint16_t VIDEO_80X25_COLOUR = 0x0020;  // bits 5-4: initial video mode
constexpr std::uint16_t VIDEO_80X25_MONO = 0x0030;
}  // namespace equipment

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

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

// A C++ exception must not unwind through the CPU library's C frames: a hook that fails (the
// guest asked for something the machine cannot give) stops the run with the reason instead.
template <typename Body>
auto guarded(void* user, Body body) {
  auto* impl = static_cast<Machine::Impl*>(user);
  try {
    return body(*impl);
  } catch (const std::exception& error) {
    impl->finish(Outcome::Error, std::string(error.what()) + " " + impl->where());
    return decltype(body(*impl))();
  }
}

void hook_code(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
  guarded(user, [&](Machine::Impl& impl) { impl.on_code(address); });
}

void hook_interrupt(uc_engine*, std::uint32_t number, void* user) {
  guarded(user, [&](Machine::Impl& impl) { impl.on_interrupt(number); });
}

std::uint32_t hook_in(uc_engine*, std::uint32_t port, int size, void* user) {
  return guarded(user, [&](Machine::Impl& impl) { return impl.port_in(static_cast<std::uint16_t>(port), size); });
}

void hook_out(uc_engine*, std::uint32_t port, int size, std::uint32_t value, void* user) {
  guarded(user, [&](Machine::Impl& impl) { impl.port_out(static_cast<std::uint16_t>(port), size, value); });
}

void hook_write(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void* user) {
  ++static_cast<Machine::Impl*>(user)->side_effects;
}

}  // namespace

Machine::Impl::Impl(Config cfg, std::span<const std::uint8_t> program)
    : config(std::move(cfg)),
      pit(config.cycles_per_clock),
      host_bounds(config.wall_limit_seconds, config.max_resident_bytes) {
  if (config.cycles_per_clock == 0) throw std::invalid_argument("cycles_per_clock must be at least 1");
  if (config.time_of_day_ticks >= TICKS_PER_DAY) throw std::invalid_argument("time_of_day_ticks must be below 1800B0h");
  if (config.rom && program.size() != ROM_BYTES)
    throw LoadError("a ROM image is " + std::to_string(ROM_BYTES) + " bytes, not " + std::to_string(program.size()));
  const ProgramImage image = config.rom ? ProgramImage{} : load_program_image(program, config.psp_segment);
  allocate_memory();
  open_cpu();
  renew_cpu_above = resident_bytes() + RENEW_CPU_GROWTH;
  connect_ports();
  if (config.rom) {
    reset_into_rom(program);
  } else {
    install_rom();
    fill_bios_data();
    load_program(image);
  }
  schedule_inputs();
}

// The processor as it comes out of reset, at F000:FFF0 in the ROM, and the interrupt
// controller not yet programmed, so that it passes no request on.
void Machine::Impl::reset_into_rom(std::span<const std::uint8_t> image) {
  poke(linear(ROM_SEGMENT, 0), image);
  for (int id :
       {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP,
        UC_X86_REG_ESP, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS, UC_X86_REG_FS, UC_X86_REG_GS})
    set_reg(id, 0);
  set_reg(UC_X86_REG_CS, ROM_SEGMENT);
  set_reg(UC_X86_REG_IP, RESET_IP);
  set_reg(UC_X86_REG_EFLAGS, eflag::RESERVED_ONE);
  constexpr std::uint8_t ALL_LINES = 0xFF;
  ports.write(static_cast<std::uint16_t>(Port::PicData), ALL_LINES, 0);
}

// The emulated memory, the decisions kept about its instructions, and room for the logs of a
// whole run.
void Machine::Impl::allocate_memory() {
  instruction_kinds = zeroed_array<InstructionKind>(MEMORY_BYTES);  // all Unknown
  instruction_bytes = zeroed_array<InstructionBytes>(MEMORY_BYTES);
  memory.reset(static_cast<std::uint8_t*>(std::aligned_alloc(GUEST_PAGE_BYTES, MEMORY_BYTES + GUEST_PAGE_BYTES)));
  if (!memory) throw std::bad_alloc();
  std::memset(memory.get(), 0, MEMORY_BYTES + GUEST_PAGE_BYTES);
  cpu.emplace(memory.get(), static_cast<std::uint32_t>(MEMORY_BYTES), *this, config.cpu);
  cpu->set_a20(config.cpu != Cpu::I8086);  // an 8086 has twenty address lines
  if (!config.keep_logs) return;
  port_log.reserve(std::min(config.max_port_accesses, std::size_t{1} << 23));
  irq0.log.reserve(std::size_t{1} << 22);
}

// The ROM at F000:0000 and the vector table pointing into it.
void Machine::Impl::install_rom() {
  for (std::uint32_t v = 0; v < 256; ++v) {
    poke16(v * 4, rom::UNUSED_VECTOR);
    poke16(v * 4 + 2, ROM_SEGMENT);
  }
  for (const RomVector& r : ROM_VECTORS) poke16(r.vector * 4u, r.entry);
  poke(linear(ROM_SEGMENT, 0), BIOS_ROM);
}

// The BIOS data area as the BIOS leaves it at boot, and the video mode set.
void Machine::Impl::fill_bios_data() {
  const bool mono = config.adapter == Adapter::Hercules;
  set_bda16(bda::EQUIPMENT, equipment::DISKETTE_DRIVES | equipment::ONE_DISKETTE_DRIVE |
                                (mono ? equipment::VIDEO_80X25_MONO : equipment::VIDEO_80X25_COLOUR));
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
}

// The program and its PSP in memory, and the registers as DOS starts it.
void Machine::Impl::load_program(const ProgramImage& image) {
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
  set_reg(UC_X86_REG_EFLAGS, eflag::RESERVED_ONE | eflag::IF);
}

// What Config puts on the time line: the time limit, the keys and the extra IRQ0 requests.
void Machine::Impl::schedule_inputs() {
  time_limit = config.time_limit_clocks * config.cycles_per_clock;
  for (const ScriptedKey& key : config.keys) {
    if (key.clock == 0)
      put_key_in_buffer(key.key_word);
    else
      keys.scripted.emplace_back(key.clock * config.cycles_per_clock, key.key_word);
  }
  std::stable_sort(keys.scripted.begin(), keys.scripted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const ExtraIrq0& extra : config.extra_irq0) irq0.extra_by_handler.emplace(extra.after_irq0, extra.delay);
  irq0.extra_due.insert(config.extra_irq0_at.begin(), config.extra_irq0_at.end());
}

HighMemory::HighMemory() {
  void* reserved = mmap(nullptr, BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved != MAP_FAILED) bytes_ = static_cast<std::uint8_t*>(reserved);
}

HighMemory::~HighMemory() {
  if (bytes_) munmap(bytes_, BYTES);
}

// The CPU on the machine's memory, with the hooks through which the machine sees it run.
void Machine::Impl::open_cpu() {
  check(uc_open(UC_ARCH_X86, library_mode, &uc), "uc_open");
  check(uc_mem_map_ptr(uc, 0, MEMORY_BYTES, UC_PROT_ALL, memory.get()), "uc_mem_map_ptr");
  if (library_mode == UC_MODE_32) map_paged_memory();
  uc_hook hook;
  check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(hook_code), this, 1, 0), "code hook");
  check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(hook_interrupt), this, 1, 0), "int hook");
  check(uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hook_write), this, 1, 0), "write hook");
  check(uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(hook_in), this, 1, 0, UC_X86_INS_IN), "in hook");
  check(uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(hook_out), this, 1, 0, UC_X86_INS_OUT),
        "out hook");
}

// A new CPU in the old one's state, without the translations the old one piled up. (Dropping
// them with the library's flush touches its whole translation buffer, a gigabyte.)
void Machine::Impl::renew_cpu() {
  uc_context* context = nullptr;
  check(uc_context_alloc(uc, &context), "uc_context_alloc");
  const uc_err saved = uc_context_save(uc, context);
  if (library_mode == UC_MODE_32) paged_runs = paged_memory().value_or(std::vector<PagedRun>{});
  uc_close(uc);
  uc = nullptr;
  open_cpu();
  if (saved == UC_ERR_OK) check(uc_context_restore(uc, context), "uc_context_restore");
  uc_context_free(context);
  check(saved, "uc_context_save");
}

Machine::Impl::~Impl() {
  if (uc) uc_close(uc);
}

}  // namespace vexo::machine
