// The 8253/8254 programmable interval timer: channel 0 behind IRQ0, channel 2 behind the speaker.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "port_bus.hpp"
#include "vexo/machine/time.hpp"

namespace vexo::machine {

// 8253/8254 channels 0 and 2. Channel 0 raises IRQ0 once per period (its output's rising edge
// at every reload), from power-on at divisor 65,536. Writing a control word stops the channel
// until its count is complete, and the count then starts at once; a count written without a
// control word takes effect at the next reload. Channel 2 keeps its programming only: its
// output is taken as high (see the speaker line).
class Pit {
 public:
  explicit Pit(std::uint64_t cycles_per_clock) : cycles_per_clock_(cycles_per_clock) {
    channels_[0].next_reload = period(channels_[0]);
  }

  // Maps its counter and control ports; changed runs after every write, which may give
  // channel 0 a new period.
  void attach(PortBus& bus, std::function<void()> changed);

  // Cycle of the next IRQ0 edge; NEVER while channel 0 waits for its count.
  Cycle next_irq0() const { return channels_[0].running ? channels_[0].next_reload : NEVER; }
  // Moves channel 0 to `now`; returns whether at least one IRQ0 edge happened on the way.
  bool advance_to(Cycle now);

  std::uint32_t divisor(int channel) const { return channels_[index(channel)].divisor; }

  static constexpr Cycle NEVER = ~Cycle{0};

 private:
  enum class Access : std::uint8_t { Latch, Low, High, LowHigh };

  // A control word written to 43h. Bits 7-6 select the channel (1 is the memory refresh timer,
  // 3 the 8254's read-back command, neither modelled), bits 5-4 the access. The mode (bits 3-1)
  // and BCD counting (bit 0) change nothing here: every channel counts as the periodic rate
  // generator the PC programs.
  struct ControlWord {
    int channel;
    Access access;

    static constexpr ControlWord decode(std::uint8_t value) {
      return {value >> 6, static_cast<Access>((value >> 4) & 0x03)};
    }
  };

  struct Channel {
    std::uint32_t divisor = 0x10000;
    std::uint32_t pending_divisor = 0;  // written without a control word, waits for the reload
    Access access = Access::LowHigh;
    bool write_high_next = false;
    bool read_high_next = false;
    std::uint8_t low_written = 0;
    bool running = true;
    bool counter_latched = false;
    bool count_follows_control_word = false;
    std::uint16_t latch = 0;
    Cycle next_reload = 0;
  };

  static int index(int channel) { return channel == 2 ? 1 : 0; }
  Cycle period(const Channel& c) const { return c.divisor * cycles_per_clock_; }
  std::uint16_t count(const Channel& c, Cycle now) const;
  void load(Channel& c, std::uint32_t value, Cycle now, bool after_control_word);
  void write_control(std::uint8_t value, Cycle now);
  void write_counter(Channel& c, std::uint8_t value, Cycle now);
  std::uint8_t read_counter(Channel& c, Cycle now);

  std::uint64_t cycles_per_clock_;
  std::array<Channel, 2> channels_{};
};

}  // namespace vexo::machine
