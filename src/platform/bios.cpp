// BIOS video and keyboard services, and the BIOS data byte the program reads.
#include "bios.h"

#include "intcall.h"
#include "io.h"

namespace {

enum class VideoFunction : uint8_t { SetMode = 0x00, GetMode = 0x0F };
enum class KeyboardFunction : uint8_t { ReadKey = 0x00, KeyStatus = 0x01 };

constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
constexpr uint16_t DISKETTE_MOTOR_STATUS = 0x003F;
constexpr uint8_t DISKETTE_MOTORS = 0x0F;
constexpr uint16_t DAY_TICKS = 0x006C;  // 32 bits
constexpr uint16_t DAY_ROLLOVER = 0x0070;
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

template <Interrupt N, typename Function>
BiosRegs bios_call(Function function, uint8_t al = 0) {
  BiosRegs regs{.ax = make_ax(static_cast<uint8_t>(function), al)};
  intcall<N>(regs);
  return regs;
}

}  // namespace

uint8_t bios_get_video_mode() { return bios_call<Interrupt::Video>(VideoFunction::GetMode).al(); }

void bios_set_video_mode(uint8_t mode) { bios_call<Interrupt::Video>(VideoFunction::SetMode, mode); }

bool bios_key_waiting() { return !bios_call<Interrupt::Keyboard>(KeyboardFunction::KeyStatus).zero(); }

uint8_t bios_read_key() { return bios_call<Interrupt::Keyboard>(KeyboardFunction::ReadKey).al(); }

bool bios_diskette_motor_running() {
  return far_read<uint8_t>(BIOS_DATA_SEGMENT, DISKETTE_MOTOR_STATUS) & DISKETTE_MOTORS;
}

void bios_advance_time_of_day(uint32_t ticks) {
  uint32_t count = far_read<uint32_t>(BIOS_DATA_SEGMENT, DAY_TICKS) + ticks;
  if (count >= TICKS_PER_DAY) {
    count -= TICKS_PER_DAY;
    far_write<uint8_t>(BIOS_DATA_SEGMENT, DAY_ROLLOVER, 1);
  }
  far_write(BIOS_DATA_SEGMENT, DAY_TICKS, count);
}
