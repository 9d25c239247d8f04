// The port log's lines, formatted by hand: a whole run writes millions of them, and snprintf
// would take more time than the run itself. The text is the one "%14llu %12.6f %s %0*X" gives.
#include "vexo/machine/port_log.hpp"

#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vexo::machine {
namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr int CYCLE_WIDTH = 14;
constexpr int SECONDS_WIDTH = 12;
constexpr std::uint64_t MICROS_PER_SECOND = 1'000'000;

// "00" to "99", for decimal digits two at a time.
constexpr auto DIGIT_PAIRS = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// 10^0 to 10^19.
constexpr auto POWERS_OF_TEN = [] {
  std::array<std::uint64_t, 20> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
  return powers;
}();

// How many digits `value` has, from its bit width with no division.
template <unsigned BASE>
int digit_count(std::uint64_t value) {
  const int bits = std::bit_width(value | 1);
  if constexpr (BASE == 16) {
    return (bits + 3) / 4;
  } else {
    const int guess = bits * 1233 >> 12;  // bits * log10(2), at most one too many
    return guess + ((value | 1) >= POWERS_OF_TEN[static_cast<std::size_t>(guess)]);  // 0 has one
  }
}

// Digits of `value` right-aligned in `width` (wider when it needs more), padded with `pad`,
// written in place from the last digit back (a copy of a varying length would be a call).
template <unsigned BASE>
char* put_number(char* out, std::uint64_t value, int width, char pad) {
  const int n = digit_count<BASE>(value);
  for (int i = n; i < width; ++i) *out++ = pad;
  char* digit = out + n;
  if constexpr (BASE == 10) {
    for (; value >= 100; value /= 100) {
      digit -= 2;
      std::memcpy(digit, &DIGIT_PAIRS[2 * (value % 100)], 2);
    }
  }
  do {
    *--digit = HEX_DIGITS[value % BASE];
    value /= BASE;
  } while (value != 0);
  return out + n;
}

// Past 64 bits (only for rates no run has), by the slow 128-bit division.
char* put_wide_decimal(char* out, unsigned __int128 value, int width, char pad) {
  if (value <= ~std::uint64_t{0}) return put_number<10>(out, static_cast<std::uint64_t>(value), width, pad);
  char digits[40];
  int n = 0;
  for (; value != 0; value /= 10) digits[n++] = HEX_DIGITS[static_cast<unsigned>(value % 10)];
  for (int i = n; i < width; ++i) *out++ = pad;
  while (n > 0) *out++ = digits[--n];
  return out;
}

// The double cycle / cycles_per_second in microseconds, rounded as printf rounds it: from the
// quotient's exact binary value, half to even.
unsigned __int128 exactly_rounded_micros(Cycle cycle, std::uint64_t cycles_per_second) {
  const double seconds = double(cycle) / double(cycles_per_second);
  if (seconds == 0) return 0;
  int exponent = 0;
  const double fraction = std::frexp(seconds, &exponent);
  // seconds = mantissa * 2^exponent, exactly.
  constexpr int MANTISSA_BITS = 53;
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, MANTISSA_BITS));
  exponent -= MANTISSA_BITS;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * MICROS_PER_SECOND;
  if (exponent >= 0) return scaled << exponent;  // below 2^65 seconds, never past 128 bits
  const int shift = -exponent;
  // scaled is below 2^73: far enough right it is nearer 0 than half a microsecond.
  if (shift > 100) return 0;
  const unsigned __int128 whole = scaled >> shift;
  const unsigned __int128 rest = scaled - (whole << shift);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  return rest > half || (rest == half && (whole & 1)) ? whole + 1 : whole;
}

