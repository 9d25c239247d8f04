// The diskette images read back by tools that share no code with the writer: fsck.fat -n from
// dosfstools (the file system is sound) and mtools (the files come back as they went in).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/fat12.hpp"

namespace vexo::disk::testing {

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// fsck.fat's verdict: its exit code and output.
struct Verdict {
  int status;
  std::string output;
};
Verdict fsck(const std::filesystem::path& image);

// The image's file as mcopy reads it; `found` is false when mcopy cannot find or read it.
struct Copied {
  bool found;
  std::vector<std::uint8_t> bytes;
};
Copied mcopy(const std::filesystem::path& image, const std::string& name);

// mdir's listing of the root folder, and minfo's view of the boot sector.
std::string mdir(const std::filesystem::path& image);
std::string minfo(const std::filesystem::path& image);

}  // namespace vexo::disk::testing
