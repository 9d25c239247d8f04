// vexo-picture: turns a PNG or JPEG into the CGA and Hercules screen image files.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <map>
#include <new>

#include "cli/named_options.hpp"
#include "cli/tool_main.hpp"
#include "cli/tool_version.hpp"
#include "picture/convert.hpp"
#include "picture/image_io.hpp"
#include "picture/output_files.hpp"

using namespace vexo::picture;

namespace {

enum class AdapterChoice { Cga, Hgc, Both };

std::map<std::string, DitherMethod> dither_choices() {
  std::map<std::string, DitherMethod> choices;
  for (const DitherName& d : DITHER_NAMES) choices.emplace(std::string(d.name), d.method);
  return choices;
}

std::map<std::string, ViewDistance> view_choices() {
  std::map<std::string, ViewDistance> choices;
  for (const ViewName& v : VIEW_NAMES) choices.emplace(std::string(v.name), v.view);
  return choices;
}

std::string view_help() {
  std::string text = "how far away the screen is seen from, for --dither search:";
  for (const ViewName& v : VIEW_NAMES) {
    char line[160];
    std::snprintf(line, sizeof line, "\n  %-6s about %g screen width%s away: %s", std::string(v.name).c_str(),
                  v.screen_widths, v.screen_widths == 1 ? "" : "s", std::string(v.seen).c_str());
    text += line;
  }
  return text;
}

std::string dither_option_text() {
  std::string text;
  for (const DitherName& d : DITHER_NAMES) text += (text.empty() ? "" : "|") + std::string(d.name);
  return text + " (default: " + std::string(dither_name(ConvertOptions{}.dither)) + ")";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Converts a PNG or JPEG picture into the screen image files vexo.cga (CGA 320x200, 4 colours)\n"
      "and vexo.hgc (Hercules 720x348, 1 bit), each with a PNG preview (vexo.cga.png, vexo.hgc.png)\n"
      "in the colours and at the 4:3 shape the screen shows. The picture is framed for a 4:3\n"
      "screen, scaled for each adapter's pixel shape and dithered in linear light.",
      "vexo-picture"};
  vexo::cli::describe_tool(app);
  std::string input;
  std::string output_folder = ".";
  AdapterChoice adapters = AdapterChoice::Both;
  ConvertOptions options;
  app.add_option("input", input, "picture to convert (PNG or JPEG)")->required();
  app.add_option("-o,--output", output_folder, "folder to write the files into (made if missing)")
      ->capture_default_str();
  vexo::cli::add_named_option(app, "--adapter", adapters,
                              {{"cga", AdapterChoice::Cga}, {"hgc", AdapterChoice::Hgc}, {"both", AdapterChoice::Both}},
                              "which screen image files to write")
      ->option_text("cga|hgc|both (default: both)");
  vexo::cli::add_named_option(app, "--fit", options.framing, {{"crop", Framing::Crop}, {"fit", Framing::Fit}},
                              "crop: fill the screen, cutting what overhangs; fit: show all, with black bars")
      ->option_text("crop|fit (default: crop)");
  vexo::cli::add_named_option(app, "--dither", options.dither, dither_choices(),
                              "how to spread the few colours; search refines Floyd-Steinberg's dots so that the "
                              "screen\nlooks closest to the picture from the --view distance, and from nearer")
      ->option_text(dither_option_text());
  vexo::cli::add_named_option(app, "--view", options.view, view_choices(), view_help())
      ->option_text("near|normal|far (default: " + std::string(view_name(ConvertOptions{}.view).name) + ")");
  PreviewShape preview = PreviewShape::Screen;
  std::map<std::string, PreviewShape> preview_choices;
  for (const PreviewName& p : PREVIEW_NAMES) preview_choices.emplace(std::string(p.name), p.shape);
  vexo::cli::add_named_option(
      app, "--preview", preview, preview_choices,
      "shape of the PNG previews: screen, 4:3 as the screen shows it (640x480 CGA, 720x540 Hercules,\n"
      "each pixel repeated, never blurred); exact, one PNG pixel per screen pixel (320x200, 720x348)")
      ->option_text("screen|exact (default: screen)");
  return vexo::cli::run_tool(app, argc, argv, [&] {
    std::vector<OutputFile> files;
    try {
      // Kept as the file's 8-bit pixels, read into linear light only where the resampling looks.
      const Srgb8Image picture = load_srgb8(input);
      for (Adapter adapter : {Adapter::Cga, Adapter::Hgc}) {
        const bool wanted =
            adapters == AdapterChoice::Both || (adapter == Adapter::Cga) == (adapters == AdapterChoice::Cga);
        if (!wanted) continue;
        for (OutputFile& f : screen_files(adapter, convert_picture(picture, adapter, options), preview))
          files.push_back(std::move(f));
      }
    } catch (const std::bad_alloc&) {
      // A picture within the pixel limit may still need more than the memory this process may take.
      throw vexo::UserError(input + ": there is not enough memory to convert it");
    }
    write_all_or_nothing(output_folder, files, input);
    for (const OutputFile& f : files) std::cout << (std::filesystem::path(output_folder) / f.name).string() << "\n";
    return vexo::cli::EXIT_DONE;
  });
}
