// Output sets: temporaries, the all-or-nothing rename, and the note an interrupted set leaves.
#include "output/output_set.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <sstream>
#include <utility>

namespace vexo::output {
namespace {

namespace fs = std::filesystem;

// Temporaries are ".vexo-tmp-PID-NAME": the process id tells a live run's files from stale ones.
constexpr std::string_view TEMPORARY_PREFIX = ".vexo-tmp-";
constexpr std::string_view NOTE_FIRST_LINE = "An incomplete set of files:";
constexpr std::string_view ARROW = " -> ";
constexpr std::string_view LISTED = "  ";
// A note of ours lists a few files; anything far larger is not one.
constexpr std::uintmax_t NOTE_MAX_BYTES = 64 * 1024;

std::string reason(int error) { return std::strerror(error); }

fs::path temporary_for(const fs::path& folder, const std::string& name) {
  return folder / (std::string(TEMPORARY_PREFIX) + std::to_string(::getpid()) + "-" + name);
}

// The process id in a temporary's name, or 0 when the name is not one of ours.
pid_t owner_of(const std::string& file_name) {
  if (!file_name.starts_with(TEMPORARY_PREFIX)) return 0;
  std::size_t at = TEMPORARY_PREFIX.size();
  pid_t pid = 0;
  while (at < file_name.size() && file_name[at] >= '0' && file_name[at] <= '9' && pid < 100'000'000) {
    pid = pid * 10 + (file_name[at++] - '0');
  }
  return at < file_name.size() && file_name[at] == '-' ? pid : 0;
}

// The final name a temporary stands for ("" when it is not one of ours).
std::string final_name_of(const std::string& temporary) {
  if (owner_of(temporary) == 0) return "";
  return temporary.substr(temporary.find('-', TEMPORARY_PREFIX.size()) + 1);
}

// The files the tools write in sets of several: the screen files and their previews, the
// recording's blocks, the preview of its sound and the program. A note of ours lists no other.
constexpr std::string_view SET_FILE_NAMES[] = {"vexo.cga",     "vexo.hgc",    "vexo.cga.png",
                                               "vexo.hgc.png", "preview.wav", "vexo.exe"};
constexpr std::string_view BLOCK_PREFIX = "block";  // block1.bin, block2.bin, ...
constexpr std::string_view BLOCK_SUFFIX = ".bin";

bool is_set_file_name(std::string_view name) {
  if (std::ranges::find(SET_FILE_NAMES, name) != std::end(SET_FILE_NAMES)) return true;
  if (!name.starts_with(BLOCK_PREFIX) || !name.ends_with(BLOCK_SUFFIX)) return false;
  const std::string_view number =
      name.substr(BLOCK_PREFIX.size(), name.size() - BLOCK_PREFIX.size() - BLOCK_SUFFIX.size());
  return !number.empty() && number.size() <= 2 && number[0] != '0' &&
         std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\n') == std::string::npos && name.find('\0') == std::string::npos;
}

// What an output name may not hold, said as the message says it; nothing for a regular file or
// a link, which the rename replaces.
const char* foreign_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return nullptr;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Some file systems cannot sync a folder; that costs durability, not correctness.
bool saved_to_disk(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw OutputError(folder.string() + ": cannot open it to save it to disk (" + reason(errno) + ")");
  const int error = saved_to_disk(fd) ? 0 : errno;
  ::close(fd);
  if (error != 0) throw OutputError(folder.string() + ": saving it to disk failed (" + reason(error) + ")");
}

std::string interference(const fs::path& final_path, const fs::path& temporary) {
  return final_path.string() + ": another process put something at " + temporary.filename().string() +
         ", this run's temporary, while it wrote; nothing was written through it";
}

// The note's text, read through a descriptor opened without following a link; nothing when it
// is not a regular file of a note's size.
std::optional<std::string> read_note(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(NOTE_MAX_BYTES)) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

std::string now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

}  // namespace

OutputSet::OutputSet(fs::path folder, std::string tool, std::vector<fs::path> inputs)
    : folder_(std::move(folder)), tool_(std::move(tool)), inputs_(std::move(inputs)) {
  if (folder_.empty()) folder_ = ".";
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec || !fs::is_directory(folder_)) {
    throw OutputError(folder_.string() + ": cannot use it as the output folder (" +
                      (ec ? ec.message() : std::string("it is not a folder")) + ")");
  }
  finish_incomplete_set();
  remove_stale_temporaries();
}

