#include <gtest/gtest.h>

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "image_io.hpp"
#include "output_files.hpp"
#include "preview.hpp"
#include "screen_format.hpp"
#include "temp_folder.hpp"

using namespace vexo::picture;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A small colourful picture: a gradient with a bright square.
Srgb8Image sample_picture(int width = 96, int height = 64) {
  Srgb8Image image{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool square = x > width / 3 && x < width / 2 && y > height / 3 && y < height / 2;
      image.rgb.insert(image.rgb.end(), {static_cast<uint8_t>(255 * x / width), static_cast<uint8_t>(255 * y / height),
                                         static_cast<uint8_t>(square ? 255 : 60)});
    }
  return image;
}

std::vector<uint8_t> encode_jpeg(const Srgb8Image& image) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(image.rgb.data()) + static_cast<size_t>(info.next_scanline) * image.width * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> bytes(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return bytes;
}

struct CommandResult {
  int status;
  std::string errors;
};

class CommandTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory(out); }

  CommandResult convert(const fs::path& input, const std::string& options = "") {
    const fs::path errors = root / "stderr.txt";
    const std::string command = std::string(VEXO_PICTURE_COMMAND) + " '" + input.string() + "' -o '" +
                                out.string() + "' " + options + " >/dev/null 2>'" + errors.string() + "'";
    const int status = std::system(command.c_str());
    const std::vector<uint8_t> text = read_bytes(errors);
    return {WEXITSTATUS(status), std::string(text.begin(), text.end())};
  }

  std::vector<std::string> written() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  vexo::test::TempFolder folder{"vexo-picture-test"};
  const fs::path root = folder.path();
  const fs::path out = root / "out";
};

TEST_F(CommandTest, WritesBothScreensAndTheirPreviews) {
  const Srgb8Image picture = sample_picture();
  const fs::path input = root / "in.png";
  write_bytes(input, encode_png_rgb(picture.width, picture.height, picture.rgb));
  const CommandResult run = convert(input);
  ASSERT_EQ(run.status, 0) << run.errors;
  ASSERT_EQ(written(), (std::vector<std::string>{"vexo.cga", "vexo.cga.png", "vexo.hgc", "vexo.hgc.png"}));

  for (Adapter adapter : {Adapter::Cga, Adapter::Hgc}) {
    const AdapterGeometry& g = geometry(adapter);
    const std::vector<uint8_t> image = read_bytes(out / g.file_name);
    EXPECT_EQ(image.size(), adapter == Adapter::Cga ? 16384u : 32768u);
    // The preview is at the screen's 4:3 shape, the screen's pixels repeated.
    const Srgb8Image preview = load_srgb8(out / (std::string(g.file_name) + ".png"));
    EXPECT_EQ(preview.width, adapter == Adapter::Cga ? 640 : 720);
    EXPECT_EQ(preview.height, adapter == Adapter::Cga ? 480 : 540);
    EXPECT_EQ(preview.rgb, shape_preview(g, screen_to_rgb(adapter, image), PreviewShape::Screen).rgb)
        << "preview differs from the screen image";
    // The picture is not lost on the way: the screen is neither blank nor solid.
    const IndexGrid grid = unpack_screen(adapter, image);
    EXPECT_GT(std::count(grid.indices.begin(), grid.indices.end(), 0), 100);
    EXPECT_GT(std::count_if(grid.indices.begin(), grid.indices.end(), [](uint8_t i) { return i != 0; }), 100);
  }
}

TEST_F(CommandTest, ReadsJpegAndWritesOnlyTheChosenAdapter) {
  const fs::path input = root / "in.jpg";
  write_bytes(input, encode_jpeg(sample_picture()));
  const CommandResult run = convert(input, "--adapter hgc --fit fit --dither atkinson");
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(written(), (std::vector<std::string>{"vexo.hgc", "vexo.hgc.png"}));
  EXPECT_EQ(read_bytes(out / "vexo.hgc").size(), 32768u);
}

// --preview exact keeps one PNG pixel per screen pixel; --view is taken by name, and the
// distances differ in what they draw.
TEST_F(CommandTest, ExactPreviewAndViewingDistance) {
  const Srgb8Image picture = sample_picture();
  const fs::path input = root / "in.png";
  write_bytes(input, encode_png_rgb(picture.width, picture.height, picture.rgb));
  std::vector<std::vector<uint8_t>> screens;
  for (const char* view : {"near", "far"}) {
    const CommandResult run = convert(input, std::string("--adapter cga --preview exact --view ") + view);
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::vector<uint8_t> image = read_bytes(out / "vexo.cga");
    const Srgb8Image preview = load_srgb8(out / "vexo.cga.png");
    EXPECT_EQ(preview.width, 320);
    EXPECT_EQ(preview.height, 200);
    EXPECT_EQ(preview.rgb, screen_to_rgb(Adapter::Cga, image));
    screens.push_back(image);
  }
  EXPECT_NE(screens[0], screens[1]);
}

