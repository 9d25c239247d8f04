// The 8253/8254's counting, reloads and the byte order of its counter ports.
#include "pit.hpp"

namespace vexo::machine {

void Pit::attach(PortBus& bus, std::function<void()> changed) {
  auto map_counter = [&](Port port, Channel& c) {
    bus.map_read(port, [this, &c](Cycle now) { return read_counter(c, now); });
    bus.map_write(port, [this, &c, changed](std::uint8_t value, Cycle now) {
      write_counter(c, value, now);
      changed();
    });
  };
  map_counter(Port::PitCounter0, channels_[0]);
  map_counter(Port::PitCounter2, channels_[1]);
  bus.map_write(Port::PitControl, [this, changed](std::uint8_t value, Cycle now) {
    write_control(value, now);
    changed();
  });
}

bool Pit::advance_to(Cycle now) {
  Channel& c = channels_[0];
  if (!c.running || now < c.next_reload) return false;
  if (c.pending_divisor) {  // the first reload on the way picks up the new count
    c.divisor = c.pending_divisor;
    c.pending_divisor = 0;
    c.next_reload += period(c);
  }
  if (now >= c.next_reload) {
    // Reloads missed (a long slice) are skipped whole; usually there are none, and no division.
    const Cycle p = period(c);
    const Cycle behind = now - c.next_reload;
    c.next_reload += (behind < p ? 0 : behind / p * p) + p;
  }
  return true;
}

std::uint16_t Pit::count(const Channel& c, Cycle now) const {
  if (!c.running) return static_cast<std::uint16_t>(c.divisor);
  const Cycle left = c.next_reload > now ? c.next_reload - now : 0;
  return static_cast<std::uint16_t>((left + cycles_per_clock_ - 1) / cycles_per_clock_);
}

void Pit::load(Channel& c, std::uint32_t value, Cycle now, bool after_control_word) {
  const std::uint32_t divisor = value == 0 ? 0x10000 : value;
  if (after_control_word || &c == &channels_[1]) {
    c.divisor = divisor;
    c.pending_divisor = 0;
    c.running = true;
    c.next_reload = now + period(c);
  } else {
    c.pending_divisor = divisor;
  }
}

void Pit::write_control(std::uint8_t value, Cycle now) {
  const ControlWord word = ControlWord::decode(value);
  if (word.channel != 0 && word.channel != 2) return;
  Channel& c = channels_[index(word.channel)];
  if (word.access == Access::Latch) {
    c.latch = count(c, now);
    c.counter_latched = true;
    return;
  }
  c.access = word.access;
  c.write_high_next = word.access == Access::High;
  c.read_high_next = word.access == Access::High;
  if (&c == &channels_[0]) c.running = false;
  c.count_follows_control_word = true;
}

void Pit::write_counter(Channel& c, std::uint8_t value, Cycle now) {
  const bool after_control = c.count_follows_control_word;
  switch (c.access) {
    case Access::Low: load(c, value, now, after_control); break;
    case Access::High: load(c, std::uint32_t{value} << 8, now, after_control); break;
    case Access::LowHigh:
    case Access::Latch:
      if (!c.write_high_next) {
        c.low_written = value;
        c.write_high_next = true;
        return;
      }
      c.write_high_next = false;
      load(c, c.low_written | std::uint32_t{value} << 8, now, after_control);
      break;
  }
  c.count_follows_control_word = false;
}

std::uint8_t Pit::read_counter(Channel& c, Cycle now) {
  const std::uint16_t value = c.counter_latched ? c.latch : count(c, now);
  bool high = c.access == Access::High;
  if (c.access == Access::LowHigh) {
    high = c.read_high_next;
    c.read_high_next = !c.read_high_next;
  }
  if (!(c.access == Access::LowHigh && !high)) c.counter_latched = false;
  return static_cast<std::uint8_t>(high ? value >> 8 : value);
}

}  // namespace vexo::machine