OutputSet::~OutputSet() { discard(); }

void OutputSet::finish_incomplete_set() {
  const fs::path note = folder_ / INCOMPLETE_NOTE;
  const auto refuse = [&](const std::string& why) {
    return OutputError(note.string() + ": " + why + "; move it away to write here");
  };
  const int fd = ::open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return;
  if (fd < 0 && errno != ELOOP) throw refuse("cannot read it (" + reason(errno) + ")");
  const std::optional<std::string> text = fd < 0 ? std::nullopt : read_note(fd);
  if (fd >= 0) ::close(fd);
  if (!text || !text->starts_with(NOTE_FIRST_LINE)) throw refuse("is in the way and not a note of ours");

  // Every line is checked before anything is moved: only regular files with the names of our
  // temporaries go to the names the tools write.
  std::vector<std::pair<std::string, std::string>> moves;  // temporary, final name
  std::istringstream lines(*text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (!line.starts_with(std::string(LISTED) + std::string(TEMPORARY_PREFIX))) continue;
    const std::string listed = line.substr(LISTED.size());
    const std::size_t arrow = listed.rfind(ARROW);
    const std::string temporary = listed.substr(0, arrow == std::string::npos ? 0 : arrow);
    const std::string name = arrow == std::string::npos ? "" : listed.substr(arrow + ARROW.size());
    if (!is_set_file_name(name) || final_name_of(temporary) != name) {
      throw refuse("has a line it cannot use (line " + std::to_string(number) + ")");
    }
    struct stat info {};
    // A temporary that is gone was put in place before the run stopped.
    if (::lstat((folder_ / temporary).c_str(), &info) != 0 && errno == ENOENT) continue;
    if (!S_ISREG(info.st_mode)) throw refuse(temporary + " in it is not a file a run of ours wrote");
    moves.emplace_back(temporary, name);
  }
  std::vector<std::string> finished;
  for (const auto& [temporary, name] : moves) {
    std::error_code ec;
    fs::rename(folder_ / temporary, folder_ / name, ec);
    if (ec) throw refuse("cannot put " + name + " in place (" + ec.message() + ")");
    finished.push_back(name);
  }
  sync_folder(folder_);
  std::error_code ec;
  if (!fs::remove(note, ec) && ec) throw refuse("cannot remove it (" + ec.message() + ")");
  std::string list;
  for (const std::string& name : finished) list += (list.empty() ? "" : ", ") + name;
  tell(note.string() + ": finished the replacement an earlier run left incomplete" +
       (list.empty() ? std::string() : " (" + list + ")") + " and removed the note");
}

void OutputSet::remove_stale_temporaries() {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    const pid_t owner = owner_of(name);
    if (owner == 0 || owner == ::getpid()) continue;
    // A run still alive may be writing it.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code removed;
    if (fs::remove(entry.path(), removed)) tell(entry.path().string() + ": removed, left by a stopped run");
  }
}

void OutputSet::tell(const std::string& what) const { std::cerr << tool_ << ": " << what << "\n"; }

void OutputSet::check(const std::string& name) const {
  if (!is_plain_name(name)) throw OutputError((folder_ / name).string() + ": not a plain file name");
  check_output(folder_ / name, inputs_);
}

