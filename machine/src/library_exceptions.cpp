// The CPU library's exception state, found in its saved context: once per process a scratch
// engine takes a #GP with a known error code, and the two fields are where its context before
// and after differ by exactly those values. Where that fails, nothing is read or changed.
#include "library_exceptions.hpp"

#include <array>
#include <cstring>
#include <vector>

namespace vexo::machine {
namespace {

constexpr std::int32_t NO_EXCEPTION = -1;
constexpr std::int32_t GENERAL_PROTECTION = 13;
constexpr std::uint16_t PROBE_SELECTOR = 0x0F0B;  // past a zero GDT's descriptors: #GP(0F08h)
constexpr std::int32_t PROBE_ERROR_CODE = PROBE_SELECTOR & 0xFFFC;
constexpr std::uint32_t PROBE_CODE = 0x1000;

struct Fields {
  std::optional<std::size_t> error_code, in_flight;
};

std::int32_t int_at(const uc_context* context, std::size_t offset) {
  std::int32_t v = 0;
  std::memcpy(&v, reinterpret_cast<const char*>(context) + offset, sizeof v);
  return v;
}

struct Probe {
  uc_context* after = nullptr;
  bool raised = false;
};

void on_probe_interrupt(uc_engine* uc, std::uint32_t number, void* user) {
  auto* probe = static_cast<Probe*>(user);
  probe->raised = number == GENERAL_PROTECTION;
  uc_context_save(uc, probe->after);
  uc_emu_stop(uc);
}

Fields find_fields() {
  Fields fields;
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) return fields;
  alignas(4096) static std::array<std::uint8_t, 0x2000> memory{};
  // mov ax,0F0Bh; mov ds,ax
  constexpr std::uint8_t code[] = {0x66, 0xB8, PROBE_SELECTOR & 0xFF, PROBE_SELECTOR >> 8, 0x8E, 0xD8};
  std::memcpy(memory.data() + PROBE_CODE, code, sizeof code);
  const uc_x86_mmr gdt{0, 0, 0xFFFF, 0};
  uc_context* before = nullptr;
  Probe probe;
  uc_hook hook;
  if (uc_mem_map_ptr(uc, 0, memory.size(), UC_PROT_ALL, memory.data()) == UC_ERR_OK &&
      uc_reg_write(uc, UC_X86_REG_GDTR, &gdt) == UC_ERR_OK && uc_context_alloc(uc, &before) == UC_ERR_OK &&
      uc_context_alloc(uc, &probe.after) == UC_ERR_OK && uc_context_save(uc, before) == UC_ERR_OK &&
      uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_probe_interrupt), &probe, 1, 0) == UC_ERR_OK &&
      uc_emu_start(uc, PROBE_CODE, PROBE_CODE + sizeof code, 0, 0) == UC_ERR_OK && probe.raised) {
    const std::size_t bytes = uc_context_size(uc);
    std::vector<std::size_t> error_codes, in_flights;
    // (The header before the saved state is the same in both: only the state's fields differ.)
    for (std::size_t at = 0; at + 4 <= bytes; at += 4) {
      const std::int32_t was = int_at(before, at), is = int_at(probe.after, at);
      if (was == 0 && is == PROBE_ERROR_CODE) error_codes.push_back(at);
      if (was == NO_EXCEPTION && is == GENERAL_PROTECTION) in_flights.push_back(at);
    }
    if (error_codes.size() == 1) fields.error_code = error_codes.front();
    if (in_flights.size() == 1) fields.in_flight = in_flights.front();
  }
  if (before) uc_context_free(before);
  if (probe.after) uc_context_free(probe.after);
  uc_close(uc);
  return fields;
}

const Fields& fields() {
  static const Fields found = find_fields();
  return found;
}

}  // namespace

std::optional<std::uint16_t> library_error_code(uc_engine* uc) {
  if (!fields().error_code) return std::nullopt;
  uc_context* context = nullptr;
  if (uc_context_alloc(uc, &context) != UC_ERR_OK) return std::nullopt;
  std::optional<std::uint16_t> code;
  if (uc_context_save(uc, context) == UC_ERR_OK)
    code = static_cast<std::uint16_t>(int_at(context, *fields().error_code));
  uc_context_free(context);
  return code;
}

void clear_library_exception(uc_engine* uc) {
  if (!fields().in_flight) return;
  uc_context* context = nullptr;
  if (uc_context_alloc(uc, &context) != UC_ERR_OK) return;
  if (uc_context_save(uc, context) == UC_ERR_OK) {
    std::memcpy(reinterpret_cast<char*>(context) + *fields().in_flight, &NO_EXCEPTION, sizeof NO_EXCEPTION);
    uc_context_restore(uc, context);
  }
  uc_context_free(context);
}

}  // namespace vexo::machine
