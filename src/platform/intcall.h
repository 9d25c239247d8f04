// The one gateway to DOS and BIOS services: a register block passed to a software interrupt.
// Every service call in the program goes through intcall, so the register conventions and
// the segment rules live in one audited place.
#pragma once

#include <stdint.h>

#include "dos_functions.h"
#include "io.h"

enum class Interrupt : uint8_t {
  Video = 0x10,
  Keyboard = 0x16,
  Dos = DOS_INTERRUPT,
};

struct BiosRegs {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  uint16_t ds = 0;     // in: DS for the call; 0 keeps the program's own segment
  uint16_t es = 0;     // out: ES as the service returned it
  uint16_t flags = 0;  // out: FLAGS as the service returned them

  constexpr uint8_t ah() const { return ax >> 8; }
  constexpr uint8_t al() const { return ax & 0xFF; }
  constexpr bool carry() const { return flags & 0x0001; }
  constexpr bool zero() const { return flags & 0x0040; }
};

constexpr uint16_t make_ax(uint8_t ah, uint8_t al) { return static_cast<uint16_t>(ah << 8 | al); }

// Calls interrupt N with AX, BX, CX, DX and DS from regs and ES = DS. DS and ES are restored
// afterwards, since compiled code relies on DS = ES = SS.
template <Interrupt N>
inline void intcall(BiosRegs& regs) {
  uint16_t segment = regs.ds ? regs.ds : program_segment();
  asm volatile(
      "pushw %%es\n\t"
      "pushw %%ds\n\t"
      "movw %%si, %%ds\n\t"
      "int %[vector]\n\t"
      "pushfw\n\t"
      "movw %%es, %%si\n\t"
      "popw %%di\n\t"
      "popw %%ds\n\t"
      "popw %%es"
      : "+a"(regs.ax), "+b"(regs.bx), "+c"(regs.cx), "+d"(regs.dx), "+S"(segment), "=D"(regs.flags)
      : [vector] "i"(static_cast<uint8_t>(N))
      : "cc", "memory");
  regs.es = segment;
}