OutputSet::Pending OutputSet::open_temporary(const std::string& name) const {
  Pending file{temporary_for(folder_, name), folder_ / name, 0, 0, -1};
  // Whatever is at a temporary's name with our process id was left by a dead run or put there
  // by another process: it is removed, never written through.
  if (::unlink(file.temporary.c_str()) != 0 && errno != ENOENT) {
    throw OutputError(file.final_path.string() + ": cannot remove " + file.temporary.filename().string() +
                      " in the way (" + reason(errno) + ")");
  }
  file.fd = ::open(file.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (file.fd < 0 && errno == EEXIST) throw OutputError(interference(file.final_path, file.temporary));
  if (file.fd < 0) throw OutputError(file.final_path.string() + ": cannot create it (" + reason(errno) + ")");
  struct stat made {};
  ::fstat(file.fd, &made);
  file.device = made.st_dev;
  file.inode = made.st_ino;
  return file;
}

void OutputSet::close_temporary(Pending& file) {
  const int fd = std::exchange(file.fd, -1);
  int error = saved_to_disk(fd) ? 0 : errno;
  const std::string failed = error != 0 ? "saving it to disk failed" : "writing failed";
  // Closing may report a failure of a write the kernel deferred.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    remove_if_ours(file);
    throw OutputError(file.final_path.string() + ": " + failed + " (" + reason(error) + ")");
  }
}

OutputSet::Pending OutputSet::create(const std::string& name, const Writer& writer) const {
  Pending file = open_temporary(name);
  try {
    writer(OpenFile{file.fd, file.final_path.string()});
  } catch (...) {
    ::close(file.fd);
    remove_if_ours(file);
    throw;
  }
  close_temporary(file);
  return file;
}

