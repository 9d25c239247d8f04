// The screen image file and preview written for one adapter.
#include "picture/screen_files.hpp"

#include "output/png_output.hpp"
#include "picture/image_io.hpp"

namespace vexo::picture {

std::vector<OutputFile> screen_files(Adapter adapter, const IndexGrid& grid, PreviewShape shape) {
  const AdapterGeometry& g = geometry(adapter);
  std::vector<uint8_t> image = pack_screen(adapter, grid);
  const RgbPicture shaped = shape_preview(g, screen_to_rgb(adapter, image), shape);
  std::vector<uint8_t> preview = output::png_bytes(shaped.width, shaped.height, shaped.rgb);
  const std::string name(g.file_name);
  return {{name, std::move(image)}, {name + ".png", std::move(preview)}};
}

}  // namespace vexo::picture
