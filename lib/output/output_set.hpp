// Writing a set of files whole or not at all, for every host tool: each file goes to a
// temporary name in the target folder, and only when every one is complete are they renamed
// into place. While the renames run, a note (INCOMPLETE.txt) in the folder says that the set
// is mixed; the next run of any of the tools finishes that replacement before anything else.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "error/user_error.hpp"

namespace vexo::output {

// A failure to write the set; the message names the file and the reason.
class OutputError : public UserError {
 public:
  using UserError::UserError;
};

// The note left in the folder while a set is being put in place.
inline constexpr const char* INCOMPLETE_NOTE = "INCOMPLETE.txt";

// A file open for writing: the descriptor to write through, and the name the user knows the
// file by, for messages.
struct OpenFile {
  int fd;
  std::string name;
};

class OutputSet {
 public:
  // Writes the file through the descriptor it is given, and leaves it open.
  using Writer = std::function<void(const OpenFile& file)>;

  // Makes the folder if it is missing, finishes a replacement an earlier run left incomplete
  // there, and removes temporaries left by runs that are no longer alive, telling the user of
  // each on standard error. `tool` names this run there and in the note; no file of the set
  // may be one of `inputs`.
  OutputSet(std::filesystem::path folder, std::string tool, std::vector<std::filesystem::path> inputs = {});
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Throws OutputError when `name` cannot be one of the set: it is not a plain file name, or
  // check_output refuses it. add() checks too; a tool may check early.
  void check(const std::string& name) const;
  // Runs writer now on a temporary that this call creates, refusing to follow or reuse whatever
  // another process put at its name; a writer that throws leaves nothing behind.
  void add(const std::string& name, const Writer& writer);
  void add(const std::string& name, const std::vector<unsigned char>& bytes);
  // For a file written a little at a time while other work goes on (a log written as a run
  // goes): creates its temporary as add() does and returns it open; commit() saves it to disk
  // and closes it before it puts the set in place.
  OpenFile open(const std::string& name);
  // Puts every file in place; returns the final paths.
  std::vector<std::filesystem::path> commit();

 private:
  struct Pending {
    std::filesystem::path temporary;
    std::filesystem::path final_path;
    // The file this run made, told from one another process put at the temporary's name since.
    dev_t device;
    ino_t inode;
    int fd;  // while it is still being written, else -1
  };
  // Throws OutputError when check() does, or when the set has a file of that name already.
  void check_new(const std::string& name) const;
  // Creates the temporary for name, open for writing.
  Pending open_temporary(const std::string& name) const;
  // Saves the temporary to disk and closes it; one that fails is removed.
  static void close_temporary(Pending& file);
  // Creates the temporary for name and writes it through writer, whole and saved to disk.
  Pending create(const std::string& name, const Writer& writer) const;
  // Whether `at` holds the file this run made as `file`.
  static bool is_ours(const Pending& file, const std::filesystem::path& at);
  static void remove_if_ours(const Pending& file);
  void finish_incomplete_set();
  void remove_stale_temporaries();
  void write_note();
  void discard();
  void tell(const std::string& what) const;

  std::filesystem::path folder_;
  std::string tool_;
  std::vector<std::filesystem::path> inputs_;
  std::vector<Pending> pending_;
};

// Throws OutputError when the file at final_path may not be replaced by an output: what is there
// is a folder, device, FIFO or socket, or it is one of `inputs` (by its name or the file it
// names). Nothing there, a regular file or a link is fine: the rename replaces a link itself.
void check_output(const std::filesystem::path& final_path, const std::vector<std::filesystem::path>& inputs);

// Writes bytes through the open file; throws OutputError with the system's reason.
void write_bytes(const OpenFile& file, const std::vector<unsigned char>& bytes);

}  // namespace vexo::output
