// vexo-picture as a user runs it: the files it writes, the inputs it reads or refuses, and failed writes.
#include <gtest/gtest.h>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <png.h>
#include <sys/resource.h>
#include <zlib.h>

#include "output/png_output.hpp"
#include "picture/image_io.hpp"
#include "picture/output_files.hpp"
#include "picture/preview.hpp"
#include "picture/screen_format.hpp"
#include "support/command_run.hpp"
#include "support/fault_injection.hpp"
#include "support/link_race.hpp"
#include "support/non_regular_files.hpp"
#include "support/shell_quoted.hpp"
#include "support/temp_folder.hpp"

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

// JPEG file contents for pixels of `components` channels in the colour space `input`, stored in
// libjpeg's default colour space for it or in `stored`.
std::vector<uint8_t> compress_jpeg(int width, int height, const std::vector<uint8_t>& pixels, int components,
                                   J_COLOR_SPACE input, std::optional<J_COLOR_SPACE> stored = std::nullopt) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = input;
  jpeg_set_defaults(&info);
  if (stored) jpeg_set_colorspace(&info, *stored);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + static_cast<size_t>(info.next_scanline) * width * components;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> bytes(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return bytes;
}

std::vector<uint8_t> encode_jpeg(const Srgb8Image& image) {
  return compress_jpeg(image.width, image.height, image.rgb, 3, JCS_RGB);
}

// The picture as printing inks, the way pictures made for print are saved: black takes what the
// three colours share, and each ink is stored inverted, as the Adobe marker libjpeg writes for
// CMYK says (and as Photoshop stores them).
std::vector<uint8_t> encode_ink_jpeg(const Srgb8Image& image, J_COLOR_SPACE stored) {
  std::vector<uint8_t> inks;
  for (size_t i = 0; i < image.rgb.size(); i += 3) {
    const int most = std::max({image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]});
    for (int c = 0; c < 3; ++c) {
      const int ink = most == 0 ? 0 : (most - image.rgb[i + c]) * 255 / most;
      inks.push_back(static_cast<uint8_t>(255 - ink));
    }
    inks.push_back(static_cast<uint8_t>(most));  // black's ink, 255 - most, inverted
  }
  return compress_jpeg(image.width, image.height, inks, 4, JCS_CMYK, stored);
}

// PNG file contents for the picture, interlaced (Adam7): the passes come one after the other.
std::vector<uint8_t> encode_interlaced_png(const Srgb8Image& image) {
  std::vector<uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &bytes,
      [](png_structp p, png_bytep data, size_t size) {
        static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p))
            ->insert(static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p))->end(), data, data + size);
      },
      nullptr);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows;
  for (int y = 0; y < image.height; ++y)
    rows.push_back(const_cast<uint8_t*>(image.rgb.data()) + static_cast<size_t>(y) * image.width * 3);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

struct CommandResult {
  int status;
  std::string errors;
};

// The command runs with its address space limited to 2 GB, far more than a screen's picture
// needs, so that a picture decoded before its size is checked fails here. AddressSanitizer
// reserves terabytes of address space for itself, so builds with it run unlimited.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* MEMORY_LIMIT = "";
#else
constexpr const char* MEMORY_LIMIT = "ulimit -v 2000000; ";
#endif

class CommandTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory(out); }

  // wrapper runs the command (e.g. under strace).
  CommandResult convert(const fs::path& input, const std::string& options = "", const std::string& wrapper = "") {
    const fs::path errors = root / "stderr.txt";
    const std::string command = MEMORY_LIMIT + wrapper + VEXO_PICTURE_COMMAND + " '" + input.string() + "' -o '" +
                                out.string() + "' " + options + " >/dev/null 2>'" + errors.string() + "'";
    const int status = std::system(command.c_str());
    const std::vector<uint8_t> text = read_bytes(errors);
    return {WEXITSTATUS(status), std::string(text.begin(), text.end())};
  }

  std::vector<std::string> written() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) {
      const std::string kind = vexo::test::kind_at(entry.path());
      names.push_back(entry.path().filename().string() + (kind == "file" ? "" : " (" + kind + ")"));
    }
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
  write_bytes(input, vexo::output::png_bytes(picture.width, picture.height, picture.rgb));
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
  write_bytes(input, vexo::output::png_bytes(picture.width, picture.height, picture.rgb));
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

