// DOS services through interrupt 21h, each a register block for the one gateway.
#include "dos.h"

#include "dos_functions.h"
#include "intcall.h"

namespace {

enum class DosFunction : uint8_t {
  DisplayChar = DOS_DISPLAY_CHAR,
  DisplayString = DOS_DISPLAY_STRING,
  SetVector = DOS_SET_VECTOR,
  GetVector = DOS_GET_VECTOR,
  Open = DOS_OPEN,
  Close = DOS_CLOSE,
  Read = DOS_READ,
  Exit = DOS_EXIT,
};

constexpr uint8_t ACCESS_READ_ONLY = 0;

BiosRegs dos_call(DosFunction function, uint8_t al, BiosRegs regs = {}) {
  regs.ax = make_ax(static_cast<uint8_t>(function), al);
  intcall<Interrupt::Dos>(regs);
  return regs;
}

}  // namespace

void dos_display_char(char c) { dos_call(DosFunction::DisplayChar, 0, {.dx = static_cast<uint8_t>(c)}); }

void dos_display_string(const char* text) { dos_call(DosFunction::DisplayString, 0, {.dx = near_offset(text)}); }

bool dos_open_read(const char* name, uint16_t& handle) {
  BiosRegs regs = dos_call(DosFunction::Open, ACCESS_READ_ONLY, {.dx = near_offset(name)});
  handle = regs.ax;
  return !regs.carry();
}

bool dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t& bytes_read) {
  BiosRegs regs = dos_call(DosFunction::Read, 0, {.bx = handle, .cx = count, .dx = near_offset(buffer)});
  bytes_read = regs.ax;
  return !regs.carry();
}

bool dos_close(uint16_t handle) { return !dos_call(DosFunction::Close, 0, {.bx = handle}).carry(); }

FarPointer dos_get_vector(uint8_t vector) {
  BiosRegs regs = dos_call(DosFunction::GetVector, vector);
  return {regs.es, regs.bx};
}

void dos_set_vector(uint8_t vector, FarPointer handler) {
  dos_call(DosFunction::SetVector, vector, {.dx = handler.offset, .ds = handler.segment});
}

void dos_exit(uint8_t return_code) {
  dos_call(DosFunction::Exit, return_code);
  __builtin_unreachable();
}
