// Strict checks for numbers on the command line: the whole text must be one finite number in
// range, so NaN, infinities, trailing garbage and negative times are refused with the option's
// name in the message (CLI11 alone takes "nan" and " 5" as numbers).
#pragma once

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vexo::cli {

namespace detail {

inline std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A lone leading '+' is taken, as people write "+3" for a gain; from_chars does not.
inline std::string_view without_plus(std::string_view text) {
  return text.size() > 1 && text.front() == '+' && text.substr(1).front() != '-' ? text.substr(1) : text;
}

inline std::string format_limit(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace detail

// A number read from the command line: its value, or why the text is not one in range.
template <typename T>
struct Reading {
  T value{};
  std::string problem;  // empty when the text is fine
};

// Reads text as a decimal number in [low, high].
inline Reading<double> read_number(std::string_view text, double low, double high) {
  const std::string_view digits = detail::without_plus(text);
  double value = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || end != digits.data() + digits.size() ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    return {0.0, detail::quoted(text) + " is not a number"};
  }
  if (error == std::errc::result_out_of_range) return {0.0, detail::quoted(text) + " is out of range"};
  if (!std::isfinite(value)) return {0.0, detail::quoted(text) + " is not a finite number"};
  if (value < low || value > high) {
    return {0.0,
            detail::quoted(text) + " is outside " + detail::format_limit(low) + " to " + detail::format_limit(high)};
  }
  return {value, {}};
}

// Reads text as a time in seconds from 0 to high.
inline Reading<double> read_seconds(std::string_view text, double high) {
  Reading<double> reading = read_number(text, 0.0, high);
  if (!reading.problem.empty() && read_number(text, -HUGE_VAL, 0.0).problem.empty()) {
    reading.problem = detail::quoted(text) + " is negative: a time is 0 s or more";
  }
  return reading;
}

// Reads text as a whole number in [low, high] in the given base (16: an optional "0x").
inline Reading<std::int64_t> read_whole_number(std::string_view text, std::int64_t low, std::int64_t high,
                                               int base = 10) {
  std::string_view digits = detail::without_plus(text);
  if (base == 16 && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || end != digits.data() + digits.size() ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    return {0, detail::quoted(text) + (base == 16 ? " is not a hexadecimal number" : " is not a whole number")};
  }
  if (error == std::errc::result_out_of_range || value < low || value > high) {
    char range[64];
    std::snprintf(range, sizeof range, base == 16 ? "%llXh to %llXh" : "%lld to %lld", static_cast<long long>(low),
                  static_cast<long long>(high));
    return {0, detail::quoted(text) + " is outside " + range};
  }
  return {value, {}};
}

// The checks as CLI11 validators; CLI11 puts the option's name before the reason.
inline CLI::Validator number_in(double low, double high) {
  return {[=](std::string& text) { return read_number(text, low, high).problem; },
          "NUMBER in [" + detail::format_limit(low) + ", " + detail::format_limit(high) + "]"};
}

inline CLI::Validator seconds_up_to(double high) {
  return {[=](std::string& text) { return read_seconds(text, high).problem; },
          "SECONDS in [0, " + detail::format_limit(high) + "]"};
}

inline CLI::Validator whole_number_in(std::int64_t low, std::int64_t high) {
  return {[=](std::string& text) { return read_whole_number(text, low, high).problem; },
          "INT in [" + std::to_string(low) + ", " + std::to_string(high) + "]"};
}

inline CLI::Validator hex_number_in(std::int64_t low, std::int64_t high) {
  return {[=](std::string& text) { return read_whole_number(text, low, high, 16).problem; }, "HEX"};
}

// For parts of a compound option (e.g. SECONDS:FILE) read after parsing: the value, or a
// CLI::ValidationError naming the option.
template <typename T>
T value_of(const Reading<T>& reading, const std::string& option) {
  if (!reading.problem.empty()) throw CLI::ValidationError(option, reading.problem);
  return reading.value;
}

}  // namespace vexo::cli
