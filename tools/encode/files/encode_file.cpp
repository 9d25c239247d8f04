// vexo-encode's file layer: read the sound, encode it, write the blocks, the preview and vexo.exe as one set.
#include "encode/files/encode_file.hpp"

#include <cmath>
#include <string>

#include "encode/core/program_blocks.hpp"
#include "encode/core/sound_preview.hpp"
#include "encode/files/audio_file.hpp"
#include "encode/files/program_file.hpp"
#include "error/user_error.hpp"
#include "output/output_set.hpp"
#include "output/wav_output.hpp"

namespace vexo::encode {
namespace {

constexpr const char* PREVIEW_NAME = "preview.wav";
// Seconds read past what the arrangement can use.
constexpr double READ_BEYOND_S = 2.0;

}  // namespace

FileReport encode_file(const FileJob& job) {
  const std::vector<std::uint8_t> program =
      job.program.empty() ? std::vector<std::uint8_t>{} : read_program(job.program);
  // What the blocks can hold after the start, and a little more so that a cut shows as one.
  const double wanted = job.options.start_seconds + MOST_SONG_SECONDS + READ_BEYOND_S;
  const MonoSound sound = read_mono(job.input, wanted, job.options.start_seconds);
  if (job.options.start_seconds >= sound.end_seconds()) {
    throw UserError(job.input.string() + ": the start point lies beyond the end of the sound");
  }
  // The output folder is made ready, and each name checked, before the work of encoding. The
  // program may be updated in place (it is read whole above); the sound may not be replaced.
  output::OutputSet out(job.output_folder, "vexo-encode", {job.input});
  std::vector<std::string> names;
  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) names.push_back(block_file_name(b));
  if (job.preview) names.push_back(PREVIEW_NAME);
  if (!job.program.empty()) names.push_back(PROGRAM_FILE_NAME);
  for (const std::string& name : names) out.check(name);

  FileReport report;
  if (!sound.warning.empty()) report.warning = job.input.string() + ": " + sound.warning;
  try {
    report.recording = encode_recording(sound, job.options);
  } catch (const std::exception& error) {
    throw UserError(job.input.string() + ": " + error.what());
  }
  // The file's part that was not read counts as cut.
  report.recording.source_seconds += sound.unread_seconds;
  if (job.options.arrangement == Arrangement::Straight)
    report.recording.fit.cut += static_cast<std::size_t>(std::llround(sound.unread_seconds * TICK_RATE_HZ));

  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) {
    const Block& block = report.recording.blocks[b];
    out.add(block_file_name(b), [&](const output::OpenFile& file) { output::write_bytes(file, block); });
  }
  if (job.preview) {
    const std::vector<float> preview = render_preview(report.recording.blocks);
    out.add(PREVIEW_NAME, [&](const output::OpenFile& file) { output::write_wav16(file, preview, PREVIEW_RATE_HZ); });
  }
  if (!job.program.empty()) {
    const std::vector<std::uint8_t> new_program = replace_blocks(program, report.recording.blocks);
    out.add(PROGRAM_FILE_NAME, new_program);
  }
  report.written = out.commit();
  return report;
}

}  // namespace vexo::encode
