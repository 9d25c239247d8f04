// The DOS services (interrupt 21h) a program here uses, over the host folder that stands for the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "dos_services.hpp"

#include "machine_impl.hpp"

namespace vexo::machine {
namespace {

// The DOS functions (AH of interrupt 21h) the machine answers.
enum class DosFunction : std::uint8_t {
  DisplayChar = 0x02,
  DisplayString = 0x09,
  SetVector = 0x25,
  GetVector = 0x35,
  Open = static_cast<std::uint8_t>(DosCall::Open),
  Close = static_cast<std::uint8_t>(DosCall::Close),
  Read = static_cast<std::uint8_t>(DosCall::Read),
  Exit = 0x4C,
};

// These are the DOS error codes fail() puts in AX with the carry flag set, so a program can tell
// them apart from a normal result only by looking at carry first.
constexpr std::uint16_t ERROR_FILE_NOT_FOUND = 0x02;
constexpr std::uint16_t ERROR_PATH_NOT_FOUND = 0x03;
constexpr std::uint16_t ERROR_TOO_MANY_OPEN_FILES = 0x04;
constexpr std::uint16_t ERROR_ACCESS_DENIED = 0x05;
constexpr std::uint16_t ERROR_INVALID_HANDLE = 0x06;
constexpr std::uint16_t ERROR_INVALID_ACCESS = 0x0C;
// Handles 0 to 4 are the standard devices DOS opens for a program, so open() gives out 5 to 19 and
// a program can hold at most 15 files at once.
constexpr std::uint16_t FIRST_FILE_HANDLE = 5;
constexpr std::uint16_t LAST_FILE_HANDLE = 19;
// A name with no zero byte among its first 128 is cut there. It is then far longer than the 12
// characters of an 8.3 name, so open() refuses it.
constexpr std::size_t MAX_NAME_BYTES = 128;
constexpr std::size_t MAX_STRING_BYTES = 0x10000;
// The largest file a program may open: far beyond the disks of its day, and a bound on how
// long a guest can keep the host reading.
constexpr std::uint64_t MAX_FILE_BYTES = std::uint64_t{64} << 20;

// A plain 8.3 name: 1-8 name characters, optionally a dot and 1-3 extension characters.
bool is_plain_dos_name(const std::string& name) {
  const auto dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  // "README" passes and "README." does not, because a dot must bring an extension. In "A.B.C" the
  // extension is "B.C", short enough here but refused below because of its dot.
  if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::string::npos && ext.empty())) return false;
  auto valid = [](unsigned char c) {
    return c > 0x20 && c != 0x7F &&
           std::string_view("\"*+,./:;<=>?[\\]|").find(static_cast<char>(c)) == std::string_view::npos;
  };
  return std::all_of(base.begin(), base.end(), valid) && std::all_of(ext.begin(), ext.end(), valid);
}

