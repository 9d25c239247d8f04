// Writing a set of files whole or not at all, for every host tool: each file goes to a
// temporary name in the target folder, and only when every one is complete are they renamed
// into place. While the renames run, a note (INCOMPLETE.txt) in the folder says that the set
// is mixed; the next run of any of the tools finishes that replacement before anything else.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "user_error.hpp"

namespace vexo::output {

// A failure to write the set; the message names the file and the reason.
class OutputError : public UserError {
 public:
  using UserError::UserError;
};

// The note left in the folder while a set is being put in place.
inline constexpr const char* INCOMPLETE_NOTE = "INCOMPLETE.txt";

class OutputSet {
 public:
  using Writer = std::function<void(const std::filesystem::path& temporary)>;

  // Makes the folder if it is missing, finishes a replacement an earlier run left incomplete
  // there, and removes temporaries left by runs that are no longer alive, telling the user of
  // each on standard error. `tool` names this run there and in the note; no file of the set
  // may be one of `inputs`.
  OutputSet(std::filesystem::path folder, std::string tool, std::vector<std::filesystem::path> inputs = {});
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Throws OutputError when `name` cannot be one of the set: a folder is in its way, it is one
  // of the inputs, or it is not a plain file name. add() checks too; a tool may check early.
  void check(const std::string& name) const;
  // Runs writer on a temporary path now; a writer that throws leaves nothing behind, and its
  // message names the file as the user knows it.
  void add(const std::string& name, const Writer& writer);
  void add(const std::string& name, const std::vector<unsigned char>& bytes);
  // Puts every file in place; returns the final paths.
  std::vector<std::filesystem::path> commit();

 private:
  struct Pending {
    std::filesystem::path temporary;
    std::filesystem::path final_path;
  };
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

// Writes bytes to path; throws OutputError with the system's reason.
void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

}  // namespace vexo::output