// The same, mostly from the exact quotient in integers: the double differs from it by at most
// 2^-53 of itself, which changes the rounding only near half a microsecond.
unsigned __int128 rounded_micros(Cycle cycle, std::uint64_t cycles_per_second) {
  constexpr Cycle EXACT_CYCLES = ~std::uint64_t{0} / MICROS_PER_SECOND;  // also below 2^53
  if (cycle > EXACT_CYCLES) return exactly_rounded_micros(cycle, cycles_per_second);
  const std::uint64_t scaled = cycle * MICROS_PER_SECOND;
  const std::uint64_t whole = scaled / cycles_per_second;
  const std::uint64_t twice_rest = 2 * (scaled - whole * cycles_per_second);
  const std::uint64_t from_half =
      twice_rest > cycles_per_second ? twice_rest - cycles_per_second : cycles_per_second - twice_rest;
  // from_half / (2 * cycles_per_second) is the distance from the half in microseconds; the
  // double's error, at most scaled / cycles_per_second * 2^-53, is smaller than that.
  if (from_half <= scaled >> 52) return exactly_rounded_micros(cycle, cycles_per_second);
  return twice_rest > cycles_per_second ? whole + 1 : whole;
}

char* put_seconds(char* out, Cycle cycle, std::uint64_t cycles_per_second) {
  const unsigned __int128 micros = rounded_micros(cycle, cycles_per_second);
  // (Divided in 64 bits where it fits: the 128-bit division is a slow library call.)
  const bool narrow = micros <= ~std::uint64_t{0};
  const unsigned __int128 whole = narrow ? std::uint64_t(micros) / MICROS_PER_SECOND : micros / MICROS_PER_SECOND;
  // The whole seconds take what the width leaves beside the point and six decimals.
  out = put_wide_decimal(out, whole, SECONDS_WIDTH - 7, ' ');
  *out++ = '.';
  return put_number<10>(out, static_cast<std::uint64_t>(micros - whole * MICROS_PER_SECOND), 6, '0');
}

char* put_port_name(char* out, const PortAccess& access) {
  const char* direction = access.direction == Direction::In ? "in  " : "out ";
  std::memcpy(out, direction, 4);
  out = put_number<16>(out + 4, access.port, 3, '0');
  *out++ = 'h';
  if (access.size == 2) {
    std::memcpy(out, " (word)", 7);
    out += 7;
  }
  return out;
}

char* put_line(char* out, const PortAccess& access, std::uint64_t cycles_per_second) {
  out = put_number<10>(out, access.cycle, CYCLE_WIDTH, ' ');
  *out++ = ' ';
  out = put_seconds(out, access.cycle, cycles_per_second);
  *out++ = ' ';
  out = put_port_name(out, access);
  *out++ = ' ';
  out = put_number<16>(out, access.value, access.size == 2 ? 4 : 2, '0');
  *out++ = '\n';
  return out;
}

}  // namespace

std::string port_name(const PortAccess& access) {
  char text[32];
  return {text, put_port_name(text, access)};
}

std::string port_log_line(const PortAccess& access, std::uint64_t cycles_per_second) {
  char text[128];
  return {text, put_line(text, access, cycles_per_second)};
}

PortLogWriter::PortLogWriter(int fd, std::string name, std::uint64_t cycles_per_second)
    : fd_(fd), name_(std::move(name)), cycles_per_second_(cycles_per_second) {}

void PortLogWriter::write(const PortAccess& access) {
  if (error_ != 0) return;
  if (buffer_.size() - used_ < LONGEST_LINE) flush();
  used_ = static_cast<std::size_t>(put_line(buffer_.data() + used_, access, cycles_per_second_) - buffer_.data());
}

void PortLogWriter::flush() {
  std::size_t done = 0;
  while (done < used_ && error_ == 0) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n == 0)
      error_ = EIO;
    else if (errno != EINTR)
      error_ = errno;
  }
  used_ = 0;
}

void PortLogWriter::finish() {
  flush();
  if (error_ != 0) throw std::runtime_error(name_ + ": writing failed (" + std::strerror(error_) + ")");
}

}  // namespace vexo::machine
