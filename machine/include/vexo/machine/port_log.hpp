// The port log as text, one line an access, written while the run goes on through a file the
// caller has opened, so that a whole run's log is never held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vexo/machine/machine.hpp"

namespace vexo::machine {

// "in  061h", "out 3B4h (word)": the port by direction and width, as the log and the
// end-of-run summary name it.
std::string port_name(const PortAccess& access);

// One line of the log, its newline included: the cycle, the emulated seconds with six
// decimals, the port's name and the value in hexadecimal.
std::string port_log_line(const PortAccess& access, std::uint64_t cycles_per_second);

class PortLogWriter {
 public:
  // Writes through `fd`, which stays the caller's to close; `name` is the file's name for messages.
  PortLogWriter(int fd, std::string name, std::uint64_t cycles_per_second);
  PortLogWriter(const PortLogWriter&) = delete;
  PortLogWriter& operator=(const PortLogWriter&) = delete;

  // Never throws (it is called from inside the run): a failed write is kept for finish(), and
  // what comes after it is dropped.
  void write(const PortAccess& access);
  // Writes out what is buffered. Throws std::runtime_error "NAME: writing failed (REASON)" if
  // any write failed.
  void finish();

 private:
  // The longest line: a 20-digit cycle, seconds up to 2^64, a word port and value.
  static constexpr std::size_t LONGEST_LINE = 96;
  // Large writes: each costs the kernel less for the 250 MB a whole run of vexo.exe logs.
  static constexpr std::size_t BUFFER_BYTES = std::size_t{1} << 20;

  void flush();

  int fd_;
  std::string name_;
  std::uint64_t cycles_per_second_;
  int error_ = 0;  // errno of the first failed write
  std::size_t used_ = 0;
  std::vector<char> buffer_ = std::vector<char>(BUFFER_BYTES);
};

}  // namespace vexo::machine