// Unknown shapes and distances are refused before anything is written.
TEST_F(CommandTest, RefusesUnknownPreviewOrView) {
  const Srgb8Image picture = sample_picture();
  const fs::path input = root / "in.png";
  write_bytes(input, encode_png_rgb(picture.width, picture.height, picture.rgb));
  for (const char* options : {"--preview square", "--view close", "--view"}) {
    const CommandResult run = convert(input, options);
    EXPECT_NE(run.status, 0) << options;
    EXPECT_TRUE(written().empty()) << options;
  }
}

struct BadInput {
  const char* name;
  // Makes the input file's contents from a good PNG and a good JPEG of the sample picture;
  // nullopt leaves the file missing.
  std::optional<std::vector<uint8_t>> (*make)(const std::vector<uint8_t>& png, const std::vector<uint8_t>& jpeg);
  const char* says;  // part of the expected message
};

class BadInputTest : public CommandTest, public testing::WithParamInterface<BadInput> {};

// Every unreadable input fails with a message naming the file, and leaves no file behind.
TEST_P(BadInputTest, FailsNamingTheFileAndWritesNothing) {
  const BadInput& bad = GetParam();
  const Srgb8Image picture = sample_picture(200, 150);
  const auto contents = bad.make(encode_png_rgb(picture.width, picture.height, picture.rgb), encode_jpeg(picture));
  const fs::path input = root / (std::string(bad.name) + ".img");
  if (contents) write_bytes(input, *contents);
  const CommandResult run = convert(input);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.errors.find(input.string()), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find(bad.says), std::string::npos) << run.errors;
  EXPECT_TRUE(written().empty());
}

std::vector<uint8_t> first_half(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.begin() + bytes.size() / 2};
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputTest,
    testing::Values(
        BadInput{"missing", [](auto&, auto&) -> std::optional<std::vector<uint8_t>> { return std::nullopt; },
                 "No such file"},
        BadInput{"empty", [](auto&, auto&) -> std::optional<std::vector<uint8_t>> { return std::vector<uint8_t>{}; },
                 "not a PNG or JPEG"},
        BadInput{"text",
                 [](auto&, auto&) -> std::optional<std::vector<uint8_t>> {
                   const std::string text = "just some words\n";
                   return std::vector<uint8_t>(text.begin(), text.end());
                 },
                 "not a PNG or JPEG"},
        BadInput{"truncated_png", [](auto& png, auto&) -> std::optional<std::vector<uint8_t>> { return first_half(png); },
                 "PNG"},
        BadInput{"corrupt_png",
                 [](auto& png, auto&) -> std::optional<std::vector<uint8_t>> {
                   std::vector<uint8_t> bytes = png;
                   for (size_t i = 60; i < 90 && i < bytes.size(); ++i) bytes[i] ^= 0x5A;  // inside the image data
                   return bytes;
                 },
                 "PNG"},
        BadInput{"truncated_jpeg",
                 [](auto&, auto& jpeg) -> std::optional<std::vector<uint8_t>> { return first_half(jpeg); }, "JPEG"}),
    [](const auto& info) { return std::string(info.param.name); });

// When one file of a set cannot be written, none of the set appears and no temporary is left.
TEST(OutputFiles, AFailedFileLeavesTheFolderUntouched) {
  const vexo::test::TempFolder temp("vexo-picture-out");
  const fs::path& folder = temp.path();
  const std::vector<OutputFile> files{{"vexo.cga", std::vector<uint8_t>(16384, 1)},
                                      {"no-such-folder/vexo.hgc", std::vector<uint8_t>(32768, 2)}};
  try {
    write_all_or_nothing(folder, files);
    ADD_FAILURE() << "no error reported";
  } catch (const PictureError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-folder/vexo.hgc"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(OutputFiles, ReplacesExistingFilesWhole) {
  const vexo::test::TempFolder temp("vexo-picture-out");
  const fs::path& folder = temp.path();
  write_bytes(folder / "vexo.cga", std::vector<uint8_t>(40000, 9));
  write_all_or_nothing(folder, {{"vexo.cga", std::vector<uint8_t>(16384, 1)}});
  EXPECT_EQ(read_bytes(folder / "vexo.cga"), std::vector<uint8_t>(16384, 1));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
