// bench-picture: the converter's picture quality and speed, side by side with ImageMagick's
// Floyd-Steinberg dithering to the same palette and size, on photographs and drawings.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>

#include "colour.hpp"
#include "convert.hpp"
#include "image_io.hpp"
#include "output_files.hpp"
#include "picture_quality.hpp"
#include "shell_quoted.hpp"
#include "temp_folder.hpp"

using namespace vexo::picture;
namespace fs = std::filesystem;
using vexo::test::shell_quoted;

namespace {

struct TestPicture {
  std::string name;
  std::string kind;     // "photo" or "drawing"
  std::string command;  // shell command writing the picture to the path given as $OUT
};

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// A centred 4:3 piece of the picture, so that ImageMagick's plain resize to the screen and
// the converter's crop framing see the same part of it.
Srgb8Image crop_to_screen_shape(const Srgb8Image& in) {
  int w = in.width, h = in.height, x = 0, y = 0;
  if (w * 3 > h * 4) {
    w = (h * 4 + 1) / 3;
    x = (in.width - w) / 2;
  } else {
    h = (w * 3 + 2) / 4;
    y = (in.height - h) / 2;
  }
  Srgb8Image out{w, h, {}};
  for (int row = 0; row < h; ++row) {
    const auto start = in.rgb.begin() + (static_cast<size_t>(y + row) * in.width + x) * 3;
    out.rgb.insert(out.rgb.end(), start, start + w * 3);
  }
  return out;
}

// ImageMagick's result, read back as palette indices by the nearest palette colour
// (it may reorder the palette it was given).
IndexGrid imagemagick_dither(const fs::path& prepared, const AdapterGeometry& g, const std::vector<Rgb8>& palette,
                             const fs::path& work) {
  std::vector<uint8_t> palette_rgb;
  for (const Rgb8& c : palette) palette_rgb.insert(palette_rgb.end(), {c.r, c.g, c.b});
  const fs::path palette_file = work / "palette.png", result = work / "imagemagick.png";
  write_all_or_nothing(work, {{"palette.png", encode_png_rgb(int(palette.size()), 1, palette_rgb)}});
  run("convert " + shell_quoted(prepared) + " -resize " + std::to_string(g.width) + "x" + std::to_string(g.height) +
      "! -dither FloydSteinberg -remap " + shell_quoted(palette_file) + " " + shell_quoted(result));
  const Srgb8Image out = load_srgb8(result);
  IndexGrid grid(out.width, out.height);
  for (size_t i = 0; i < grid.indices.size(); ++i) {
    int best = 0, best_distance = 1 << 30;
    for (size_t k = 0; k < palette.size(); ++k) {
      const int dr = out.rgb[3 * i] - palette[k].r, dg = out.rgb[3 * i + 1] - palette[k].g,
                db = out.rgb[3 * i + 2] - palette[k].b;
      const int d = dr * dr + dg * dg + db * db;
      if (d < best_distance) best_distance = d, best = int(k);
    }
    grid.indices[i] = static_cast<uint8_t>(best);
  }
  return grid;
}

// The palette as sRGB bytes, for ImageMagick: the colours the ditherer aims at.
std::vector<Rgb8> target_palette(Adapter adapter) {
  std::vector<Rgb8> out;
  for (const LinearRgb& c : dither_palette(adapter).colours())
    out.push_back({static_cast<uint8_t>(std::lround(linear_to_srgb(c.r) * 255)),
                   static_cast<uint8_t>(std::lround(linear_to_srgb(c.g) * 255)),
                   static_cast<uint8_t>(std::lround(linear_to_srgb(c.b) * 255))});
  return out;
}

double milliseconds_to_convert(const fs::path& picture, Adapter adapter, int repeats) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto files = screen_files(adapter, convert_picture(load_image(picture), adapter, {}));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (files.empty()) throw std::logic_error("no files");
    best = std::min(best, took.count());
  }
  return best;
}

// A viewing blur's size read as a share of the screen's width (one viewing distance for
// both screens), or in each screen's own pixels (which seats the viewer closer to the finer
// screen); the latter is printed too, to compare with earlier runs.
enum class BlurUnit { ViewingUnits, OwnPixels };

// Sigma in pixels of the grid the blur works in: the screen stretched to square pixels.
double grid_sigma(double sigma, BlurUnit unit, const AdapterGeometry& g) {
  return unit == BlurUnit::ViewingUnits ? sigma / pixel_size(g).width : sigma;
}

// One picture on one screen: every dither's result and ImageMagick's, and what they aim at.
struct Trial {
  const TestPicture* picture;
  Adapter adapter;
  GreyImage reference;
  std::vector<IndexGrid> ours;  // in the order of DITHER_NAMES
  IndexGrid magick;
  double milliseconds;
};

const char* screen_name(Adapter adapter) { return adapter == Adapter::Cga ? "cga" : "hgc"; }

