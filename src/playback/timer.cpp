// Taking the system timer over for the player and giving it back.
#include "player.h"

#include "../platform/bios.h"
#include "../platform/dos.h"
#include "../platform/io.h"
#include "../run/program_state.h"
#include "recording.h"
#include "recording_layout.h"

uint8_t player_speaker_base;

namespace {

constexpr uint8_t TIMER_VECTOR = 0x08;
constexpr uint8_t TIMER_DIVISOR = VEXO_TIMER_DIVISOR;  // about 12,429 ticks a second
static_assert(VEXO_TIMER_DIVISOR < 256, "the divisor is written as one byte, the high byte 0");
constexpr uint8_t STANDARD_DIVISOR = 0;  // 65,536: about 18.2 ticks a second

// The 8253's control word: which channel, how its count is written, which mode, and binary
// rather than BCD counting.
constexpr uint8_t TIMER0_SELECT = 0b00 << 6;
constexpr uint8_t WRITE_LOW_THEN_HIGH = 0b11 << 4;
constexpr uint8_t MODE_SQUARE_WAVE = 0b011 << 1;
constexpr uint8_t COUNT_BINARY = 0;
constexpr uint8_t CHANNEL0_SQUARE_WAVE = TIMER0_SELECT | WRITE_LOW_THEN_HIGH | MODE_SQUARE_WAVE | COUNT_BINARY;
static_assert(CHANNEL0_SQUARE_WAVE == 0x36);

constexpr uint8_t SPEAKER_GATE_AND_DATA = SYSTEM_CONTROL_SPEAKER_GATE | SYSTEM_CONTROL_SPEAKER_DATA;
constexpr uint8_t IRQ0_TIMER = PIC_IRQ0_TIMER;
constexpr uint8_t IRQ1_KEYBOARD = PIC_IRQ1_KEYBOARD;

void set_channel0_divisor(uint8_t low_byte) {
  out8(Port::TimerControl, CHANNEL0_SQUARE_WAVE);
  out8(Port::TimerChannel0, low_byte);
  out8(Port::TimerChannel0, 0);
}

constexpr uint32_t SAMPLES_PER_BYTE = 8;
constexpr uint32_t BIOS_TICK_CLOCKS = 65536;  // the standard divisor

// The BIOS ticks that passed while the player held the timer. Every fast tick played one
// sample, so the samples of the play list count them; the few that only acknowledged add
// far less than a BIOS tick. Rounded once, at the end, so the result is off by less than one.
uint32_t bios_ticks_while_held() {
  uint32_t samples = 0;
  for (const uint16_t* entry = play_list; entry != play_list_end; ++entry)
    samples += SAMPLES_PER_BYTE * reinterpret_cast<const RecordingBlock*>(static_cast<uintptr_t>(*entry))->length;
  return (samples * TIMER_DIVISOR + BIOS_TICK_CLOCKS / 2) / BIOS_TICK_CLOCKS;
}

}  // namespace

void take_over_timer() {
  player_speaker_base = in8(Port::SystemControl) & ~SPEAKER_GATE_AND_DATA;
  out8(Port::SystemControl, player_speaker_base);

  // A fast timer would starve the BIOS's motor-off countdown: let the motors stop first.
  while (bios_diskette_motor_running()) {
  }

  program_state.saved_timer_vector = dos_get_vector(TIMER_VECTOR);

  disable_interrupts();
  out8(Port::PicMask, in8(Port::PicMask) | IRQ0_TIMER | IRQ1_KEYBOARD);
  dos_set_vector(TIMER_VECTOR, {program_segment(), near_offset(on_timer_tick)});
  set_channel0_divisor(TIMER_DIVISOR);
}

void release_timer() {
  disable_interrupts();
  out8(Port::PicMask, in8(Port::PicMask) | IRQ0_TIMER);
  set_channel0_divisor(STANDARD_DIVISOR);
  dos_set_vector(TIMER_VECTOR, program_state.saved_timer_vector);
  // The BIOS handler did not count while the player held the timer: bring DOS's time of day
  // up to date before that handler runs again.
  bios_advance_time_of_day(bios_ticks_while_held());
  out8(Port::PicMask, in8(Port::PicMask) & ~(IRQ0_TIMER | IRQ1_KEYBOARD));
  enable_interrupts();
}
