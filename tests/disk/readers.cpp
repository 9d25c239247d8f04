// Running fsck.fat and mtools on an image for the tests.
#include "readers.hpp"

#include <fstream>
#include <iterator>

#include "support/command_run.hpp"
#include "support/shell_quoted.hpp"
#include "support/temp_folder.hpp"

namespace vexo::disk::testing {

using vexo::test::run_command;
using vexo::test::shell_quoted;

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Verdict fsck(const std::filesystem::path& image) {
  const auto r = run_command("fsck.fat -n " + shell_quoted(image));
  return {r.status, r.output};
}

Copied mcopy(const std::filesystem::path& image, const std::string& name) {
  vexo::test::TempFolder folder("vexo-mcopy");
  const auto target = folder / "copy";
  const auto r =
      run_command("mcopy -n -i " + shell_quoted(image) + " ::" + shell_quoted(name) + " " + shell_quoted(target));
  if (r.status != 0 || !std::filesystem::exists(target)) return {false, {}};
  return {true, file_bytes(target)};
}

std::string mdir(const std::filesystem::path& image) {
  return run_command("mdir -i " + shell_quoted(image) + " ::").output;
}

std::string minfo(const std::filesystem::path& image) {
  return run_command("minfo -i " + shell_quoted(image) + " ::").output;
}

}  // namespace vexo::disk::testing
