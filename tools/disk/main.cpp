// vexo-disk: puts a folder's vexo.exe, vexo.cga and vexo.hgc onto a FAT12 diskette image.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/number_options.hpp"
#include "cli/tool_main.hpp"
#include "cli/tool_version.hpp"
#include "disk/diskette.hpp"
#include "output/output_set.hpp"

namespace fs = std::filesystem;
using namespace vexo::disk;

namespace {

// A file's whole contents; UserError naming it when it is missing, unreadable, or larger than
// any diskette (so that a huge file is not read into memory only to be refused).
std::vector<std::uint8_t> read_whole(const fs::path& path) {
  // The error code overloads keep the file system calls from throwing their own exceptions, so a
  // failed query ends in one of the messages below.
  std::error_code ec;
  if (!fs::exists(path, ec)) throw vexo::UserError(path.string() + ": no such file");
  if (!fs::is_regular_file(path, ec)) throw vexo::UserError(path.string() + ": not a plain file");
  // When the size cannot be read, this test is passed over and opening the file decides. The limit
  // is the larger format's 1,474,560 bytes, whichever size was asked for.
  if (const auto size = fs::file_size(path, ec); !ec && size > DISK_1440K.image_bytes()) {
    throw vexo::UserError(path.string() + ": " + std::to_string(size) + " bytes, more than any diskette holds");
  }
  // Binary mode keeps CR LF pairs and the byte 1Ah as they are on systems that treat text files
  // differently.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw vexo::UserError(path.string() + ": cannot read it");
  // Stream buffer iterators take every byte; formatted input would skip white space.
  std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw vexo::UserError(path.string() + ": reading failed");
  return bytes;
}

// The size in KB, as --size takes it.
CLI::Validator disk_size() {
  // CLI11 takes an empty string as acceptance and any other as the message to show.
  return {[](std::string& text) {
            // The upper bound of 1,048,576 keeps the value within an int for the cast below.
            const auto reading = vexo::cli::read_whole_number(text, 0, 1 << 20);
            if (!reading.problem.empty()) return reading.problem;
            // Asks disk_format itself, so an accepted size is one that has a format. A new format
            // also needs the texts here and in the option's help changed.
            return disk_format(static_cast<int>(reading.value)) ? std::string() : "'" + text + "' is not 720 or 1440";
          },
          "720|1440"};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Writes a FAT12 diskette image holding VEXO.EXE, VEXO.CGA, VEXO.HGC and a README.TXT, from a folder\n"
      "made by vexo-encode --exe and vexo-picture: a 720 KB 3.5-inch double-density diskette by default,\n"
      "or 1.44 MB. The same files always give the same image (fixed time stamps, label and serial).",
      "vexo-disk"};
  vexo::cli::describe_tool(app);
  fs::path folder;
  fs::path output;
  int kilobytes = DEFAULT_KILOBYTES;
  app.add_option("folder", folder, "folder holding vexo.exe, vexo.cga and vexo.hgc")->required();
  app.add_option("-o,--output", output, "the image file to write (default: vexo.img in the folder)");
  app.add_option("--size", kilobytes, "diskette size in KB: 720 (3.5-inch DD) or 1440 (3.5-inch HD)")
      ->check(disk_size())
      ->capture_default_str();
  return vexo::cli::run_tool(app, argc, argv, [&] {
    // Done after parsing, as the default depends on the folder given.
    if (output.empty()) output = folder / "vexo.img";
    const fs::path program = folder / PROGRAM_NAME, cga = folder / CGA_NAME, hgc = folder / HGC_NAME;
    // Braces evaluate left to right, so with several files missing the message names vexo.exe
    // first, then vexo.cga, then vexo.hgc.
    const ProgramFiles files{read_whole(program), read_whole(cga), read_whole(hgc), folder.string()};
    // The pointer is not null here: the size is either the default 720 or one that disk_size() let
    // through. The image is complete in memory before the output is set up, so a refused input
    // stops the run ahead of that.
    const std::vector<std::uint8_t> image = program_diskette(files, *disk_format(kilobytes));
    // A bare name such as "disk.img" has an empty parent path, which is replaced by the current
    // directory.
    const fs::path parent = output.has_parent_path() ? output.parent_path() : fs::path(".");
    vexo::output::OutputSet set(parent, "vexo-disk", {program, cga, hgc});
    set.add(output.filename().string(), image);
    set.commit();
    std::cout << output.string() << "\n";
    return vexo::cli::EXIT_DONE;
  });
}
