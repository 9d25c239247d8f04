// Interrupts and exceptions in protected mode, which the CPU library hands to its hook instead
// of taking them itself: through the IDT's interrupt and trap gates, on the handler's own stack
// from the TSS when the handler is more privileged, as a 386 takes them.

#include <cstring>

#include "machine_impl.hpp"

namespace vexo::machine {
namespace {

constexpr std::uint32_t CR0_PROTECTION_ENABLE = 0x1;
constexpr std::uint32_t CR0_PAGING = 0x80000000;
constexpr std::uint32_t PAGE_PRESENT = 0x1;
constexpr std::uint32_t FLAGS_RF = 0x10000, FLAGS_VM = 0x20000;
constexpr std::uint8_t DOUBLE_FAULT = 8, NOT_PRESENT = 11;
constexpr std::uint16_t EXTERNAL = 1, IN_THE_IDT = 2;  // error code bits
constexpr std::uint8_t OPCODE_INT = 0xCD, OPCODE_INT3 = 0xCC, OPCODE_INTO = 0xCE;

// Vectors whose exceptions push an error code.
bool has_error_code(std::uint8_t vector) {
  return vector == DOUBLE_FAULT || (vector >= 10 && vector <= 14) || vector == 17;
}

}  // namespace

bool Machine::Impl::protected_mode() const { return library_only && (reg(UC_X86_REG_CR0) & CR0_PROTECTION_ENABLE); }

bool Machine::Impl::virtual_8086() const { return protected_mode() && (reg(UC_X86_REG_EFLAGS) & FLAGS_VM); }

// A linear address to the physical one, through the page tables when paging is on; nullopt
// where no page is present.
std::optional<std::uint32_t> Machine::Impl::physical(std::uint32_t linear) const {
  if (!(reg(UC_X86_REG_CR0) & CR0_PAGING)) return linear;
  const std::uint32_t directory = reg(UC_X86_REG_CR3) & ~0xFFFu;
  const std::uint32_t entry = peek32(directory + (linear >> 22) * 4);
  if (!(entry & PAGE_PRESENT)) return std::nullopt;
  const std::uint32_t page = peek32((entry & ~0xFFFu) + (linear >> 12 & 0x3FF) * 4);
  if (!(page & PAGE_PRESENT)) return std::nullopt;
  return (page & ~0xFFFu) | (linear & 0xFFF);
}

std::uint32_t Machine::Impl::peek32(std::uint32_t address) const {
  return peek16(address) | std::uint32_t{peek16(address + 2)} << 16;
}

// Bytes at a linear address, byte by byte through the pages.
bool Machine::Impl::read_linear(std::uint32_t linear, std::span<std::uint8_t> bytes) const {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto address = physical(linear + static_cast<std::uint32_t>(i));
    if (!address || *address >= MEMORY_BYTES) return false;
    bytes[i] = peek8(*address);
  }
  return true;
}

