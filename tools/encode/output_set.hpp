// Writing a set of files all or nothing: each goes to a temporary name in the target folder,
// and only when every one is complete are they renamed into place.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vexo::encode {

class OutputSet {
 public:
  using Writer = std::function<void(const std::filesystem::path& temporary)>;

  explicit OutputSet(std::filesystem::path folder);
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Runs writer on a temporary path now; a writer that throws leaves nothing behind.
  void add(const std::string& name, const Writer& writer);
  // Renames every file into place; returns the final paths.
  std::vector<std::filesystem::path> commit();

 private:
  struct Pending {
    std::filesystem::path temporary;
    std::filesystem::path final_path;
  };
  void discard();

  std::filesystem::path folder_;
  std::vector<Pending> pending_;
};

void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

}  // namespace vexo::encode
