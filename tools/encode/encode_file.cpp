#include "encode_file.hpp"

#include <string>

#include "audio_file.hpp"
#include "encode_error.hpp"
#include "output_set.hpp"
#include "program_blocks.hpp"
#include "program_file.hpp"
#include "sound_preview.hpp"

namespace vexo::encode {

FileReport encode_file(const FileJob& job) {
  const std::vector<std::uint8_t> program =
      job.program.empty() ? std::vector<std::uint8_t>{} : read_program(job.program);
  const MonoSound sound = read_mono(job.input);
  if (const std::string problem = unsupported_rate(sound.rate_hz); !problem.empty()) {
    throw EncodeError(job.input.string() + ": " + problem);
  }
  if (job.options.start_seconds >= sound.seconds()) {
    throw EncodeError(job.input.string() + ": the start point lies beyond the end of the sound");
  }
  FileReport report;
  report.recording = encode_recording(sound, job.options);

  OutputSet out(job.output_folder);
  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) {
    const Block& block = report.recording.blocks[b];
    out.add(block_file_name(b), [&](const std::filesystem::path& path) { write_bytes(path, block); });
  }
  if (job.preview) {
    const std::vector<float> preview = render_preview(report.recording.blocks);
    out.add("preview.wav", [&](const std::filesystem::path& path) { write_wav16(path, preview, PREVIEW_RATE_HZ); });
  }
  if (!job.program.empty()) {
    const std::vector<std::uint8_t> new_program = replace_blocks(program, report.recording.blocks);
    out.add(PROGRAM_FILE_NAME, [&](const std::filesystem::path& path) { write_bytes(path, new_program); });
  }
  report.written = out.commit();
  return report;
}

}  // namespace vexo::encode
