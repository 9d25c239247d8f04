// vexo-compose: renders a score text to a WAV file.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "cli/tool_main.hpp"
#include "cli/tool_version.hpp"
#include "compose/render.hpp"
#include "compose/score.hpp"
#include "error/user_error.hpp"
#include "output/output_set.hpp"
#include "output/wav_output.hpp"

namespace {

// Far more than any score's text; a larger file (or an endless one such as /dev/zero) is not one.
constexpr std::size_t MAX_SCORE_BYTES = 4 * 1024 * 1024;

// The score's text; throws vexo::UserError naming the file and the reason.
std::string read_score_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw vexo::UserError(path + ": cannot read it (" + std::strerror(errno) + ")");
  std::string text(MAX_SCORE_BYTES + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  if (in.bad()) throw vexo::UserError(path + ": reading failed (" + std::strerror(errno) + ")");
  if (std::size_t(in.gcount()) > MAX_SCORE_BYTES)
    throw vexo::UserError(path + ": longer than the " + std::to_string(MAX_SCORE_BYTES) +
                          " bytes a score may have; it is not a score");
  text.resize(std::size_t(in.gcount()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vexo::compose;
  namespace output = vexo::output;
  CLI::App app{"Renders a score to a mono 16-bit WAV file.", "vexo-compose"};
  vexo::cli::describe_tool(app);
  std::string score_path;
  std::string output_path;
  int rate = 44100;
  bool list_sections = false;
  app.add_option("score", score_path, "score text file")->required()->check(CLI::ExistingFile);
  app.add_option("-o,--output", output_path, "WAV file to write")->required();
  app.add_option("-r,--rate", rate, "sample rate in Hz")->check(CLI::IsMember({44100, 48000}));
  app.add_flag("--sections", list_sections, "print each section's start and length in seconds");
  return vexo::cli::run_tool(app, argc, argv, [&] {
    const std::filesystem::path target(output_path);
    // The WAV is written whole or not at all; the old one stays until the new one is complete.
    output::OutputSet set(target.parent_path(), "vexo-compose", {score_path});
    const std::string name = target.filename().string();
    set.check(name);
    const std::string text = read_score_text(score_path);
    Score score;
    try {
      score = parse_score(text);
    } catch (const ScoreError& error) {
      throw vexo::UserError(score_path + ": " + error.what());
    }
    if (list_sections) {
      for (const auto& section : score.sections)
        std::printf("%-16s start %10.4f s  length %9.4f s  %3d bars\n", section.name.c_str(), section.start,
                    section.length, section.bars);
      std::printf("%-16s start %10.4f s\n", "(end)", score.length);
    }
    const std::vector<float> samples = render_score(score, rate);
    set.add(name, [&](const output::OpenFile& file) { output::write_wav16(file, samples, rate); });
    set.commit();
    return vexo::cli::EXIT_DONE;
  });
}
