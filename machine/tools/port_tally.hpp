// How often a run used each port, for the end-of-run summary: counted as the accesses happen,
// and named only once at the end.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "vexo/machine/port_log.hpp"

namespace vexo::machine::tools {

class PortTally {
 public:
  void count(const PortAccess& access) {
    if (access.port < PC_PORTS)
      ++pc_ports_[index(access.direction, access.size == 2, access.port)];
    else
      ++other_ports_[{access.direction, access.size == 2, access.port}];
  }

  // Each port used, by its name in the summary, in the summary's order (the names').
  std::map<std::string, std::uint64_t> by_name() const {
    std::map<std::string, std::uint64_t> named;
    for (const Direction direction : {Direction::In, Direction::Out})
      for (const bool word : {false, true})
        for (std::uint16_t port = 0; port < PC_PORTS; ++port)
          if (const std::uint64_t n = pc_ports_[index(direction, word, port)]) named[name(direction, word, port)] += n;
    for (const auto& [key, n] : other_ports_) named[name(key.direction, key.word, key.port)] += n;
    return named;
  }

 private:
  // The ports the PC's devices live on are counted in a table; the rest (rare) in a map.
  static constexpr std::uint16_t PC_PORTS = 0x400;
  struct Key {
    Direction direction;
    bool word;
    std::uint16_t port;
    auto operator<=>(const Key&) const = default;
  };
  static std::size_t index(Direction direction, bool word, std::uint16_t port) {
    return (static_cast<std::size_t>(direction) * 2 + word) * PC_PORTS + port;
  }
  static std::string name(Direction direction, bool word, std::uint16_t port) {
    return port_name({0, port, static_cast<std::uint8_t>(word ? 2 : 1), direction, 0});
  }

  std::array<std::uint64_t, 2 * 2 * PC_PORTS> pc_ports_{};
  std::map<Key, std::uint64_t> other_ports_;
};

}  // namespace vexo::machine::tools
