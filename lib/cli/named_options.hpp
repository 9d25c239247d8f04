// Options that take one of a few names, as the tools' choices (--dither, --adapter, ...) do.
#pragma once

#include <CLI/CLI.hpp>

#include <map>
#include <string>
#include <vector>

namespace vexo::cli {

// Adds an option whose value is one of `names` (lower-case; given in any case) and stores the
// value it names in `target`. Anything else, numbers included, is refused with the names listed.
template <typename T>
CLI::Option* add_named_option(CLI::App& app, const std::string& flags, T& target, const std::map<std::string, T>& names,
                              const std::string& help) {
  std::vector<std::string> keys;
  for (const auto& [name, value] : names) keys.push_back(name);
  return app
      .add_option_function<std::string>(
          flags, [&target, names](const std::string& name) { target = names.at(CLI::detail::to_lower(name)); }, help)
      ->check(CLI::IsMember(keys, CLI::ignore_case));
}

}  // namespace vexo::cli
