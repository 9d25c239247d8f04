// Reading the vexo.exe that --exe names and checking its layout.
#include "encode/files/program_file.hpp"

#include <fstream>
#include <iterator>

#include "encode/core/program_blocks.hpp"
#include "error/user_error.hpp"

namespace vexo::encode {

std::vector<std::uint8_t> read_program(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw UserError(path.string() + ": is a folder, not vexo.exe");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UserError(path.string() + ": cannot read it");
  std::vector<std::uint8_t> program(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw UserError(path.string() + ": reading failed");
  try {
    check_program(program);
  } catch (const ProgramMismatch& mismatch) {
    throw UserError(path.string() + ": " + mismatch.what());
  }
  return program;
}

}  // namespace vexo::encode
