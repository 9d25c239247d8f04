// Drawing two sounds' spectrograms side by side as a PNG.
#include "material/sonogram.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "encode/measures/frame_power.hpp"
#include "output/output_file.hpp"
#include "output/png_output.hpp"

namespace vexo::encode {
namespace {

constexpr std::size_t FRAME = 1024;
constexpr std::size_t ROWS = FRAME / 4;  // two bins per row
constexpr std::size_t MAX_COLUMNS = 1000;
constexpr std::size_t GAP = 8;  // columns between the two panels
constexpr double RANGE_DB = 90;

// Black, blue, red, yellow, white.
constexpr std::array<std::array<double, 3>, 5> RAMP = {
    {{0, 0, 0}, {0.1, 0.1, 0.7}, {0.85, 0.1, 0.1}, {1, 0.9, 0.1}, {1, 1, 1}}};

std::array<std::uint8_t, 3> colour(double level) {
  const double x = std::clamp(level, 0.0, 1.0) * double(RAMP.size() - 1);
  const auto i = std::min(RAMP.size() - 2, static_cast<std::size_t>(x));
  const double t = x - double(i);
  std::array<std::uint8_t, 3> rgb;
  for (std::size_t c = 0; c < 3; ++c)
    rgb[c] = static_cast<std::uint8_t>(std::lround(255.0 * (RAMP[i][c] * (1 - t) + RAMP[i + 1][c] * t)));
  return rgb;
}

// Rows of dB values, one column per frame, low frequencies in the last row.
std::vector<std::vector<double>> levels(const std::vector<float>& x, std::size_t hop) {
  FramePower spectrum(FRAME);
  std::vector<std::vector<double>> columns;
  std::vector<double> power;
  for (std::size_t start = 0; start + FRAME <= x.size(); start += hop) {
    spectrum.power(&x[start], power);
    std::vector<double> column(ROWS);
    for (std::size_t r = 0; r < ROWS; ++r) {
      column[ROWS - 1 - r] = 10.0 * std::log10(std::max(power[2 * r] + power[2 * r + 1], 1e-30));
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

}  // namespace

void write_sonogram(const std::filesystem::path& path, const std::vector<float>& left,
                    const std::vector<float>& right) {
  const std::size_t longest = std::max(left.size(), right.size());
  const std::size_t hop = std::max(FRAME / 4, longest / MAX_COLUMNS + 1);
  const auto a = levels(left, hop), b = levels(right, hop);
  if (a.empty() || b.empty()) throw std::runtime_error(path.string() + ": the sounds are too short for a spectrogram");
  double top = -1e300;
  for (const auto* panel : {&a, &b}) {
    for (const auto& column : *panel) top = std::max(top, *std::max_element(column.begin(), column.end()));
  }
  const std::size_t width = a.size() + GAP + b.size();
  std::vector<std::uint8_t> image(width * ROWS * 3, 255);
  for (std::size_t r = 0; r < ROWS; ++r) {
    for (std::size_t c = 0; c < a.size() + GAP + b.size(); ++c) {
      if (c >= a.size() && c < a.size() + GAP) continue;
      const double db = c < a.size() ? a[c][r] : b[c - a.size() - GAP][r];
      const auto rgb = colour(1.0 - (top - db) / RANGE_DB);
      std::copy(rgb.begin(), rgb.end(), &image[(r * width + c) * 3]);
    }
  }

  output::write_file(path, "bench-encode", {}, [&](const output::OpenFile& file) {
    output::write_png(file, static_cast<int>(width), static_cast<int>(ROWS), image);
  });
}

}  // namespace vexo::encode
