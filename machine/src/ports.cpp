// The CPU's IN and OUT instructions: logged, split into bytes and handed to the port bus, and
// the machine's devices connected to it.
#include <algorithm>

#include "machine_impl.hpp"

namespace vexo::machine {

// Each device maps its own ports; the machine notes which IRQ0 handler wrote port 61h.
void Machine::Impl::connect_ports() {
  pic.attach(ports, [this] { interrupt_state_changed(); });
  pit.attach(ports, [this] { interrupt_state_changed(); });
  keyboard.attach(ports, [this] {
    pic.raise(1);
    interrupt_state_changed();
  });
  // The 8086's twenty address lines have no gate to open.
  if (config.cpu != Cpu::I8086) a20_gate.attach(ports, [this](bool on) { cpu->set_a20(on); });
  hercules.attach(ports);
  cga.attach(ports);
  system_control.attach(ports, [this] {
    if (!irq0.open_handlers.empty() && config.keep_logs) irq0.log[irq0.open_handlers.back().number].wrote_port61 = true;
  });
}

void Machine::Impl::log_port(const PortAccess& access) {
  ++port_accesses;
  if (!config.keep_logs && !config.on_port_access) return;
  if (port_accesses > config.max_port_accesses) {
    finish(Outcome::Error, "more than " + std::to_string(config.max_port_accesses) +
                               " port accesses, the most a run keeps, " + where());
    return;
  }
  if (config.keep_logs) port_log.push_back(access);
  if (config.on_port_access) config.on_port_access(access);
}

std::uint32_t Machine::Impl::port_in(std::uint16_t port, int size) {
  ++side_effects;
  std::uint32_t value = ports.read(port, io_cycle());
  if (size == 2) value |= std::uint32_t{ports.read(static_cast<std::uint16_t>(port + 1), io_cycle())} << 8;
  log_port({io_cycle(), port, static_cast<std::uint8_t>(size), Direction::In, static_cast<std::uint16_t>(value)});
  return value;
}

void Machine::Impl::port_out(std::uint16_t port, int size, std::uint32_t value) {
  ++side_effects;
  log_port({io_cycle(), port, static_cast<std::uint8_t>(size), Direction::Out, static_cast<std::uint16_t>(value)});
  ports.write(port, static_cast<std::uint8_t>(value), io_cycle());
  if (size == 2) ports.write(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8), io_cycle());
}

// The PIC may now let a request through, or the timer may have a new period: the current slice
// watches IF from here on and ends no later than the next event.
void Machine::Impl::interrupt_state_changed() {
  if (pic.deliverable()) watch_interrupt_flag = true;
  stop_at = std::min(stop_at, next_event());
}

}  // namespace vexo::machine
