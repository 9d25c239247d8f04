// Compares a DOSBox screenshot with the emulated PC's render of a raw screen image file, pixel
// by pixel, and names the first pixels that differ.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "vexo/machine/image.hpp"

namespace machine = vexo::machine;

namespace {

enum class Adapter { Cga, Hercules };

// What DOSBox shows for the file's bytes in video memory: CGA mode 04h as the BIOS sets it
// up, or Hercules graphics page 0 under the standard graphics table.
machine::RgbImage expected_screen(Adapter adapter, const std::vector<std::uint8_t>& bytes) {
  if (adapter == Adapter::Cga)
    return machine::render_cga_graphics(
        std::span<const std::uint8_t, machine::CGA_GRAPHICS_BYTES>(bytes.data(), machine::CGA_GRAPHICS_BYTES),
        machine::CGA_MODE_04_PALETTE);
  return machine::render_hercules_page(
      std::span<const std::uint8_t, machine::HERCULES_PAGE_BYTES>(bytes.data(), machine::HERCULES_PAGE_BYTES));
}

std::size_t image_bytes(Adapter adapter) {
  return adapter == Adapter::Cga ? machine::CGA_GRAPHICS_BYTES : machine::HERCULES_PAGE_BYTES;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Compare a DOSBox screenshot with a raw screen image file"};
  Adapter adapter = Adapter::Cga;
  std::string image_file, screenshot_file;
  const std::map<std::string, Adapter> adapters{{"cga", Adapter::Cga}, {"hercules", Adapter::Hercules}};
  app.add_option("--adapter", adapter, "cga or hercules")
      ->required()
      ->transform(CLI::CheckedTransformer(adapters, CLI::ignore_case));
  app.add_option("image", image_file, "raw screen image file (vexo.cga or vexo.hgc)")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("screenshot", screenshot_file, "DOSBox screenshot (PNG)")->required()->check(CLI::ExistingFile);
  CLI11_PARSE(app, argc, argv);

  try {
    std::ifstream in(image_file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() < image_bytes(adapter)) {
      std::fprintf(stderr, "%s: %zu bytes, a screen image needs %zu\n", image_file.c_str(), bytes.size(),
                   image_bytes(adapter));
      return 1;
    }
    const machine::RgbImage expected = expected_screen(adapter, bytes);
    const machine::RgbImage shot = machine::read_png(screenshot_file);
    if (shot.width != expected.width || shot.height != expected.height) {
      std::printf("screenshot is %dx%d, the picture is %dx%d\n", shot.width, shot.height, expected.width,
                  expected.height);
      return 1;
    }
    long differing = 0;
    for (int y = 0; y < expected.height; ++y)
      for (int x = 0; x < expected.width; ++x) {
        const machine::Rgb want = expected.at(x, y), got = shot.at(x, y);
        if (want == got) continue;
        if (++differing <= 5)
          std::printf("pixel (%d,%d): screenshot #%02X%02X%02X, expected #%02X%02X%02X\n", x, y, got.r, got.g, got.b,
                      want.r, want.g, want.b);
      }
    std::printf("%ld of %zu pixels differ\n", differing, expected.pixels.size());
    return differing == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