// Unknown names, and the numbers CLI11 would take for the choices' positions, are refused as a
// bad command line before anything is written; names are taken in any case.
TEST_F(CommandTest, TakesChoicesByNameOnly) {
  const Srgb8Image picture = sample_picture();
  const fs::path input = root / "in.png";
  write_bytes(input, vexo::output::png_bytes(picture.width, picture.height, picture.rgb));
  for (const char* options :
       {"--preview square", "--view close", "--view", "--dither 3", "--adapter 0", "--fit 1", "--view 2"}) {
    const CommandResult run = convert(input, options);
    EXPECT_EQ(run.status, 2) << options << ": " << run.errors;
    EXPECT_NE(run.errors.find(std::string(options).substr(0, std::string(options).find(' '))), std::string::npos)
        << options << ": " << run.errors;
    EXPECT_TRUE(written().empty()) << options;
  }
  const CommandResult run = convert(input, "--adapter HGC --dither Bayer");
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(written(), (std::vector<std::string>{"vexo.hgc", "vexo.hgc.png"}));
}

// As vexo-encode does, the output folder is made when it is missing, parents and all.
TEST_F(CommandTest, MakesAMissingOutputFolder) {
  const Srgb8Image picture = sample_picture();
  const fs::path input = root / "in.png";
  write_bytes(input, vexo::output::png_bytes(picture.width, picture.height, picture.rgb));
  fs::remove(out);
  const fs::path nested = out / "new" / "folder";
  const std::string command = std::string(VEXO_PICTURE_COMMAND) + " '" + input.string() + "' --adapter cga -o '" +
                              nested.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
  EXPECT_EQ(read_bytes(nested / "vexo.cga").size(), 16384u);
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
  const auto contents =
      bad.make(vexo::output::png_bytes(picture.width, picture.height, picture.rgb), encode_jpeg(picture));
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

void put_big_endian(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

// The PNG with its header claiming another size, its checksum made right: a valid header.
std::vector<uint8_t> png_claiming(const std::vector<uint8_t>& png, uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes = png;
  constexpr size_t IHDR_TYPE = 12, IHDR_DATA = 16, IHDR_DATA_SIZE = 13;
  put_big_endian(bytes, IHDR_DATA, width, 4);
  put_big_endian(bytes, IHDR_DATA + 4, height, 4);
  const uLong crc = crc32(0, bytes.data() + IHDR_TYPE, 4 + IHDR_DATA_SIZE);
  put_big_endian(bytes, IHDR_DATA + IHDR_DATA_SIZE, static_cast<uint32_t>(crc), 4);
  return bytes;
}

// The JPEG with its frame header claiming another size.
std::vector<uint8_t> jpeg_claiming(const std::vector<uint8_t>& jpeg, uint16_t width, uint16_t height) {
  std::vector<uint8_t> bytes = jpeg;
  for (size_t at = 2; at + 9 < bytes.size(); ++at)
    if (bytes[at] == 0xFF && bytes[at + 1] == 0xC0) {  // start of a baseline frame
      put_big_endian(bytes, at + 5, height, 2);
      put_big_endian(bytes, at + 7, width, 2);
      break;
    }
  return bytes;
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
        BadInput{"truncated_png",
                 [](auto& png, auto&) -> std::optional<std::vector<uint8_t>> { return first_half(png); }, "PNG"},
        BadInput{"corrupt_png",
                 [](auto& png, auto&) -> std::optional<std::vector<uint8_t>> {
                   std::vector<uint8_t> bytes = png;
                   for (size_t i = 60; i < 90 && i < bytes.size(); ++i) bytes[i] ^= 0x5A;  // inside the image data
                   return bytes;
                 },
                 "PNG"},
        // Refused from the header, before any memory is taken for the pixels (the command runs
        // with its address space limited, see convert()).
        BadInput{
            "jpeg_claiming_65000_square",
            [](auto&, auto& jpeg) -> std::optional<std::vector<uint8_t>> { return jpeg_claiming(jpeg, 65000, 65000); },
            "65000 x 65000 pixels is more than the 52000000 pixels this tool reads"},
        BadInput{
            "png_claiming_60000_square",
            [](auto& png, auto&) -> std::optional<std::vector<uint8_t>> { return png_claiming(png, 60000, 60000); },
            "60000 x 60000 pixels is more than the 52000000"},
        BadInput{
            "png_40000_square",
            [](auto& png, auto&) -> std::optional<std::vector<uint8_t>> { return png_claiming(png, 40000, 40000); },
            "40000 x 40000 pixels is more than the 52000000"},
        BadInput{"png_just_over_the_limit",
                 [](auto& png, auto&) -> std::optional<std::vector<uint8_t>> { return png_claiming(png, 7212, 7211); },
                 "7212 x 7211 pixels is more than the 52000000"},
        BadInput{"truncated_jpeg",
                 [](auto&, auto& jpeg) -> std::optional<std::vector<uint8_t>> { return first_half(jpeg); }, "JPEG"}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture within the pixel limit can still be more than a process may take: the run says so,
// naming the file, instead of dying with the allocator's exception. The limit is set with
// ulimit, which AddressSanitizer's own reservations do not survive.
TEST_F(CommandTest, RunningOutOfMemorySaysSoAndNamesTheFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
#endif
  const Srgb8Image picture = sample_picture();
  const fs::path input = root / "large.png";
  // 25 million pixels claimed: 75 MB for them, over the 64 MB the run may take.
  write_bytes(input, png_claiming(vexo::output::png_bytes(picture.width, picture.height, picture.rgb), 5000, 5000));
  const CommandResult run = convert(input, "", "ulimit -v 64000; ");
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_NE(run.errors.find(input.string() + ": there is not enough memory to convert it"), std::string::npos)
      << run.errors;
  EXPECT_TRUE(written().empty());
}

struct GoodInput {
  const char* name;
  Srgb8Image picture;
  std::vector<uint8_t> (*encode)(const Srgb8Image&);
  double mean_difference;  // allowed between the pixels read and the picture's (JPEG loses a little)
  long max_memory_mb;      // of the command's run, 0 for no check
};

// Peak memory of the command, which runs first in its test: the largest child so far.
long children_peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss / 1024;
}

// Whatever the allocator keeps back (AddressSanitizer holds freed memory for a while) comes on top.
#if defined(__SANITIZE_ADDRESS__)
constexpr long MEMORY_SLACK_MB = 128;
#else
constexpr long MEMORY_SLACK_MB = 0;
#endif

class GoodInputTest : public CommandTest, public testing::WithParamInterface<GoodInput> {};

// Files of the less common kinds are read as the picture they hold and converted, in memory
// bounded by the screens' sizes rather than by the picture's shape.
TEST_P(GoodInputTest, IsReadAsThePictureItHoldsAndConverted) {
  const GoodInput& good = GetParam();
  const fs::path input = root / (std::string(good.name) + ".img");
  write_bytes(input, good.encode(good.picture));
  const CommandResult run = convert(input);
  ASSERT_EQ(run.status, 0) << run.errors;
  if (good.max_memory_mb > 0) {
    EXPECT_LE(children_peak_mb(), good.max_memory_mb + MEMORY_SLACK_MB);
  }
  EXPECT_EQ(written(), (std::vector<std::string>{"vexo.cga", "vexo.cga.png", "vexo.hgc", "vexo.hgc.png"}));

  const Srgb8Image read = load_srgb8(input);
  ASSERT_EQ(read.width, good.picture.width);
  ASSERT_EQ(read.height, good.picture.height);
  double difference = 0;
  for (size_t i = 0; i < read.rgb.size(); ++i) difference += std::abs(read.rgb[i] - good.picture.rgb[i]);
  EXPECT_LE(difference / read.rgb.size(), good.mean_difference);
}

// One pixel wide and a million tall: a few kilobytes of file, cropped to a sliver of one pixel
// that fills the screens.
Srgb8Image thin_picture() {
  Srgb8Image image{1, 1'000'000, {}};
  for (int y = 0; y < image.height; ++y)
    image.rgb.insert(image.rgb.end(), {static_cast<uint8_t>(y), 128, static_cast<uint8_t>(y >> 8)});
  return image;
}

std::vector<uint8_t> encode_png(const Srgb8Image& image) {
  return vexo::output::png_bytes(image.width, image.height, image.rgb);
}

INSTANTIATE_TEST_SUITE_P(Inputs, GoodInputTest,
                         testing::Values(GoodInput{"interlaced_png", sample_picture(), encode_interlaced_png, 0, 0},
                                         GoodInput{"cmyk_jpeg", sample_picture(),
                                                   [](auto& p) { return encode_ink_jpeg(p, JCS_CMYK); }, 3, 0},
                                         GoodInput{"ycck_jpeg", sample_picture(),
                                                   [](auto& p) { return encode_ink_jpeg(p, JCS_YCCK); }, 3, 0},
                                         // Once 8.5 GB: the crop's horizontal pass covered every source line.
                                         GoodInput{"png_1_by_1000000", thin_picture(), encode_png, 0, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OutputClash {
  const char* name;
  const char* input;  // where the sample picture is put, under the test's folder
  void (*setup)(const fs::path& out);
  const char* fault;  // a write fault injected with strace, or ""
  const char* says;
};

class OutputClashTest : public CommandTest, public testing::WithParamInterface<OutputClash> {};

// The set is written whole or not at all: whatever stands in the way, the folder stays as it was.
TEST_P(OutputClashTest, RefusesAndLeavesTheFolderAsItWas) {
  const OutputClash& clash = GetParam();
  if (*clash.fault) {
    if (const std::string problem = vexo::test::strace_problem(); !problem.empty()) GTEST_SKIP() << problem;
  }
  const Srgb8Image picture = sample_picture();
  write_bytes(root / clash.input, vexo::output::png_bytes(picture.width, picture.height, picture.rgb));
  clash.setup(out);
  if (IsSkipped()) return;
  const std::vector<std::string> before = written();
  const CommandResult run =
      convert(root / clash.input, "", *clash.fault ? vexo::test::with_fault(clash.fault, "") : "");
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_NE(run.errors.find(clash.says), std::string::npos) << run.errors;
  EXPECT_EQ(written(), before);
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, OutputClashTest,
    testing::Values(OutputClash{"hgc_is_a_folder", "in.png",
                                [](const fs::path& out) { fs::create_directory(out / "vexo.hgc"); }, "",
                                "vexo.hgc: is a folder, cannot replace it with a file"},
                    OutputClash{"hgc_is_a_device", "in.png",
                                [](const fs::path& out) {
                                  vexo::test::make_non_regular(out / "vexo.hgc", vexo::test::NonRegular::Device);
                                },
                                "", "vexo.hgc: is a device, cannot replace it with a file; nothing was written"},
                    OutputClash{"cga_preview_is_a_fifo", "in.png",
                                [](const fs::path& out) {
                                  vexo::test::make_non_regular(out / "vexo.cga.png", vexo::test::NonRegular::Fifo);
                                },
                                "", "vexo.cga.png: is a FIFO, cannot replace it with a file"},
                    OutputClash{"output_is_the_input", "out/vexo.cga.png", [](const fs::path&) {}, "",
                                "vexo.cga.png: is the input"},
                    OutputClash{"foreign_note", "in.png",
                                [](const fs::path& out) { std::ofstream(out / "INCOMPLETE.txt") << "shopping\n"; }, "",
                                "INCOMPLETE.txt: is in the way and not a note of ours"},
                    // A note crafted to have an unrelated file replaced by a link to another.
                    OutputClash{"note_naming_a_file_not_ours", "in.png",
                                [](const fs::path& out) {
                                  std::ofstream(out / "report.doc") << "a report\n";
                                  std::ofstream(out / "elsewhere.doc") << "something else\n";
                                  fs::create_symlink("elsewhere.doc", out / ".vexo-tmp-1-report.doc");
                                  std::ofstream(out / "INCOMPLETE.txt")
                                      << "An incomplete set of files: x\n  .vexo-tmp-1-report.doc -> report.doc\n";
                                },
                                "", "INCOMPLETE.txt: has a line it cannot use (line 2)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Apart from the table above: the sanitizers' own start-up writes would take the fault.
INSTANTIATE_TEST_SUITE_P(Writes, OutputClashTest,
                         testing::Values(OutputClash{"disk_full", "in.png", [](const fs::path&) {},
                                                     "write:error=ENOSPC:when=1",
                                                     "vexo.cga: writing failed (No space left on device)"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PlantedLinks {
  const char* name;
  std::vector<std::string> at;  // the files whose temporaries get the links
};

class LinkRaceTest : public CommandTest, public testing::WithParamInterface<PlantedLinks> {};

// Another process keeps planting links at the temporaries' names while the tool writes: no file
// outside the folder changes, no link takes a file's place, and the tool says what happened.
TEST_P(LinkRaceTest, FollowsNoLinkAndSaysSo) {
  const Srgb8Image picture = sample_picture();
  const fs::path input = root / "in.png";
  write_bytes(input, vexo::output::png_bytes(picture.width, picture.height, picture.rgb));
  const vexo::test::LinkRace race = vexo::test::race_links(
      std::string(VEXO_PICTURE_COMMAND) + " '" + input.string() + "' -o '" + out.string() + "'", out, GetParam().at);
  for (const std::string& problem : race.problems) ADD_FAILURE() << problem;
  EXPECT_GT(race.reported, 0) << "in " << race.runs << " runs";
}

INSTANTIATE_TEST_SUITE_P(BadInput, LinkRaceTest,
                         testing::Values(PlantedLinks{"links_at_every_file",
                                                      {"vexo.cga", "vexo.cga.png", "vexo.hgc", "vexo.hgc.png"}},
                                         PlantedLinks{"link_at_the_note", {"INCOMPLETE.txt"}}),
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
  } catch (const vexo::UserError& e) {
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