bool Machine::Impl::write_linear(std::uint32_t linear, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) {
    const auto address = physical(linear + static_cast<std::uint32_t>(i));
    if (!address || *address >= MEMORY_BYTES) return false;
    poke8(*address, static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return true;
}

// The CPU library walks the guest's page tables only to check a page's presence and rights:
// then it takes the linear address for the physical one, and it fails an access at a linear
// address where it was given no memory before it looks at the pages. So it is given memory at
// every linear address: above the emulated memory a page the tables map is given the memory of
// its physical page, the rest the high memory of its own address.
// Linear pages inside the emulated memory it takes as their own physical pages: nullopt where
// the page tables map one elsewhere.
std::optional<std::vector<PagedRun>> Machine::Impl::paged_memory() const {
  std::vector<PagedRun> runs;
  if (!(reg(UC_X86_REG_CR0) & CR0_PAGING)) return runs;
  const std::uint32_t directory = reg(UC_X86_REG_CR3) & ~0xFFFu;
  for (std::uint32_t table = 0; table < 1024; ++table) {
    const std::uint32_t entry = peek32(directory + table * 4);
    if (!(entry & PAGE_PRESENT)) continue;
    for (std::uint32_t page = 0; page < 1024; ++page) {
      const std::uint32_t linear = table << 22 | page << 12;
      const std::uint32_t frame = peek32((entry & ~0xFFFu) + page * 4);
      if (!(frame & PAGE_PRESENT)) continue;
      const std::uint32_t physical = frame & ~0xFFFu;
      if (linear < MEMORY_BYTES) {
        if (physical != linear) return std::nullopt;
        continue;
      }
      const bool low = physical < MEMORY_BYTES;
      if (!runs.empty() && runs.back().linear + runs.back().bytes == linear &&
          runs.back().physical + runs.back().bytes == physical && (runs.back().physical < MEMORY_BYTES) == low)
        runs.back().bytes += GUEST_PAGE_BYTES;
      else
        runs.push_back({linear, physical, GUEST_PAGE_BYTES});
    }
  }
  return runs;
}

// In a new engine, before it runs: the paged memory, and the high memory everywhere else above
// the emulated memory.
void Machine::Impl::map_paged_memory() {
  if (!high_memory) high_memory.emplace();
  std::uint8_t* const high = high_memory->bytes();
  if (!high) return;  // then an access above the emulated memory fails
  auto host = [&](std::uint64_t physical) {
    return physical < MEMORY_BYTES ? memory.get() + physical : high + (physical - MEMORY_BYTES);
  };
  std::uint64_t at = MEMORY_BYTES;
  auto fill_to = [&](std::uint64_t end) {
    if (end > at) uc_mem_map_ptr(uc, at, end - at, UC_PROT_ALL, host(at));
  };
  for (const PagedRun& run : paged_runs) {
    fill_to(run.linear);
    uc_mem_map_ptr(uc, run.linear, run.bytes, UC_PROT_ALL, host(run.physical));
    at = std::uint64_t{run.linear} + run.bytes;
  }
  fill_to(std::uint64_t{1} << 32);
}

// After a write to a control register (a load of CR3 is how a 386 takes changed page tables),
// whether the paged memory has changed, which a new engine then maps.
bool Machine::Impl::paged_memory_changed(std::uint64_t linear) {
  const bool look = control_register_written;
  std::uint8_t code[2] = {};
  constexpr std::uint8_t OPCODE_TWO_BYTE = 0x0F, OPCODE_MOV_TO_CR = 0x22;
  control_register_written = read_linear(static_cast<std::uint32_t>(linear), code) && code[0] == OPCODE_TWO_BYTE &&
                             code[1] == OPCODE_MOV_TO_CR;
  if (!look) return false;
  const auto runs = paged_memory();
  if (!runs) {
    finish(Outcome::Error, "paging that maps the first megabyte elsewhere, which this machine does not " + where());
    return true;
  }
  return *runs != paged_runs;
}

// The CPU library sets a page directory entry's accessed bit as it walks through it, before it
// looks at the page table entry, so that a page fault leaves it set; a 386 sets it only for an
// access that goes through. The directory is noted as each slice begins, and a bit the fault
// set is cleared again. (An access through the same entry that went through earlier in the
// slice set the bit as well; it is cleared with it.)
void Machine::Impl::note_page_directory() {
  directory_at_slice.reset();
  if (!(reg(UC_X86_REG_CR0) & CR0_PAGING)) return;
  const std::uint32_t directory = reg(UC_X86_REG_CR3) & ~0xFFFu;
  if (directory + GUEST_PAGE_BYTES > MEMORY_BYTES) return;
  directory_at_slice.emplace();
  std::memcpy(directory_at_slice->data(), memory.get() + directory, GUEST_PAGE_BYTES);
}

void Machine::Impl::undo_directory_accessed_bit() {
  constexpr std::uint32_t ACCESSED = 0x20;
  if (!directory_at_slice) return;
  const std::uint32_t table = reg(UC_X86_REG_CR2) >> 22;
  const std::uint32_t address = (reg(UC_X86_REG_CR3) & ~0xFFFu) + table * 4;
  const std::uint32_t entry = peek32(address);
  if ((entry & ACCESSED) && !((*directory_at_slice)[table] & ACCESSED)) {
    const std::uint32_t cleared = entry & ~ACCESSED;
    poke16(address, static_cast<std::uint16_t>(cleared));
  }
}

// The descriptor a selector names in the GDT or the LDT; nullopt past the table's limit.
std::optional<SegmentDescriptor> Machine::Impl::descriptor(std::uint16_t selector) const {
  uc_x86_mmr table{};
  uc_reg_read(uc, (selector & 4) ? UC_X86_REG_LDTR : UC_X86_REG_GDTR, &table);
  const std::uint32_t index = selector & ~7u;
  if (index + 7 > table.limit) return std::nullopt;
  std::uint8_t bytes[8];
  if (!read_linear(static_cast<std::uint32_t>(table.base) + index, bytes)) return std::nullopt;
  SegmentDescriptor d{};
  for (int i = 0; i < 4; ++i) {
    d.low |= std::uint32_t{bytes[i]} << (8 * i);
    d.high |= std::uint32_t{bytes[4 + i]} << (8 * i);
  }
  return d;
}

// Where code at CS:EIP is: CS's base from its descriptor in protected mode, CS * 16 otherwise.
std::uint32_t Machine::Impl::code_base() const {
  const auto cs = static_cast<std::uint16_t>(reg(UC_X86_REG_CS));
  if (!protected_mode() || virtual_8086()) return cs * 16u;
  const auto d = descriptor(cs);
  return d ? d->base() : 0;
}

// Where the CPU library goes on at CS:EIP: its 16-bit engine takes the address as CS * 16 + EIP
// whatever the mode, its 32-bit one as EIP.
std::uint64_t Machine::Impl::library_resume_address() const {
  const std::uint64_t eip = reg(UC_X86_REG_EIP);
  return library_mode == UC_MODE_16 ? std::uint64_t{reg(UC_X86_REG_CS)} * 16 + eip : eip;
}

// The length of the INT n, INT3 or INTO the library stopped for, told from an exception (0) by
// the bytes before the return address.
unsigned Machine::Impl::software_interrupt(std::uint8_t vector) const {
  const std::uint32_t eip = reg(UC_X86_REG_EIP);
  const std::uint32_t at = code_base() + eip;
  std::uint8_t before[2] = {};
  if (eip < 2 || !read_linear(at - 2, before)) return 0;
  if (before[0] == OPCODE_INT && before[1] == vector) return 2;
  return (before[1] == OPCODE_INT3 && vector == 3) || (before[1] == OPCODE_INTO && vector == 4) ? 1 : 0;
}

// A port instruction at `linear`, run with CPL above IOPL: false when the TSS's I/O permission
// bitmap does not let it through, as the library does not check.
bool Machine::Impl::ports_allowed(std::uint32_t linear) const {
  std::uint8_t code[4] = {};
  if (!read_linear(linear, code)) return true;
  std::size_t at = 0;
  bool operand_size = false;
  while (at < 3 && (code[at] == 0x66 || code[at] == 0x67 || code[at] == 0xF2 || code[at] == 0xF3 || code[at] == 0x26 ||
                    code[at] == 0x2E || code[at] == 0x36 || code[at] == 0x3E || code[at] == 0x64 || code[at] == 0x65))
    operand_size |= code[at++] == 0x66;
  const std::uint8_t op = code[at];
  const bool immediate = op >= 0xE4 && op <= 0xE7;
  if (!immediate && !(op >= 0xEC && op <= 0xEF) && !(op >= 0x6C && op <= 0x6F)) return true;
  const std::uint32_t eflags = reg(UC_X86_REG_EFLAGS);
  const bool v86 = eflags & FLAGS_VM;  // where the bitmap is looked at whatever IOPL is
  if (!v86 && (reg(UC_X86_REG_SS) & 3) <= (eflags & eflag::IOPL) >> 12) return true;
  std::uint8_t immediate_port[1] = {};
  if (immediate && !read_linear(linear + static_cast<std::uint32_t>(at) + 1, immediate_port)) return true;
  const std::uint32_t port = immediate ? immediate_port[0] : reg(UC_X86_REG_DX);
  const auto cs = v86 ? std::nullopt : descriptor(static_cast<std::uint16_t>(reg(UC_X86_REG_CS)));
  const bool wide = cs ? cs->big() != operand_size : operand_size;
  const unsigned size = (op & 1) == 0 ? 1 : wide ? 4 : 2;
  uc_x86_mmr tr{};
  uc_reg_read(uc, UC_X86_REG_TR, &tr);
  const auto tss = descriptor(tr.selector);
  if (!tss || (tss->type() & 0x9) != 0x9 || tr.limit < 103) return false;
  std::uint8_t base_bytes[2] = {};
  if (!read_linear(static_cast<std::uint32_t>(tr.base) + 0x66, base_bytes)) return false;
  const std::uint32_t offset = (base_bytes[0] | base_bytes[1] << 8) + (port >> 3);
  std::uint8_t bits[2] = {};
  if (offset + 1 > tr.limit || !read_linear(static_cast<std::uint32_t>(tr.base) + offset, bits)) return false;
  const unsigned map = bits[0] | bits[1] << 8;
  return ((map >> (port & 7)) & ((1u << size) - 1)) == 0;
}

// A far CALL through a 286 call gate: the library takes the gate's target offset with the high
// word a 386 ignores in such a gate. The word is cleared in the GDT or LDT while the call runs
// and put back at the next instruction (restore_call_gate).
void Machine::Impl::mask_286_call_gate(std::uint32_t linear) {
  std::uint8_t code[8] = {};
  if (!read_linear(linear, code)) return;
  std::size_t at = 0;
  bool operand_size = false;
  while (at < 2 && (code[at] == 0x66 || code[at] == 0x67)) operand_size |= code[at++] == 0x66;
  constexpr std::uint8_t OPCODE_CALL_FAR = 0x9A;
  if (code[at] != OPCODE_CALL_FAR || virtual_8086()) return;
  const auto cs = descriptor(static_cast<std::uint16_t>(reg(UC_X86_REG_CS)));
  const std::size_t offset_bytes = cs && cs->big() != operand_size ? 4 : 2;
  if (at + 1 + offset_bytes + 2 > sizeof code) return;
  const auto selector = static_cast<std::uint16_t>(code[at + 1 + offset_bytes] | code[at + 2 + offset_bytes] << 8);
  const auto gate = descriptor(selector);
  constexpr unsigned CALL_GATE_286 = 0x4;
  if (!gate || !gate->system() || gate->type() != CALL_GATE_286 || (gate->high >> 16) == 0) return;
  uc_x86_mmr table{};
  uc_reg_read(uc, (selector & 4) ? UC_X86_REG_LDTR : UC_X86_REG_GDTR, &table);
  const std::uint32_t high_word = static_cast<std::uint32_t>(table.base) + (selector & ~7u) + 6;
  if (write_linear(high_word, 0, 2)) patched_gate = {high_word, static_cast<std::uint16_t>(gate->high >> 16)};
}

void Machine::Impl::restore_call_gate() {
  if (!patched_gate) return;
  write_linear(patched_gate->first, patched_gate->second, 2);
  patched_gate.reset();
}

// Through the IDT, the library left to go on at the handler. A fault in getting there raises #GP, #NP or #SS in its
// turn (a double fault when that fails too; a third ends the run as the shutdown it is).
void Machine::Impl::protected_interrupt(std::uint8_t vector, InterruptSource source, std::uint16_t error_code,
                                        int depth, unsigned instruction_length) {
  auto fail = [&](std::uint8_t next, std::uint16_t code) {
    // A fault in an INT instruction returns to it.
    if (instruction_length) set_reg(UC_X86_REG_EIP, reg(UC_X86_REG_EIP) - instruction_length);
    if (depth >= 2) {
      finish(Outcome::Error, "triple fault in protected mode " + where());
      return;
    }
    protected_interrupt(depth == 1 ? DOUBLE_FAULT : next, InterruptSource::Exception,
                        depth == 1 ? 0 : code | (source == InterruptSource::External ? EXTERNAL : 0), depth + 1);
  };
  const std::uint16_t gate_code = static_cast<std::uint16_t>(vector * 8 + IN_THE_IDT);
  uc_x86_mmr idt{};
  uc_reg_read(uc, UC_X86_REG_IDTR, &idt);
  std::uint8_t gate_bytes[8];
  if (vector * 8u + 7 > idt.limit || !read_linear(static_cast<std::uint32_t>(idt.base) + vector * 8u, gate_bytes))
    return fail(cpu_exception::GENERAL_PROTECTION, gate_code);
  const SegmentDescriptor gate{
      std::uint32_t{gate_bytes[0]} | gate_bytes[1] << 8 | gate_bytes[2] << 16 | std::uint32_t{gate_bytes[3]} << 24,
      std::uint32_t{gate_bytes[4]} | gate_bytes[5] << 8 | gate_bytes[6] << 16 | std::uint32_t{gate_bytes[7]} << 24};
  const bool from_v86 = virtual_8086();
  const unsigned cpl = from_v86 ? 3 : reg(UC_X86_REG_SS) & 3;
  const unsigned gate_type = gate.type();
  const bool gate_32 = gate_type == 0xE || gate_type == 0xF;
  if (!gate.system() || !(gate_type == 0x6 || gate_type == 0x7 || gate_32)) {
    if (gate_type == 0x5) {
      finish(Outcome::Error, "a task gate in the IDT, which this machine does not switch tasks through " + where());
      return;
    }
    return fail(cpu_exception::GENERAL_PROTECTION, gate_code);
  }
  if (source == InterruptSource::Software && gate.dpl() < cpl)
    return fail(cpu_exception::GENERAL_PROTECTION, gate_code);
  if (!gate.present()) return fail(NOT_PRESENT, gate_code);

  const auto selector = static_cast<std::uint16_t>(gate.low >> 16);
  const std::uint32_t offset = (gate.low & 0xFFFF) | (gate_32 ? gate.high & 0xFFFF0000 : 0);
  const auto target_entry = descriptor(selector);
  if ((selector & ~3u) == 0 || !target_entry) return fail(cpu_exception::GENERAL_PROTECTION, selector & ~3u);
  const SegmentDescriptor& target = *target_entry;
  if (!target.code() || target.dpl() > cpl) return fail(cpu_exception::GENERAL_PROTECTION, selector & ~3u);
  if (!target.present()) return fail(NOT_PRESENT, selector & ~3u);
  const unsigned new_cpl = target.conforming() ? cpl : target.dpl();
  // From virtual-8086 mode only to ring 0.
  if (from_v86 && new_cpl != 0) return fail(cpu_exception::GENERAL_PROTECTION, selector & ~3u);

  const auto old_ss = static_cast<std::uint16_t>(reg(UC_X86_REG_SS));
  const std::uint32_t old_esp = reg(UC_X86_REG_ESP);
  const std::uint32_t eflags = reg(UC_X86_REG_EFLAGS);
  const auto old_cs = static_cast<std::uint16_t>(reg(UC_X86_REG_CS));
  const std::uint32_t old_eip = reg(UC_X86_REG_EIP);
  std::uint16_t ss = old_ss;
  std::uint32_t esp = old_esp;
  if (new_cpl < cpl) {
    // The inner stack from the TSS, 32-bit or 16-bit as the TSS is.
    if (new_cpl != 0) {
      finish(Outcome::Error,
             "an interrupt into ring " + std::to_string(new_cpl) + ", which this machine does not take " + where());
      return;
    }
    uc_x86_mmr tr{};
    uc_reg_read(uc, UC_X86_REG_TR, &tr);
    const auto tss = static_cast<std::uint32_t>(tr.base);
    const auto tss_entry = descriptor(tr.selector);
    const bool tss_32 = tss_entry && (tss_entry->type() & 0x8);
    std::uint8_t stack[8] = {};
    if (!read_linear(tss + (tss_32 ? 4 : 2), {stack, tss_32 ? 8u : 4u}))
      return fail(cpu_exception::GENERAL_PROTECTION, tr.selector & ~3u);
    esp = tss_32 ? std::uint32_t{stack[0]} | stack[1] << 8 | stack[2] << 16 | std::uint32_t{stack[3]} << 24
                 : std::uint32_t{stack[0]} | stack[1] << 8;
    ss = static_cast<std::uint16_t>(tss_32 ? stack[4] | stack[5] << 8 : stack[2] | stack[3] << 8);
  }
  const auto stack_entry = descriptor(ss);
  if ((ss & ~3u) == 0 || !stack_entry) return fail(cpu_exception::STACK_LIMIT, ss & ~3u);
  const SegmentDescriptor& stack = *stack_entry;
  const int size = gate_32 ? 4 : 2;
  const std::uint32_t sp_mask = stack.big() ? 0xFFFFFFFF : 0xFFFF;
  auto push = [&](std::uint32_t value) {
    esp = (esp & ~sp_mask) | ((esp - static_cast<std::uint32_t>(size)) & sp_mask);
    return write_linear(stack.base() + (esp & sp_mask), value, size);
  };
  bool pushed = true;
  // From virtual-8086 mode the data segments go on the handler's stack first.
  static constexpr std::array<int, 4> V86_SEGMENTS{UC_X86_REG_GS, UC_X86_REG_FS, UC_X86_REG_DS, UC_X86_REG_ES};
  if (from_v86)
    for (const int id : V86_SEGMENTS) pushed = pushed && push(reg(id));
  if (new_cpl < cpl) pushed = pushed && push(old_ss) && push(old_esp);
  pushed = pushed && push(eflags) && push(old_cs) && push(old_eip);
  if (source == InterruptSource::Exception && has_error_code(vector)) pushed = pushed && push(error_code);
  if (!pushed) return fail(cpu_exception::STACK_LIMIT, 0);

  // (Out of virtual-8086 mode before any selector is loaded, which it would load as a segment.)
  if (from_v86) set_reg(UC_X86_REG_EFLAGS, eflags & ~FLAGS_VM);
  if (new_cpl < cpl) {
    // The library loads a selector only at the privilege it runs at, which comes from SS: a
    // load of SS outside protected mode takes it to ring 0 first.
    const std::uint32_t cr0 = reg(UC_X86_REG_CR0);
    set_reg(UC_X86_REG_CR0, cr0 & ~CR0_PROTECTION_ENABLE);
    set_reg(UC_X86_REG_SS, 0);
    set_reg(UC_X86_REG_CR0, cr0);
    for (int id : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS}) {
      // Data segments the new privilege may not hold are cleared, as on the way back; those of
      // virtual-8086 mode all are.
      if (from_v86) {
        set_reg(id, 0);
        continue;
      }
      const auto loaded = static_cast<std::uint16_t>(reg(id));
      const auto entry = descriptor(loaded);
      if (entry && (loaded & ~3u) != 0) {
        if (entry->dpl() < new_cpl && !entry->conforming()) set_reg(id, 0);
      }
    }
  }
  set_reg(UC_X86_REG_SS, static_cast<std::uint16_t>((ss & ~3u) | new_cpl));
  set_reg(UC_X86_REG_ESP, esp);
  set_reg(UC_X86_REG_CS, static_cast<std::uint16_t>((selector & ~3u) | new_cpl));
  set_reg(UC_X86_REG_EIP, offset);
  std::uint32_t cleared = eflag::TF | eflag::NT | FLAGS_RF | FLAGS_VM;
  if (gate_type == 0x6 || gate_type == 0xE) cleared |= eflag::IF;
  set_reg(UC_X86_REG_EFLAGS, eflags & ~cleared);
  last_pc = ~std::uint64_t{0};
}

}  // namespace vexo::machine