void print_scores(const std::vector<Trial>& trials, BlurUnit unit, const std::vector<double>& sigmas) {
  const char* unit_name = unit == BlurUnit::ViewingUnits ? "CGA px" : "own px";
  if (unit == BlurUnit::ViewingUnits)
    std::printf("Viewing blur as a share of the screen's width, in CGA pixels (%.0f of them across):\n"
                "the same viewing distance for both screens; %.1f CGA px = %.2f Hercules px.\n",
                VIEWING_UNITS_ACROSS, sigmas.front(), grid_sigma(sigmas.front(), unit, HGC_GEOMETRY));
  else
    std::printf("For comparison with earlier runs, the blur in each screen's own (square-stretched) pixels:\n"
                "on Hercules this is a viewer %.2f times closer.\n",
                grid_sigma(1, BlurUnit::ViewingUnits, HGC_GEOMETRY));
  std::printf("SSIM after a %.1f %s viewing blur; 'ours' is the default (%s)\n", sigmas.front(), unit_name,
              std::string(dither_name(ConvertOptions{}.dither)).c_str());
  std::printf("%-8s %-7s %-4s", "picture", "kind", "scr");
  for (const DitherName& d : DITHER_NAMES) std::printf(" %8.8s", d.name.data());
  std::printf(" %8s %9s %8s\n", "magick", "ours/mag", "ms");

  std::map<std::pair<double, std::string>, std::vector<double>> ratios;  // blur, kind and screen -> ours/magick
  for (const Trial& t : trials) {
    const AdapterGeometry& g = geometry(t.adapter);
    const std::vector<LinearRgb> colours = dither_palette(t.adapter).colours();
    auto score = [&](const IndexGrid& grid, double sigma) {
      return viewed_similarity(t.reference, screen_light(grid, g, colours), grid_sigma(sigma, unit, g));
    };
    std::printf("%-8s %-7s %-4s", t.picture->name.c_str(), t.picture->kind.c_str(), screen_name(t.adapter));
    double ours = 0;
    const IndexGrid* default_grid = nullptr;
    for (size_t i = 0; i < t.ours.size(); ++i) {
      const double s = score(t.ours[i], sigmas.front());
      if (DITHER_NAMES[i].method == ConvertOptions{}.dither) ours = s, default_grid = &t.ours[i];
      std::printf(" %8.4f", s);
    }
    const double magick = score(t.magick, sigmas.front());
    std::printf(" %8.4f %9.3f %8.1f\n", magick, ours / magick, t.milliseconds);
    for (double sigma : sigmas)
      ratios[{sigma, t.picture->kind + " " + screen_name(t.adapter)}].push_back(score(*default_grid, sigma) /
                                                                               score(t.magick, sigma));
  }
  std::printf("\nmean ours/magick SSIM ratio (>= 1 means at least as good) by viewing blur:\n");
  for (const auto& [key, values] : ratios) {
    double sum = 0;
    for (double v : values) sum += v;
    std::printf("  %.1f %s  %-12s %.3f\n", key.first, unit_name, key.second.c_str(), sum / values.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Scores vexo-picture against ImageMagick's Floyd-Steinberg dithering: SSIM of the blurred\n"
               "screen light against the blurred picture (1 is identical), and conversion time."};
  std::string skimage_data = "/usr/lib/python3/dist-packages/skimage/data";
  std::string poster = VEXO_PICTURE_POSTER;
  std::vector<double> sigmas{1.2, 2.0, 3.0};
  int repeats = 5;
  app.add_option("--skimage-data", skimage_data, "folder with scikit-image's chelsea.png and coffee.png")
      ->capture_default_str();
  app.add_option("--poster", poster, "SVG drawing to include")->capture_default_str();
  app.add_option("--sigma", sigmas,
                 "viewing blurs in CGA pixels, i.e. 320ths of the screen's width (the same share of either "
                 "screen), nearest viewing first; the tables show the first, the summaries all")
      ->capture_default_str();
  app.add_option("--repeat", repeats, "timing runs per picture (the fastest counts)")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  std::vector<TestPicture> pictures;
  for (const char* name : {"chelsea", "coffee"}) {
    const fs::path file = fs::path(skimage_data) / (std::string(name) + ".png");
    if (fs::exists(file)) pictures.push_back({name, "photo", "cp " + shell_quoted(file) + " \"$OUT\""});
    else std::cerr << "note: " << file << " not found (package python3-skimage), left out\n";
  }
  pictures.push_back({"rose", "photo", "convert rose: \"$OUT\""});
  pictures.push_back({"logo", "drawing", "convert logo: \"$OUT\""});
  pictures.push_back({"wizard", "drawing", "convert wizard: \"$OUT\""});
  pictures.push_back({"poster", "drawing", "rsvg-convert -w 1600 -h 1200 " + shell_quoted(poster) + " -o \"$OUT\""});

  try {
    const vexo::test::TempFolder folder("bench-picture");
    const fs::path& work = folder.path();
    std::vector<Trial> trials;
    for (const TestPicture& p : pictures) {
      const fs::path source = work / (p.name + ".png"), prepared = work / (p.name + "-4x3.png");
      run("OUT=" + shell_quoted(source) + " && " + p.command);
      const Srgb8Image shaped = crop_to_screen_shape(load_srgb8(source));
      write_all_or_nothing(work, {{prepared.filename(), encode_png_rgb(shaped.width, shaped.height, shaped.rgb)}});
      const LinearImage picture = to_linear(shaped);

      for (Adapter adapter : {Adapter::Cga, Adapter::Hgc}) {
        const AdapterGeometry& g = geometry(adapter);
        Trial t{&p, adapter,
                luminance_of(resample(picture, 0, 0, picture.width, picture.height, g.width, g.square_height)),
                {}, imagemagick_dither(prepared, g, target_palette(adapter), work),
                milliseconds_to_convert(prepared, adapter, repeats)};
        for (const DitherName& d : DITHER_NAMES)
          t.ours.push_back(convert_picture(picture, adapter, {Framing::Crop, d.method}));
        trials.push_back(std::move(t));
      }
    }
    print_scores(trials, BlurUnit::ViewingUnits, sigmas);
    std::printf("\n");
    print_scores(trials, BlurUnit::OwnPixels, sigmas);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bench-picture: " << e.what() << "\n";
    return 1;
  }
}