std::string upper(std::string text) {
  // The lambda takes an unsigned char because std::toupper is undefined for negative values, which
  // a plain char above 7Fh can have.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// A descriptor closed when it goes out of scope unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The folder's own entry of that name, matched as DOS matches names (case aside); only
// regular files count, so a symbolic link leads nowhere, in the folder or out of it.
std::optional<std::string> find_in_folder(const std::filesystem::path& folder, const std::string& name) {
  // With the error code passed in, a folder that cannot be opened gives an empty iteration instead
  // of an exception, and the caller sees a missing file.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.symlink_status(ec).type() != std::filesystem::file_type::regular) continue;
    const std::string found = entry.path().filename().string();
    // The host's own spelling is returned because openat() needs it on a file system that tells
    // cases apart. If two entries differ only in case, the first one listed wins.
    if (upper(found) == upper(name)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> DosServices::take_injected(DosCall call) {
  for (auto it = injected_.begin(); it != injected_.end(); ++it) {
    // Only the first entry for this function is looked at, so several failures for one function
    // wait in line. With skip 2 and error 5, two calls count it down and go through, the third
    // gets 5, and the entry is gone.
    if (it->call != call) continue;
    if (it->skip > 0) {
      --it->skip;
      return std::nullopt;
    }
    const std::uint16_t error = it->error;
    injected_.erase(it);
    return error;
  }
  return std::nullopt;
}

void Machine::Impl::console_write(std::uint8_t byte) {
  if (console.size() >= config.max_console_bytes) {
    finish(Outcome::Error, "more than " + std::to_string(config.max_console_bytes) +
                               " bytes of console output, the most a run keeps, " + where());
    return;
  }
  console += static_cast<char>(byte);
  if (config.console_on_screen) teletype(byte);
}

void DosServices::call() {
  const std::uint32_t ds = m_.reg(UC_X86_REG_DS);
  const std::uint32_t dx = m_.reg(UC_X86_REG_DX);
  switch (static_cast<DosFunction>(m_.ah())) {
    case DosFunction::DisplayChar: {
      const auto c = static_cast<std::uint8_t>(dx);
      m_.console_write(c);
      m_.set_reg(UC_X86_REG_AL, c);
      return;
    }
    case DosFunction::DisplayString: {
      // The counter outlives the loop so that reaching the limit can be told from meeting '$',
      // which ends the text and is not printed itself.
      std::size_t i = 0;
      for (; i < MAX_STRING_BYTES; ++i) {
        const std::uint8_t c = m_.peek8(linear(ds, dx + i));
        if (c == '$') break;
        m_.console_write(c);
      }
      if (i == MAX_STRING_BYTES) m_.finish(Outcome::Error, "DOS 09h string without '$' " + m_.where());
      m_.set_reg(UC_X86_REG_AL, '$');
      return;
    }
    case DosFunction::SetVector: {
      // The vector table starts at address 0 with four bytes for each interrupt, the offset first
      // and then the segment. For AL = 21h the entry lies at 84h.
      const std::uint32_t entry = m_.al() * 4u;
      m_.poke16(entry, static_cast<std::uint16_t>(dx));
      m_.poke16(entry + 2, static_cast<std::uint16_t>(ds));
      return;
    }
    case DosFunction::GetVector: {
      const std::uint32_t entry = m_.al() * 4u;
      m_.set_reg(UC_X86_REG_BX, m_.peek16(entry));
      m_.set_reg(UC_X86_REG_ES, m_.peek16(entry + 2));
      return;
    }
    case DosFunction::Open: open(); return;
    case DosFunction::Close: close(); return;
    case DosFunction::Read: read(); return;
    case DosFunction::Exit:
      m_.exit_code = m_.al();
      m_.finish(Outcome::Exited, "");
      return;
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "unsupported DOS function %02Xh ", m_.ah());
      m_.finish(Outcome::Error, text + m_.where());
      return;
    }
  }
}

void DosServices::fail(std::uint16_t error) {
  m_.set_reg(UC_X86_REG_AX, error);
  m_.set_flag(eflag::CF, true);
}

void DosServices::succeed(std::uint16_t ax) {
  m_.set_reg(UC_X86_REG_AX, ax);
  m_.set_flag(eflag::CF, false);
}

void DosServices::open() {
  // The injected failure is asked for before anything else, so its countdown also covers calls
  // that would have failed by themselves.
  if (const auto error = take_injected(DosCall::Open)) return fail(*error);
  std::string name;
  const std::uint32_t ds = m_.reg(UC_X86_REG_DS);
  const std::uint32_t dx = m_.reg(UC_X86_REG_DX);
  for (std::size_t i = 0; i < MAX_NAME_BYTES; ++i) {
    const std::uint8_t c = m_.peek8(linear(ds, dx + i));
    if (c == 0) break;
    name += static_cast<char>(c);
  }
  // The host directory is the whole disk: no drives, no directories, no way out of it.
  if (name.find_first_of(":\\/") != std::string::npos || name.find("..") != std::string::npos)
    return fail(ERROR_PATH_NOT_FOUND);
  // The low three bits of AL are the access mode. Mode 0 reads; 1 and 2 ask to write and are
  // denied, since files here are only read; 3 to 7 are invalid. This comes before the search, so
  // opening a missing file for writing gives 05h and not 02h.
  if ((m_.al() & 0x07) != 0) return fail((m_.al() & 0x07) <= 2 ? ERROR_ACCESS_DENIED : ERROR_INVALID_ACCESS);
  if (!is_plain_dos_name(name)) return fail(ERROR_FILE_NOT_FOUND);

  const std::optional<std::string> found = find_in_folder(m_.config.directory, name);
  if (!found) return fail(ERROR_FILE_NOT_FOUND);
  // The lowest free handle is taken, so a number comes back into use once close() has removed it
  // from the map.
  std::uint16_t handle = FIRST_FILE_HANDLE;
  while (open_.contains(handle)) ++handle;
  if (handle > LAST_FILE_HANDLE) return fail(ERROR_TOO_MANY_OPEN_FILES);
  // Opened relative to the folder and not through a link, and checked again once open: the
  // entry may have been replaced since it was listed.
  const Descriptor folder(::open(m_.config.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return fail(ERROR_PATH_NOT_FOUND);
  // O_NONBLOCK keeps the host from hanging if a pipe has taken the file's place; the fstat() below
  // then turns it away as not regular.
  Descriptor file(openat(folder.get(), found->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return fail(ERROR_FILE_NOT_FOUND);
  if (static_cast<std::uint64_t>(status.st_size) > MAX_FILE_BYTES) return fail(ERROR_ACCESS_DENIED);
  // Ownership of the descriptor passes from the guard to the OpenFile in the map, so exactly one
  // of them closes it. The size noted here is the end of the file for every later read().
  open_.emplace(handle, OpenFile(file.release(), static_cast<std::uint64_t>(status.st_size)));
  succeed(handle);
}

void DosServices::read() {
  if (const auto error = take_injected(DosCall::Read)) return fail(*error);
  const auto file = open_.find(static_cast<std::uint16_t>(m_.reg(UC_X86_REG_BX)));
  if (file == open_.end()) return fail(ERROR_INVALID_HANDLE);
  OpenFile& f = file->second;
  const std::uint64_t wanted = m_.reg(UC_X86_REG_CX) & 0xFFFF;
  // The request is cut to what is left: with size 100, position 96 and CX = 10, four bytes are
  // read. At the end the buffer is empty and AX = 0 comes back with carry clear, which is how DOS
  // reports the end of a file.
  std::vector<std::uint8_t> bytes(std::min(wanted, f.size - std::min(f.size, f.position)));
  const ssize_t count = pread(f.descriptor, bytes.data(), bytes.size(), static_cast<off_t>(f.position));
  if (count < 0) return fail(ERROR_ACCESS_DENIED);
  // The host may deliver less than was asked for, so only the bytes that arrived go to the guest,
  // move the position and are counted in AX.
  bytes.resize(static_cast<std::size_t>(count));
  m_.poke(linear(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_DX)), bytes);
  f.position += bytes.size();
  succeed(static_cast<std::uint16_t>(bytes.size()));
}

OpenFile::~OpenFile() {
  if (descriptor >= 0) close(descriptor);
}

void DosServices::close() {
  if (const auto error = take_injected(DosCall::Close)) return fail(*error);
  // Erasing the entry destroys its OpenFile, and that closes the host descriptor.
  if (open_.erase(static_cast<std::uint16_t>(m_.reg(UC_X86_REG_BX))) == 0) return fail(ERROR_INVALID_HANDLE);
  // Close has no result of its own, so AX is handed back as it was and only the carry flag tells
  // the outcome.
  succeed(m_.reg(UC_X86_REG_AX) & 0xFFFF);
}

}  // namespace vexo::machine
