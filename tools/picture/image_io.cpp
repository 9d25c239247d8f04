// PNG and JPEG decoding with size checks, and PNG encoding for the previews.
#include "picture/image_io.hpp"

#include <png.h>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <cstdio>

#include <array>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace vexo::picture {
namespace {

enum class FileKind { Png, Jpeg, Other };

// Empty when a picture of that size may be read, else why not.
std::string size_problem(uint64_t width, uint64_t height) {
  if (width * height <= MAX_PIXELS) return {};
  return std::to_string(width) + " x " + std::to_string(height) + " pixels is more than the " +
         std::to_string(MAX_PIXELS) + " pixels this tool reads";
}

FileKind sniff(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UserError("cannot open " + path.string() + ": " + std::strerror(errno));
  std::array<unsigned char, 8> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  const auto got = static_cast<size_t>(in.gcount());
  if (got == head.size() && png_sig_cmp(head.data(), 0, head.size()) == 0) return FileKind::Png;
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return FileKind::Jpeg;
  return FileKind::Other;
}

Srgb8Image load_png(const std::filesystem::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  auto fail = [&](const char* what) -> UserError {
    UserError error(path.string() + ": " + what + ": " + png.message);
    png_image_free(&png);
    return error;
  };
  if (!png_image_begin_read_from_file(&png, path.c_str())) throw fail("not a readable PNG");
  if (const std::string problem = size_problem(png.width, png.height); !problem.empty()) {
    png_image_free(&png);
    throw UserError(path.string() + ": " + problem);
  }
  png.format = PNG_FORMAT_RGB;
  Srgb8Image image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  const png_color black{0, 0, 0};
  if (!png_image_finish_read(&png, &black, image.rgb.data(), 0, nullptr)) throw fail("corrupt or truncated PNG");
  return image;
}

// libjpeg reports errors through callbacks; they jump back here with the message kept.
struct JpegErrorTrap {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX]{};
  uint64_t too_large_width = 0;  // set, with the height, when the header claims too many pixels
  uint64_t too_large_height = 0;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
  auto* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
  info->err->format_message(info, trap->message);
  std::longjmp(trap->jump, 1);
}

// Warnings (a premature end of data among them) mean the picture is damaged: fail on them too.
void jpeg_message(j_common_ptr info, int level) {
  if (level < 0) jpeg_fail(info);
}

// Ink amounts to light, with black multiplying the three others. Files with Adobe's marker (as
// Photoshop writes them) hold the inks inverted, 255 for none.
void cmyk_to_rgb(const JSAMPLE* cmyk, int width, bool inverted, JSAMPLE* rgb) {
  for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    auto light = [&](int ink) { return inverted ? ink : 255 - ink; };
    const int k = light(cmyk[3]);
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<JSAMPLE>((light(cmyk[c]) * k + 127) / 255);
  }
}

// Decodes into `out`; false (with the reason in trap.message) on any error. Only C objects
// live in this frame, so the jump back from libjpeg's callbacks skips no destructor.
bool decode_jpeg(FILE* file, Srgb8Image& out, JpegErrorTrap& trap) {
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = jpeg_fail;
  trap.manager.emit_message = jpeg_message;
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  if (!size_problem(info.image_width, info.image_height).empty()) {
    trap.too_large_width = info.image_width;
    trap.too_large_height = info.image_height;
    jpeg_destroy_decompress(&info);
    return false;
  }
  // libjpeg turns YCCK into CMYK but neither into RGB: that is done here, line by line.
  const bool inks = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = inks ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  JSAMPARRAY ink_line =
      inks ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, info.output_width * 4, 1)
           : nullptr;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgb.data() + static_cast<size_t>(info.output_scanline) * out.width * 3;
    if (!inks) {
      jpeg_read_scanlines(&info, &row, 1);
      continue;
    }
    jpeg_read_scanlines(&info, ink_line, 1);
    cmyk_to_rgb(ink_line[0], out.width, info.saw_Adobe_marker, row);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

Srgb8Image load_jpeg(const std::filesystem::path& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw UserError("cannot open " + path.string() + ": " + std::strerror(errno));
  Srgb8Image image;
  JpegErrorTrap trap;
  if (!decode_jpeg(file.get(), image, trap)) {
    if (trap.too_large_width != 0) {
      throw UserError(path.string() + ": " + size_problem(trap.too_large_width, trap.too_large_height));
    }
    throw UserError(path.string() + ": corrupt or truncated JPEG: " + trap.message);
  }
  return image;
}

}  // namespace

Srgb8Image load_srgb8(const std::filesystem::path& path) {
  switch (sniff(path)) {
    case FileKind::Png: return load_png(path);
    case FileKind::Jpeg: return load_jpeg(path);
    case FileKind::Other: break;
  }
  throw UserError(path.string() + ": not a PNG or JPEG image");
}

}  // namespace vexo::picture
