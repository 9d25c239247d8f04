// Writing the converter's files as one output set.
#include "picture/output_files.hpp"

#include "output/output_set.hpp"
#include "picture/image_io.hpp"

namespace vexo::picture {

void write_all_or_nothing(const std::filesystem::path& folder, const std::vector<OutputFile>& files,
                          const std::filesystem::path& input) {
  output::OutputSet set(folder, "vexo-picture", {input});
  for (const OutputFile& file : files) set.check(file.name);
  for (const OutputFile& file : files) set.add(file.name, file.bytes);
  set.commit();
}

}  // namespace vexo::picture
