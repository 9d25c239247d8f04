// A FAT12 diskette image written in memory (no file I/O, so the page makes the same bytes): a
// boot sector with the format's parameter block and a short boot program that says the disk
// cannot start the PC, two copies of the allocation table, the root folder with a volume label,
// and each file in consecutive clusters. Every field that would vary by run (times, serial) is
// given by the caller, so that the same files always give the same image.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/user_error.hpp"

namespace vexo::disk {

constexpr std::size_t SECTOR_BYTES = 512;
constexpr std::size_t DIRECTORY_ENTRY_BYTES = 32;

// The shape of one kind of diskette as DOS formats it.
struct DiskFormat {
  int kilobytes;
  std::uint8_t media;  // the media descriptor, also the allocation table's first byte
  int sectors_per_track;
  int heads;
  int tracks;
  int sectors_per_cluster;
  int fat_sectors;  // per copy; there are two
  int root_entries;

  constexpr int total_sectors() const { return sectors_per_track * heads * tracks; }
  constexpr int root_sectors() const {
    return static_cast<int>((root_entries * DIRECTORY_ENTRY_BYTES + SECTOR_BYTES - 1) / SECTOR_BYTES);
  }
  constexpr int first_data_sector() const { return 1 + 2 * fat_sectors + root_sectors(); }
  constexpr int clusters() const { return (total_sectors() - first_data_sector()) / sectors_per_cluster; }
  constexpr std::size_t cluster_bytes() const { return SECTOR_BYTES * sectors_per_cluster; }
  constexpr std::size_t image_bytes() const { return SECTOR_BYTES * total_sectors(); }
};

// 3.5-inch double density (720 KB) and high density (1.44 MB).
inline constexpr DiskFormat DISK_720K{720, 0xF9, 9, 2, 80, 2, 3, 112};
inline constexpr DiskFormat DISK_1440K{1440, 0xF0, 18, 2, 80, 1, 9, 224};

// A file's time stamp as the root folder holds it.
struct DosTime {
  int year;                              // 1980 to 2107
  int month, day, hour, minute, second;  // seconds are kept in steps of two
};

struct DiskFile {
  std::string name;  // an upper-case 8.3 name, e.g. "VEXO.EXE"
  std::vector<std::uint8_t> bytes;
};

struct Volume {
  std::string label;  // up to 11 upper-case characters
  std::uint32_t serial;
  DosTime time;  // of the label and of every file
  // Shown by the boot program if the PC is started from the diskette (ASCII, CR LF lines);
  // it then waits for a key and asks the BIOS to try the next boot device.
  std::string boot_message;
};

// The whole image, format.image_bytes() long. Throws UserError when a name is not a valid
// 8.3 name or appears twice, or when the files do not fit.
std::vector<std::uint8_t> fat12_image(const DiskFormat& format, const Volume& volume, std::span<const DiskFile> files);

// The 11 bytes of a directory entry's name ("VEXO    EXE"), or UserError.
std::array<char, 11> directory_name(std::string_view name);

}  // namespace vexo::disk
