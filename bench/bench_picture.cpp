// bench-picture: the converter's picture quality and speed. Every dither is scored on a tuning
// set (the pictures the search's model was chosen on) and on a held-out set it never saw,
// beside ImageMagick's Floyd-Steinberg dithering to the same palette and size.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>

#include "output/png_output.hpp"
#include "picture/colour.hpp"
#include "picture/convert.hpp"
#include "picture/image_io.hpp"
#include "picture/output_files.hpp"
#include "picture_quality.hpp"
#include "support/shell_quoted.hpp"
#include "support/temp_folder.hpp"

using namespace vexo::picture;
namespace fs = std::filesystem;
using vexo::test::shell_quoted;

namespace {

enum class PictureSet { Tuning, HeldOut };

struct TestPicture {
  std::string name;
  PictureSet set;
  std::string kind;     // "photo", "grey photo", "drawing", "line art" or "text"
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
  write_all_or_nothing(work, {{"palette.png", vexo::output::png_bytes(int(palette.size()), 1, palette_rgb)}});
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

// How one screen scores: luminance SSIM seen from near and from a normal distance, the colour
// error at the normal distance, and the share of cyan and magenta dots (CGA).
struct Scores {
  double near = 0, normal = 0, colour_error = 0, tinted = 0;
};

// The two distances scored, as blurs on the screen (viewing units).
constexpr double NEAR_BLUR = eye_blur(ViewDistance::Near), NORMAL_BLUR = eye_blur(ViewDistance::Normal);

// One picture on one screen, and what its screens are judged against.
struct Trial {
  const TestPicture* picture;
  Adapter adapter;
  GreyImage light;                       // the picture's light, at square pixels
  LinearImage aimed;                     // its colours brought into the palette's reach, at square pixels
  std::map<std::string, Scores> scores;  // by dither name, and "magick"
  double milliseconds = 0;
};

Scores score(const Trial& t, const IndexGrid& grid) {
  const AdapterGeometry& g = geometry(t.adapter);
  const std::vector<LinearRgb> colours = dither_palette(t.adapter).colours();
  const LinearImage seen = screen_colours(grid, g, colours);
  const GreyImage light = luminance_of(seen);
  const double per_unit = 1 / pixel_size(g).width;  // grid pixels per viewing unit
  Scores s{viewed_similarity(t.light, light, NEAR_BLUR * per_unit),
           viewed_similarity(t.light, light, NORMAL_BLUR * per_unit),
           viewed_colour_error(t.aimed, seen, NORMAL_BLUR * per_unit), 0};
  if (t.adapter == Adapter::Cga)
    s.tinted = 100.0 *
               std::count_if(grid.indices.begin(), grid.indices.end(), [](uint8_t i) { return i == 1 || i == 2; }) /
               grid.indices.size();
  return s;
}

const char* screen_name(Adapter adapter) { return adapter == Adapter::Cga ? "cga" : "hgc"; }
const char* set_name(PictureSet set) { return set == PictureSet::Tuning ? "tuning" : "held-out"; }

const std::string DEFAULT_NAME(dither_name(ConvertOptions{}.dither));
const std::string REFERENCE_NAME(dither_name(DitherMethod::FloydSteinberg));

void print_scores(const char* label, const Scores& s, Adapter adapter) {
  std::printf(" | %-6s %6.4f %6.4f %5.2f", label, s.near, s.normal, s.colour_error);
  if (adapter == Adapter::Cga)
    std::printf(" %5.1f%%", s.tinted);
  else
    std::printf(" %6s", "-");
}

void print_trials(const std::vector<Trial>& trials) {
  std::printf(
      "Each screen: SSIM of its light seen from near (blur %.1f CGA px, %g screen width away) and from a\n"
      "normal distance (%.1f CGA px, %g screen widths), colour error (mean CIELAB Delta E at the normal\n"
      "distance, against the picture brought into the palette's reach) and the share of cyan or magenta\n"
      "dots; for our default dither, our Floyd-Steinberg (fs) and ImageMagick's.\n\n",
      NEAR_BLUR, view_name(ViewDistance::Near).screen_widths, NORMAL_BLUR,
      view_name(ViewDistance::Normal).screen_widths);
  std::printf("%-9s %-8s %-10s %-3s", "picture", "set", "kind", "scr");
  for (int i = 0; i < 3; ++i) std::printf(" | %-6s %6s %6s %5s %6s", "dither", "near", "normal", "dE", "c/m");
  std::printf(" %7s\n", "ms");
  for (const Trial& t : trials) {
    std::printf("%-9s %-8s %-10s %-3s", t.picture->name.c_str(), set_name(t.picture->set), t.picture->kind.c_str(),
                screen_name(t.adapter));
    print_scores(DEFAULT_NAME.c_str(), t.scores.at(DEFAULT_NAME), t.adapter);
    print_scores("fs", t.scores.at(REFERENCE_NAME), t.adapter);
    print_scores("magick", t.scores.at("magick"), t.adapter);
    std::printf(" %7.1f\n", t.milliseconds);
  }
}

// Means over the pictures of each set, kind and screen, for every dither.
void print_means(const std::vector<Trial>& trials) {
  std::vector<std::string> names;
  for (const DitherName& d : DITHER_NAMES) names.emplace_back(d.name);
  names.emplace_back("magick");
  for (PictureSet set : {PictureSet::Tuning, PictureSet::HeldOut}) {
    std::map<std::pair<std::string, Adapter>, std::vector<const Trial*>> groups;
    for (const Trial& t : trials)
      if (t.picture->set == set) groups[{t.picture->kind, t.adapter}].push_back(&t);
    std::printf("\nmeans over the %s set: near SSIM / normal SSIM / colour error\n%-10s %-3s", set_name(set), "kind",
                "scr");
    for (const std::string& n : names) std::printf(" %20.20s", n.c_str());
    std::printf(" %17s\n", "search/fs SSIM");
    for (const auto& [key, group] : groups) {
      std::printf("%-10s %-3s", key.first.c_str(), screen_name(key.second));
      std::map<std::string, Scores> mean;
      for (const std::string& n : names) {
        Scores& m = mean[n];
        for (const Trial* t : group) {
          const Scores& s = t->scores.at(n);
          m.near += s.near / group.size(), m.normal += s.normal / group.size();
          m.colour_error += s.colour_error / group.size();
        }
        std::printf("  %.3f/%.3f/%5.2f", m.near, m.normal, m.colour_error);
      }
      std::printf("  %.3f %.3f\n", mean[DEFAULT_NAME].near / mean[REFERENCE_NAME].near,
                  mean[DEFAULT_NAME].normal / mean[REFERENCE_NAME].normal);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Scores vexo-picture's dithers on a tuning set and a held-out set of pictures, beside ImageMagick's\n"
      "Floyd-Steinberg dithering: SSIM of the blurred screen light against the blurred picture (1 is\n"
      "identical) from two distances, colour error, and conversion time."};
  std::string skimage_data = "/usr/lib/python3/dist-packages/skimage/data";
  std::string poster = VEXO_PICTURE_POSTER, held_out = VEXO_PICTURE_HELD_OUT;
  int repeats = 5;
  app.add_option("--skimage-data", skimage_data, "folder with scikit-image's photographs")->capture_default_str();
  app.add_option("--poster", poster, "SVG drawing to include in the tuning set")->capture_default_str();
  app.add_option("--held-out", held_out, "folder with the held-out line art and text (SVG)")->capture_default_str();
  app.add_option("--repeat", repeats, "timing runs per picture (the fastest counts)")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  // The photographs come with python3-skimage: chelsea, coffee and camera are CC0; astronaut
  // (NASA) and rocket (SpaceX) are in the public domain.
  struct Photo {
    const char* file;
    PictureSet set;
    const char* kind;
  };
  std::vector<TestPicture> pictures;
  for (const Photo& photo :
       {Photo{"chelsea.png", PictureSet::Tuning, "photo"}, Photo{"coffee.png", PictureSet::Tuning, "photo"},
        Photo{"astronaut.png", PictureSet::HeldOut, "photo"}, Photo{"rocket.jpg", PictureSet::HeldOut, "photo"},
        Photo{"camera.png", PictureSet::HeldOut, "grey photo"}}) {
    const fs::path file = fs::path(skimage_data) / photo.file;
    const std::string name = file.stem();
    // Through ImageMagick, so that grey and JPEG files all arrive as RGB PNG.
    if (fs::exists(file))
      pictures.push_back(
          {name, photo.set, photo.kind, "convert " + shell_quoted(file) + " -type TrueColor \"PNG24:$OUT\""});
    else
      std::cerr << "note: " << file << " not found (package python3-skimage), left out\n";
  }
  pictures.push_back({"rose", PictureSet::Tuning, "photo", "convert rose: \"$OUT\""});
  pictures.push_back({"logo", PictureSet::Tuning, "drawing", "convert logo: \"$OUT\""});
  pictures.push_back({"wizard", PictureSet::Tuning, "drawing", "convert wizard: \"$OUT\""});
  const std::string render = "rsvg-convert -w 1440 -h 1080 ";
  pictures.push_back({"poster", PictureSet::Tuning, "drawing", render + shell_quoted(poster) + " -o \"$OUT\""});
  pictures.push_back({"lines", PictureSet::HeldOut, "line art",
                      render + shell_quoted(fs::path(held_out) / "lines.svg") + " -o \"$OUT\""});
  pictures.push_back(
      {"text", PictureSet::HeldOut, "text", render + shell_quoted(fs::path(held_out) / "text.svg") + " -o \"$OUT\""});

  try {
    const vexo::test::TempFolder folder("bench-picture");
    const fs::path& work = folder.path();
    std::vector<Trial> trials;
    for (const TestPicture& p : pictures) {
      const fs::path source = work / (p.name + ".png"), prepared = work / (p.name + "-4x3.png");
      run("OUT=" + shell_quoted(source) + " && " + p.command);
      const Srgb8Image shaped = crop_to_screen_shape(load_srgb8(source));
      write_all_or_nothing(work,
                           {{prepared.filename(), vexo::output::png_bytes(shaped.width, shaped.height, shaped.rgb)}});
      const LinearImage picture = to_linear(shaped);

      for (Adapter adapter : {Adapter::Cga, Adapter::Hgc}) {
        const AdapterGeometry& g = geometry(adapter);
        const Palette palette = dither_palette(adapter);
        LinearImage square = resample(picture, 0, 0, picture.width, picture.height, g.width, g.square_height);
        Trial t{&p, adapter, luminance_of(square), std::move(square), {}, 0};
        for (LinearRgb& c : t.aimed.pixels) {
          const float y = luminance(c);
          c = palette.reachable(adapter == Adapter::Hgc ? LinearRgb{y, y, y} : c);
        }
        for (const DitherName& d : DITHER_NAMES)
          t.scores[std::string(d.name)] = score(t, convert_picture(picture, adapter, {Framing::Crop, d.method}));
        t.scores["magick"] = score(t, imagemagick_dither(prepared, g, target_palette(adapter), work));
        t.milliseconds = milliseconds_to_convert(prepared, adapter, repeats);
        trials.push_back(std::move(t));
      }
    }
    print_trials(trials);
    print_means(trials);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bench-picture: " << e.what() << "\n";
    return 1;
  }
}
