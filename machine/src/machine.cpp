// The Machine API: building a machine from a program, running it, and what it logged and shows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "machine_impl.hpp"

namespace vexo::machine {
namespace {

// The most a program file may hold: more than a real-mode program can use, and little enough
// to read whole.
constexpr std::size_t MAX_PROGRAM_BYTES = std::size_t{1} << 20;

// A program file, checked before anything is read from it: a regular file (not a FIFO, which
// would wait for a writer, nor a device, which never ends) of at most MAX_PROGRAM_BYTES.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  auto cannot = [&path](const std::string& why) { return LoadError(path.string() + ": " + why); };
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw cannot(std::string("cannot open it (") + std::strerror(errno) + ")");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat about {};
  if (::fstat(fd, &about) != 0) throw cannot(std::string("cannot read it (") + std::strerror(errno) + ")");
  if (!S_ISREG(about.st_mode)) throw cannot("not a regular file");
  const auto too_big = [&cannot](std::uint64_t bytes) {
    return cannot(std::to_string(bytes) + " bytes, more than the " + std::to_string(MAX_PROGRAM_BYTES >> 20) +
                  " MB a program may have");
  };
  if (static_cast<std::uint64_t>(about.st_size) > MAX_PROGRAM_BYTES)
    throw too_big(static_cast<std::uint64_t>(about.st_size));
  // Read to one byte past the bound, in case the file grew since.
  std::vector<std::uint8_t> bytes(MAX_PROGRAM_BYTES + 1);
  std::size_t used = 0;
  while (used < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw cannot(std::string("cannot read it (") + std::strerror(errno) + ")");
    }
    used += static_cast<std::size_t>(n);
  }
  if (used > MAX_PROGRAM_BYTES) throw too_big(used);
  bytes.resize(used);
  return bytes;
}

}  // namespace

std::string to_string(Outcome outcome) {
  switch (outcome) {
    case Outcome::TimeReached: return "time reached";
    case Outcome::Exited: return "exited";
    case Outcome::KeyNeverComes: return "waiting for a key that never comes";
    case Outcome::TimeLimit: return "time limit";
    case Outcome::MissingInstruction: return "an instruction the processor lacks";
    case Outcome::Error: return "error";
    case Outcome::HostLimit: return "host limit";
  }
  return "unknown";
}

Machine::Machine(Config config, std::span<const std::uint8_t> program)
    : impl_(std::make_unique<Impl>(std::move(config), program)) {
  impl_->owner = this;
}

Machine::Machine(Config config, const std::filesystem::path& program)
    : Machine(std::move(config), std::span<const std::uint8_t>(read_file(program))) {}

Machine::~Machine() = default;

RunResult Machine::run_until(Cycle until) { return impl_->run_until(until); }
RunResult Machine::run() { return impl_->run_until(Pit::NEVER); }
void Machine::at(Cycle at, std::function<void(Machine&)> callback) {
  impl_->callbacks.emplace(at, std::move(callback));
}

void Machine::fail_next(DosCall call, std::uint16_t error_code, unsigned skip) {
  impl_->dos.fail_next(call, error_code, skip);
}

void Machine::set_video_mode(std::uint8_t mode) { impl_->set_bda8(bda::VIDEO_MODE, mode); }

const Config& Machine::config() const { return impl_->config; }
Cycle Machine::now() const { return impl_->now; }
std::uint64_t Machine::instructions() const { return impl_->instructions; }
std::uint64_t Machine::cycles_per_second() const { return TIMER_HZ * impl_->config.cycles_per_clock; }
double Machine::seconds(Cycle cycle) const { return double(cycle) / double(cycles_per_second()); }
Cycle Machine::cycle_at_clock(std::uint64_t clock) const { return clock * impl_->config.cycles_per_clock; }
Cycle Machine::cycle_at_seconds(double s) const {
  return static_cast<Cycle>(std::llround(s * double(cycles_per_second())));
}

const std::string& Machine::console() const { return impl_->console; }
std::optional<std::uint8_t> Machine::exit_code() const { return impl_->exit_code; }
const std::vector<PortAccess>& Machine::port_log() const { return impl_->port_log; }
const SpeakerLine& Machine::speaker_line() const { return impl_->system_control.line(); }
const std::vector<Irq0Delivery>& Machine::irq0_log() const { return impl_->irq0.log; }
std::uint64_t Machine::irq0_count() const { return impl_->irq0.delivered; }

std::uint8_t Machine::read_byte(std::uint16_t segment, std::uint16_t offset) const {
  return impl_->peek8(linear(segment, offset));
}
std::uint16_t Machine::read_word(std::uint16_t segment, std::uint16_t offset) const {
  return impl_->peek16(linear(segment, offset));
}
std::vector<std::uint8_t> Machine::read_memory(std::uint32_t address, std::size_t size) const {
  return impl_->read_bytes(address, size);
}
std::uint8_t Machine::video_mode() const { return impl_->bda8(bda::VIDEO_MODE); }
std::uint8_t Machine::pic_mask() const { return impl_->pic.mask(); }
std::uint8_t Machine::pic_requests() const { return impl_->pic.requests(); }
std::uint8_t Machine::pic_in_service() const { return impl_->pic.in_service(); }
std::uint32_t Machine::pit_divisor() const { return impl_->pit.divisor(0); }
std::uint8_t Machine::port61() const { return impl_->system_control.value(); }
RgbImage Machine::screen() const { return impl_->screen(); }
std::string Machine::text_screen() const { return impl_->text_screen(); }

}  // namespace vexo::machine
