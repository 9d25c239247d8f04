// Quoting a path as one shell word.
#include "support/shell_quoted.hpp"

namespace vexo::test {

std::string shell_quoted(const std::filesystem::path& path) {
  std::string word = "'";
  for (const char c : path.string()) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  word += '\'';
  return word;
}

}  // namespace vexo::test
