#include "program_file.hpp"

#include <fstream>
#include <iterator>

#include "encode_error.hpp"
#include "program_blocks.hpp"

namespace vexo::encode {

std::vector<std::uint8_t> read_program(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw EncodeError(path.string() + ": is a folder, not vexo.exe");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EncodeError(path.string() + ": cannot read it");
  std::vector<std::uint8_t> program(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw EncodeError(path.string() + ": reading failed");
  try {
    check_program(program);
  } catch (const ProgramMismatch& mismatch) {
    throw EncodeError(path.string() + ": " + mismatch.what());
  }
  return program;
}

}  // namespace vexo::encode
