// Port, interrupt-flag and far-memory accessors. Compiled code keeps DS = ES = SS = CS, so
// other segments are reached through GS here (FS belongs to the speaker player while it runs)
// or through ES saved and restored around a string instruction.
#pragma once

#include <stdint.h>

#include "pc_ports.h"

enum class Port : uint16_t {
  PicCommand = PORT_PIC_COMMAND,
  PicMask = PORT_PIC_MASK,
  TimerChannel0 = PORT_TIMER_CHANNEL0,
  TimerControl = PORT_TIMER_CONTROL,
  SystemControl = PORT_SYSTEM_CONTROL,
  HgcCrtc = PORT_HGC_CRTC,  // word writes: index in the low byte (3B4h), value in the high (3B5h)
  HgcModeControl = PORT_HGC_MODE_CONTROL,
  HgcConfiguration = PORT_HGC_CONFIGURATION,
};

inline uint8_t in8(Port port) {
  uint8_t value;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(static_cast<uint16_t>(port)));
  return value;
}

inline void out8(Port port, uint8_t value) {
  asm volatile("outb %0, %w1" : : "a"(value), "Nd"(static_cast<uint16_t>(port)));
}

inline void out16(Port port, uint16_t value) {
  asm volatile("outw %0, %w1" : : "a"(value), "Nd"(static_cast<uint16_t>(port)));
}

// The segment of the program's code, data and stack.
inline uint16_t program_segment() {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

// The offset of a near object or function in that segment.
template <typename T>
inline uint16_t near_offset(T* pointer) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

inline void disable_interrupts() { asm volatile("cli" ::: "memory"); }
inline void enable_interrupts() { asm volatile("sti" ::: "memory"); }

// A byte, word or dword at segment:offset, read afresh every call (the BIOS changes such
// data behind us).
template <typename T>
inline T far_read(uint16_t segment, uint16_t offset) {
  T value;
  asm volatile(
      "movw %w1, %%gs\n\t"
      "mov %%gs:(%k2), %0"
      : "=q"(value)
      : "r"(segment), "r"(static_cast<uint32_t>(offset))
      : "memory");
  return value;
}

template <typename T>
inline void far_write(uint16_t segment, uint16_t offset, T value) {
  asm volatile(
      "movw %w0, %%gs\n\t"
      "mov %2, %%gs:(%k1)"
      :
      : "r"(segment), "r"(static_cast<uint32_t>(offset)), "q"(value)
      : "memory");
}

// Copies count bytes from the near segment to segment:0 onward.
inline void far_copy_bytes(uint16_t segment, const void* source, uint16_t count) {
  asm volatile(
      "pushw %%es\n\t"
      "movw %w2, %%es\n\t"
      "xorl %%edi, %%edi\n\t"
      "rep movsb\n\t"
      "popw %%es"
      : "+S"(source), "+c"(count)
      : "r"(segment)
      : "edi", "memory");
}

// Stores count copies of a word at segment:0 onward.
inline void far_fill_words(uint16_t segment, uint16_t word, uint16_t count) {
  asm volatile(
      "pushw %%es\n\t"
      "movw %w2, %%es\n\t"
      "xorl %%edi, %%edi\n\t"
      "rep stosw\n\t"
      "popw %%es"
      : "+c"(count)
      : "a"(word), "r"(segment)
      : "edi", "memory");
}
