// Software interrupts: the services the host answers, and a vector the program has taken over.
#include <cstdio>

#include "library_exceptions.hpp"
#include "machine_impl.hpp"

namespace vexo::machine {

// `int n` instructions (and CPU exceptions) arrive here instead of going through the vector
// table: DOS and BIOS services are answered by the host; a vector the program has pointed at
// its own code is followed as the CPU would.
void Machine::Impl::on_interrupt(std::uint32_t number) {
  ++side_effects;
  if (protected_mode()) {
    restore_call_gate();
    const auto vector = static_cast<std::uint8_t>(number);
    if (const unsigned length = software_interrupt(vector)) {
      protected_interrupt(vector, InterruptSource::Software, 0, 0, length);
    } else {
      constexpr std::uint8_t PAGE_FAULT = 14;
      if (vector == PAGE_FAULT) undo_directory_accessed_bit();
      protected_interrupt(vector, InterruptSource::Exception, library_error_code(uc).value_or(0));
      clear_library_exception(uc);
    }
    return;
  }
  const auto cs = static_cast<std::uint16_t>(reg(UC_X86_REG_CS));
  switch (config.rom ? -1 : static_cast<int>(number)) {
    case vector::VIDEO_SERVICE: video_call(); return;
    case vector::KEYBOARD_SERVICE: keyboard_call(); return;
    case vector::DOS_SERVICE: dos.call(); return;
    case vector::TERMINATE_SERVICE:
      exit_code = 0;
      finish(Outcome::Exited, "");
      return;
    case rom::STORE_KEY_CALL:
      if (cs == ROM_SEGMENT) {
        store_key_from_controller();
        return;
      }
      break;
    default: break;
  }
  if (number < 256 && follow_vector(static_cast<std::uint8_t>(number), static_cast<std::uint16_t>(reg(UC_X86_REG_IP))))
    return;
  char text[64];
  std::snprintf(text, sizeof text, "unsupported interrupt %02Xh ", number);
  finish(Outcome::Error, text + where());
}

// Through the vector table to a handler the program has installed: false while the vector is
// still the ROM's default, which has none to offer.
bool Machine::Impl::follow_vector(std::uint8_t vector, std::uint16_t return_ip) {
  const auto vector_segment = peek16(vector * 4u + 2);
  const auto vector_offset = peek16(vector * 4u);
  if (!config.rom && vector_segment == ROM_SEGMENT && vector_offset == rom::UNUSED_VECTOR) return false;
  push_interrupt_frame(static_cast<std::uint16_t>(reg(UC_X86_REG_CS)), return_ip, vector);
  last_pc = ~std::uint64_t{0};
  stop_cpu();  // continue at the new CS:IP
  return true;
}

namespace {
// The exceptions' names, by vector, for a run that ends on one.
constexpr const char* EXCEPTION_NAMES[] = {"divide error",
                                           "single-step trap",
                                           "",
                                           "breakpoint",
                                           "overflow",
                                           "bound range exceeded",
                                           "invalid opcode",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "stack segment limit",
                                           "general protection"};
}  // namespace

// An exception the interpreter raised: to the program's handler, or the end of the run (an
// undefined instruction ends it as one the processor lacks).
void Machine::Impl::on_exception(std::uint8_t vector) {
  ++side_effects;
  if (follow_vector(vector, static_cast<std::uint16_t>(reg(UC_X86_REG_IP)))) return;
  if (vector == cpu_exception::INVALID_OPCODE) {
    missing_instruction(linear(reg(UC_X86_REG_CS), reg(UC_X86_REG_IP)));
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "CPU fault: %s (interrupt %02Xh) ",
                vector < std::size(EXCEPTION_NAMES) ? EXCEPTION_NAMES[vector] : "exception", vector);
  finish(Outcome::Error, text + where());
}

}  // namespace vexo::machine
