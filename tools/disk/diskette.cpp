// The program's diskette: what goes on it, checked, and its fixed label, serial and time.
#include "disk/diskette.hpp"

#include <string_view>

#include "encode/core/program_blocks.hpp"
#include "picture/screen_format.hpp"

namespace vexo::disk {
namespace {

// Fixed, so that the same files make the same image: the label, a serial made of the program's
// name, and a time stamp for every entry.
constexpr std::string_view LABEL = "VEXO";
// The hex digits are the ASCII codes of V, E, X and O. put32 stores the low byte first, so the
// image holds them as 4F 58 45 56.
constexpr std::uint32_t SERIAL = 0x5645'584F;  // "VEXO"
constexpr DosTime TIME{2026, 12, 25, 12, 0, 0};

// Must stay ASCII and at most 412 characters, or write_boot_sector refuses it: the text starts at
// offset 97 of the sector and needs a zero after it before offset 510.
constexpr std::string_view BOOT_MESSAGE =
    "\r\nThis diskette holds the vexo program; it cannot start the PC.\r\n"
    "Start DOS, then type A: and VEXO.\r\n"
    "Remove the diskette and press a key to go on.\r\n";

// In plain ASCII, which code page 437 shares; written with CR LF lines.
constexpr std::string_view README =
    "VEXO - a picture and four minutes of music for the PC speaker\n"
    "\n"
    "VEXO.EXE shows a full-screen picture on a CGA or a Hercules graphics card\n"
    "and, while it is up, plays about four minutes of music through the PC's\n"
    "built-in speaker. Then it returns to text, prints a closing banner and\n"
    "waits for one key.\n"
    "\n"
    "What it needs\n"
    "  - a 386 or later processor (on an older PC it says so and ends)\n"
    "  - DOS\n"
    "  - a CGA (or compatible) or a Hercules graphics card\n"
    "  - the PC speaker; no sound card is used\n"
    "\n"
    "How to start it\n"
    "  Start DOS, put this diskette in drive A: and type\n"
    "    A:\n"
    "    VEXO\n"
    "  It reads its picture from the current directory, so start it from\n"
    "  the drive or directory that holds it. To run it from the hard disk,\n"
    "  copy VEXO.EXE, VEXO.CGA and VEXO.HGC into one directory and start\n"
    "  VEXO there.\n"
    "\n"
    "  In a CGA text mode (the usual start) it shows VEXO.CGA, 320 x 200 in\n"
    "  four colours; on a Hercules card in text mode 7 it shows VEXO.HGC,\n"
    "  720 x 348. Any other mode, or a missing picture file, ends the run\n"
    "  with a message. The music cannot be interrupted: keys are not read\n"
    "  while it plays.\n"
    "\n"
    "  The exit code is 0 after a full run and 1 after a failure, for\n"
    "  batch files (IF ERRORLEVEL 1).\n";

// Adds a slash only when the folder is named and lacks one: "disk" gives "disk/vexo.exe", while an
// empty folder gives the bare name. The result goes into messages; no file is opened by it.
std::string path(const ProgramFiles& files, std::string_view name) {
  const bool separated = files.folder.empty() || files.folder.ends_with('/');
  return files.folder + (separated ? "" : "/") + std::string(name);
}

// A file one byte short or long is refused, since the size is the one thing checked about a
// picture here; its content is not looked at.
void check_size(const ProgramFiles& files, const std::vector<std::uint8_t>& bytes,
                const picture::AdapterGeometry& geometry) {
  const auto expected = static_cast<std::size_t>(geometry.image_bytes);
  if (bytes.size() != expected) {
    throw UserError(path(files, geometry.file_name) + ": " + std::to_string(bytes.size()) +
                    " bytes, not a screen image file of " + std::to_string(expected) + " bytes");
  }
}

}  // namespace

// Returns a pointer to one of the two constants, which live as long as the program, or null for
// any other size, so a caller must test it or have checked the number first.
const DiskFormat* disk_format(int kilobytes) {
  for (const DiskFormat* format : {&DISK_720K, &DISK_1440K}) {
    if (format->kilobytes == kilobytes) return format;
  }
  return nullptr;
}

// The README constant must keep bare LF line ends, because each LF gets a CR put before it; a CR
// LF already there would come out as CR CR LF.
std::vector<std::uint8_t> readme_text() {
  std::vector<std::uint8_t> text;
  for (char c : README) {
    if (c == '\n') text.push_back('\r');
    text.push_back(static_cast<std::uint8_t>(c));
  }
  return text;
}

std::vector<std::uint8_t> program_diskette(const ProgramFiles& files, const DiskFormat& format) {
  // ProgramMismatch does not name the file, so it is turned into a UserError that starts with the
  // program's path.
  try {
    encode::check_program(files.program);
  } catch (const encode::ProgramMismatch& e) {
    throw UserError(path(files, PROGRAM_NAME) + ": " + e.what());
  }
  check_size(files, files.cga, picture::CGA_GEOMETRY);
  check_size(files, files.hgc, picture::HGC_GEOMETRY);
  // The order here sets both the root folder entries and the clusters each file gets, so swapping
  // two lines changes the image. The names are upper case because directory_name refuses lower
  // case.
  const DiskFile contents[] = {
      {"VEXO.EXE", files.program},
      {"VEXO.CGA", files.cga},
      {"VEXO.HGC", files.hgc},
      {"README.TXT", readme_text()},
  };
  return fat12_image(format, Volume{std::string(LABEL), SERIAL, TIME, std::string(BOOT_MESSAGE)}, contents);
}

}  // namespace vexo::disk
