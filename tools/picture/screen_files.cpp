#include "screen_files.hpp"

#include "image_io.hpp"

namespace vexo::picture {

std::vector<OutputFile> screen_files(Adapter adapter, const IndexGrid& grid) {
  const AdapterGeometry& g = geometry(adapter);
  std::vector<uint8_t> image = pack_screen(adapter, grid);
  std::vector<uint8_t> preview = encode_png_rgb(g.width, g.height, screen_to_rgb(adapter, image));
  const std::string name(g.file_name);
  return {{name, std::move(image)}, {name + ".png", std::move(preview)}};
}

}  // namespace vexo::picture
