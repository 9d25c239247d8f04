// The DOS services (interrupt 21h) over the host folder that stands for the disk: the console,
// the vector calls, files opened by handle, the end of the program, and the failures a test
// asks for.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "vexo/machine/machine.hpp"

namespace vexo::machine {

// A file a program has open: read where it lies, a piece at a time, so that what the host
// holds of it stays as small as one read.
struct OpenFile {
  OpenFile(int descriptor, std::uint64_t size) : descriptor(descriptor), size(size) {}
  OpenFile(OpenFile&& other) noexcept
      : descriptor(std::exchange(other.descriptor, -1)), size(other.size), position(other.position) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile();

  int descriptor;
  std::uint64_t size;
  std::uint64_t position = 0;
};

class DosServices {
 public:
  explicit DosServices(Machine::Impl& machine) : m_(machine) {}

  // The function AH asks for, with the registers and memory of the machine.
  void call();
  // Makes the skip+1-th next call of that function fail with carry set and AX = error.
  void fail_next(DosCall call, std::uint16_t error, unsigned skip) { injected_.push_back({call, skip, error}); }

 private:
  struct InjectedFailure {
    DosCall call;
    unsigned skip;
    std::uint16_t error;
  };

  std::optional<std::uint16_t> take_injected(DosCall call);
  void open();
  void read();
  void close();
  void fail(std::uint16_t error);
  void succeed(std::uint16_t ax);

  Machine::Impl& m_;
  std::map<std::uint16_t, OpenFile> open_;
  std::vector<InjectedFailure> injected_;
};

}  // namespace vexo::machine
