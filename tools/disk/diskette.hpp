// The program's diskette: vexo.exe, vexo.cga and vexo.hgc checked for what they must be, with a
// short README.TXT, on a 720 KB or 1.44 MB FAT12 image that is the same bytes on every run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "disk/fat12.hpp"

namespace vexo::disk {

// The folder's files, as the tools write them, and the names they go under on the diskette.
struct ProgramFiles {
  std::vector<std::uint8_t> program;  // vexo.exe
  std::vector<std::uint8_t> cga;      // vexo.cga
  std::vector<std::uint8_t> hgc;      // vexo.hgc
  std::string folder;                 // named before the files in messages ("" for none)
};

inline constexpr const char* PROGRAM_NAME = "vexo.exe";
inline constexpr const char* CGA_NAME = "vexo.cga";
inline constexpr const char* HGC_NAME = "vexo.hgc";

// The formats offered, by size in KB: 720 (the default) and 1440.
const DiskFormat* disk_format(int kilobytes);
inline constexpr int DEFAULT_KILOBYTES = 720;

// README.TXT as it is written: code page 437, CR LF lines.
std::vector<std::uint8_t> readme_text();

// The image. Throws UserError naming the file when vexo.exe is not one of this layout or a
// screen image file is not of its adapter's exact size.
std::vector<std::uint8_t> program_diskette(const ProgramFiles& files, const DiskFormat& format);

}  // namespace vexo::disk
