// PNG files of 8-bit RGB pictures: the one PNG writer of the tools, the machine and the bench.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "output/output_set.hpp"

namespace vexo::output {

// The PNG bytes of `rgb`, width * height pixels of three bytes, rows top down, marked as sRGB
// (the colours are meant as a screen shows them). Throws OutputError when libpng fails.
std::vector<std::uint8_t> png_bytes(int width, int height, std::span<const std::uint8_t> rgb);

// The same bytes written through an open output file; throws OutputError naming it.
void write_png(const OpenFile& file, int width, int height, std::span<const std::uint8_t> rgb);

}  // namespace vexo::output
