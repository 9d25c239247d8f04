// Output sets: temporaries, the all-or-nothing rename, and the note an interrupted set leaves.
#include "output_set.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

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

bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\n') == std::string::npos && name.find('\0') == std::string::npos;
}

void sync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw OutputError(path.string() + ": cannot open it to save it to disk (" + reason(errno) + ")");
  const int error = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  // Some file systems cannot sync a folder; that costs durability, not correctness.
  if (error != 0 && error != EINVAL && error != EROFS) {
    throw OutputError(path.string() + ": saving it to disk failed (" + reason(error) + ")");
  }
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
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
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(note, ec))) return;
  const auto refuse = [&](const std::string& why) {
    return OutputError(note.string() + ": " + why + "; move it away to write here");
  };
  if (!fs::is_regular_file(fs::symlink_status(note)) || fs::file_size(note, ec) > NOTE_MAX_BYTES) {
    throw refuse("is in the way and not a note of ours");
  }
  std::ifstream in(note);
  std::string line;
  if (!in || !std::getline(in, line)) throw refuse("cannot read it (" + reason(errno) + ")");
  if (!line.starts_with(NOTE_FIRST_LINE)) throw refuse("is in the way and not a note of ours");

  std::vector<std::string> finished;
  while (std::getline(in, line)) {
    if (!line.starts_with(std::string(LISTED) + std::string(TEMPORARY_PREFIX))) continue;
    const std::string listed = line.substr(LISTED.size());
    const std::size_t arrow = listed.rfind(ARROW);
    if (arrow == std::string::npos) throw refuse("has a line it cannot use: \"" + line + "\"");
    const std::string temporary = listed.substr(0, arrow);
    const std::string name = listed.substr(arrow + ARROW.size());
    if (!is_plain_name(temporary) || final_name_of(temporary) != name || !is_plain_name(name)) {
      throw refuse("has a line it cannot use: \"" + line + "\"");
    }
    // A temporary that is gone was put in place before the run stopped.
    if (!fs::exists(fs::symlink_status(folder_ / temporary, ec))) continue;
    fs::rename(folder_ / temporary, folder_ / name, ec);
    if (ec) throw refuse("cannot put " + name + " in place (" + ec.message() + ")");
    finished.push_back(name);
  }
  sync_path(folder_, O_RDONLY | O_DIRECTORY);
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
  const fs::path final_path = folder_ / name;
  if (!is_plain_name(name)) throw OutputError(final_path.string() + ": not a plain file name");
  std::error_code ec;
  if (fs::is_directory(final_path, ec)) {
    throw OutputError(final_path.string() + ": is a folder, cannot replace it with a file");
  }
  for (const fs::path& input : inputs_) {
    if (fs::equivalent(final_path, input, ec)) {
      throw OutputError(final_path.string() + ": is the input " + input.string() + "; write to another name");
    }
  }
}

void OutputSet::add(const std::string& name, const Writer& writer) {
  check(name);
  for (const Pending& file : pending_) {
    if (file.final_path.filename() == name) throw OutputError((folder_ / name).string() + ": written twice");
  }
  Pending file{temporary_for(folder_, name), folder_ / name};
  std::error_code ec;
  fs::remove(file.temporary, ec);  // one a dead run with our process id left
  pending_.push_back(file);
  try {
    writer(file.temporary);
    sync_path(file.temporary, O_RDONLY);
  } catch (const std::exception& error) {
    // The user knows the file by its final name, not by the temporary's.
    std::string message = error.what();
    replace_all(message, file.temporary.string(), file.final_path.string());
    discard();
    throw OutputError(message);
  } catch (...) {
    discard();
    throw;
  }
}

void OutputSet::add(const std::string& name, const std::vector<unsigned char>& bytes) {
  add(name, [&bytes](const fs::path& temporary) { write_bytes(temporary, bytes); });
}

void OutputSet::write_note() {
  std::ostringstream text;
  text << NOTE_FIRST_LINE << " " << tool_ << " (process " << ::getpid() << ", " << now_text()
       << ")\nwas stopped while it put these files in place, so some of them are new and some old:\n\n";
  for (const Pending& file : pending_) {
    text << LISTED << file.temporary.filename().string() << ARROW << file.final_path.filename().string() << "\n";
  }
  text << "\nTo finish: run " << tool_ << " (or another vexo tool) again with this folder as its output;\n"
       << "before anything else it puts the rest of the new files in place and removes this note.\n"
       << "By hand: rename each file still here on the left of an arrow to the name on its right,\n"
       << "then delete this note.\n";
  const std::string body = text.str();
  const fs::path temporary = temporary_for(folder_, INCOMPLETE_NOTE);
  write_bytes(temporary, std::vector<unsigned char>(body.begin(), body.end()));
  sync_path(temporary, O_RDONLY);
  std::error_code ec;
  fs::rename(temporary, folder_ / INCOMPLETE_NOTE, ec);
  if (ec) {
    fs::remove(temporary);
    throw OutputError((folder_ / INCOMPLETE_NOTE).string() + ": cannot write it (" + ec.message() + ")");
  }
  sync_path(folder_, O_RDONLY | O_DIRECTORY);
}

std::vector<fs::path> OutputSet::commit() {
  // A folder in the way would make its rename fail after the others had gone through.
  for (const Pending& file : pending_) {
    try {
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
    std::error_code ec;
    fs::rename(file.temporary, file.final_path, ec);
    if (!ec) {
      done.push_back(file.final_path);
      continue;
    }
    std::string message = file.final_path.string() + ": cannot put it in place (" + ec.message() + ")";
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
  sync_path(folder_, O_RDONLY | O_DIRECTORY);
  if (noted) {
    std::error_code ec;
    fs::remove(folder_ / INCOMPLETE_NOTE, ec);
    if (ec) throw OutputError((folder_ / INCOMPLETE_NOTE).string() + ": cannot remove it (" + ec.message() + ")");
  }
  return done;
}

void OutputSet::discard() {
  for (const Pending& file : pending_) {
    std::error_code ec;
    fs::remove(file.temporary, ec);
  }
  pending_.clear();
}

void write_bytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw OutputError(path.string() + ": cannot create it (" + reason(errno) + ")");
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size() && error == 0) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      error = errno;
    else if (n == 0)
      error = EIO;
    else
      done += static_cast<std::size_t>(n);
  }
  // Closing may report a failure of a write the kernel deferred.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) throw OutputError(path.string() + ": writing failed (" + reason(error) + ")");
}

}  // namespace vexo::output
