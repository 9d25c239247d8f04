// The file side of putting a recording into vexo.exe: reading the program to copy, with a
// refusal that names the file when it is not a vexo.exe of this layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vexo::encode {

// The name the new program is written under, beside the block files.
inline constexpr const char* PROGRAM_FILE_NAME = "vexo.exe";

// Reads a vexo.exe and checks that it is of this layout. Throws UserError naming the file and
// what does not match.
std::vector<std::uint8_t> read_program(const std::filesystem::path& path);

}  // namespace vexo::encode
