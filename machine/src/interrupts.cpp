// Software interrupts: the services the host answers, and a vector the program has taken over.
#include <cstdio>

#include "machine_impl.hpp"

namespace vexo::machine {

// `int n` instructions (and CPU exceptions) arrive here instead of going through the vector
// table: DOS and BIOS services are answered by the host; a vector the program has pointed at
// its own code is followed as the CPU would.
void Machine::Impl::on_interrupt(std::uint32_t number) {
  ++side_effects;
  const auto cs = static_cast<std::uint16_t>(reg(UC_X86_REG_CS));
  switch (number) {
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
  const auto vector_segment = peek16(number * 4 + 2);
  const auto vector_offset = peek16(number * 4);
  if (number < 256 && !(vector_segment == ROM_SEGMENT && vector_offset == rom::UNUSED_VECTOR)) {
    push_interrupt_frame(cs, static_cast<std::uint16_t>(reg(UC_X86_REG_IP)), static_cast<std::uint8_t>(number));
    last_pc = ~std::uint64_t{0};
    stop_cpu();  // continue at the new CS:IP
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "unsupported interrupt %02Xh ", number);
  finish(Outcome::Error, text + where());
}

}  // namespace vexo::machine