bool OutputSet::is_ours(const Pending& file, const fs::path& at) {
  struct stat now {};
  return ::lstat(at.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == file.device &&
         now.st_ino == file.inode;
}

void OutputSet::remove_if_ours(const Pending& file) {
  if (is_ours(file, file.temporary)) ::unlink(file.temporary.c_str());
}

void OutputSet::check_new(const std::string& name) const {
  check(name);
  for (const Pending& file : pending_) {
    if (file.final_path.filename() == name) throw OutputError((folder_ / name).string() + ": written twice");
  }
}

void OutputSet::add(const std::string& name, const Writer& writer) {
  check_new(name);
  try {
    pending_.push_back(create(name, writer));
  } catch (...) {
    discard();
    throw;
  }
}

OpenFile OutputSet::open(const std::string& name) {
  check_new(name);
  try {
    pending_.push_back(open_temporary(name));
  } catch (...) {
    discard();
    throw;
  }
  return OpenFile{pending_.back().fd, pending_.back().final_path.string()};
}

void OutputSet::add(const std::string& name, const std::vector<unsigned char>& bytes) {
  add(name, [&bytes](const OpenFile& file) { write_bytes(file, bytes); });
}

void OutputSet::write_note() {
  std::ostringstream text;
  text << NOTE_FIRST_LINE << " " << tool_ << " (process " << ::getpid() << ", " << now_text()
       << ")\nwas stopped while it put these files in place, so some of them are new and some old:\n\n";
  for (const Pending& file : pending_) {
    // A name the next run would refuse to finish would leave the folder mixed for good.
    if (!is_set_file_name(file.final_path.filename().string())) {
      throw std::logic_error(file.final_path.filename().string() + " is not among the names of a set of several files");
    }
    text << LISTED << file.temporary.filename().string() << ARROW << file.final_path.filename().string() << "\n";
  }
  text << "\nTo finish: run " << tool_ << " (or another vexo tool) again with this folder as its output;\n"
       << "before anything else it puts the rest of the new files in place and removes this note.\n"
       << "By hand: rename each file still here on the left of an arrow to the name on its right,\n"
       << "then delete this note.\n";
  const std::string body = text.str();
  const Pending note = create(INCOMPLETE_NOTE, [&body](const OpenFile& file) {
    write_bytes(file, std::vector<unsigned char>(body.begin(), body.end()));
  });
  if (!is_ours(note, note.temporary)) throw OutputError(interference(note.final_path, note.temporary));
  std::error_code ec;
  fs::rename(note.temporary, note.final_path, ec);
  if (ec) {
    remove_if_ours(note);
    throw OutputError(note.final_path.string() + ": cannot write it (" + ec.message() + ")");
  }
  sync_folder(folder_);
}

std::vector<fs::path> OutputSet::commit() {
  // A folder in the way would make its rename fail after the others had gone through.
  for (Pending& file : pending_) {
    try {
      if (file.fd >= 0) close_temporary(file);
      check(file.final_path.filename().string());
    } catch (...) {
      discard();
      throw;
    }
  }
  // One rename is whole by itself; only a set of several can be left mixed.
  const bool noted = pending_.size() > 1;
  if (noted) {
    try {
      write_note();
    } catch (...) {
      discard();
      throw;
    }
  }
  std::vector<fs::path> done;
  for (const Pending& file : pending_) {
    std::string message;
    std::error_code ec;
    // Checked before the rename, so as not to put another's file in place, and after, for one
    // swapped in between.
    if (!is_ours(file, file.temporary)) {
      message = interference(file.final_path, file.temporary);
    } else if (fs::rename(file.temporary, file.final_path, ec); ec) {
      message = file.final_path.string() + ": cannot put it in place (" + ec.message() + ")";
    } else if (!is_ours(file, file.final_path)) {
      message = interference(file.final_path, file.temporary);
    } else {
      done.push_back(file.final_path);
      continue;
    }
    if (done.empty()) {
      // Nothing was replaced yet: the old set stands as it was.
      discard();
      if (noted) fs::remove(folder_ / INCOMPLETE_NOTE, ec);
    } else {
      // The note and the temporaries stay, so that the next run can finish.
      pending_.clear();
      message += "; the set is incomplete, see " + (folder_ / INCOMPLETE_NOTE).string();
    }
    throw OutputError(message);
  }
  pending_.clear();
  sync_folder(folder_);
  if (noted) {
    std::error_code ec;
    fs::remove(folder_ / INCOMPLETE_NOTE, ec);
    if (ec) throw OutputError((folder_ / INCOMPLETE_NOTE).string() + ": cannot remove it (" + ec.message() + ")");
  }
  return done;
}

void OutputSet::discard() {
  for (const Pending& file : pending_) {
    if (file.fd >= 0) ::close(file.fd);
    remove_if_ours(file);
  }
  pending_.clear();
}

void check_output(const fs::path& final_path, const std::vector<fs::path>& inputs) {
  // The rename replaces the name's own entry: what is there is looked at, never what it points to.
  struct stat there {};
  if (::lstat(final_path.c_str(), &there) != 0) {
    if (errno == ENOENT) return;
    throw OutputError(final_path.string() + ": cannot look at it (" + reason(errno) + ")");
  }
  if (const char* kind = foreign_kind(there.st_mode)) {
    throw OutputError(final_path.string() + ": is " + kind + ", cannot replace it with a file; nothing was written");
  }
  for (const fs::path& input : inputs) {
    // The input by its own name, or the file it names: a link to an input is only a link.
    struct stat named {
    }, target{};
    const bool same_entry = ::lstat(input.c_str(), &named) == 0 && same_file(there, named);
    if (same_entry || (::stat(input.c_str(), &target) == 0 && same_file(there, target))) {
      throw OutputError(final_path.string() + ": is the input " + input.string() + "; write to another name");
    }
  }
}

void write_bytes(const OpenFile& file, const std::vector<unsigned char>& bytes) {
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size() && error == 0) {
    const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      error = errno;
    else if (n == 0)
      error = EIO;
    else
      done += static_cast<std::size_t>(n);
  }
  if (error != 0) throw OutputError(file.name + ": writing failed (" + reason(error) + ")");
}

}  // namespace vexo::output
