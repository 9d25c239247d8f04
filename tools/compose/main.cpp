// vexo-compose: renders a score text to a WAV file.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "render.h"
#include "score.h"
#include "wav_file.h"

int main(int argc, char** argv) {
    using namespace vexo::compose;
    CLI::App app{"Renders a score to a mono 16-bit WAV file."};
    std::string score_path;
    std::string output_path;
    int rate = 44100;
    bool list_sections = false;
    app.add_option("score", score_path, "score text file")->required()->check(CLI::ExistingFile);
    app.add_option("-o,--output", output_path, "WAV file to write")->required();
    app.add_option("-r,--rate", rate, "sample rate in Hz")->check(CLI::IsMember({44100, 48000}));
    app.add_flag("--sections", list_sections, "print each section's start and length in seconds");
    CLI11_PARSE(app, argc, argv);

    std::ifstream in(score_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    try {
        const Score score = parse_score(text.str());
        if (list_sections) {
            for (const auto& section : score.sections)
                std::printf("%-16s start %10.4f s  length %9.4f s  %3d bars\n", section.name.c_str(), section.start,
                            section.length, section.bars);
            std::printf("%-16s start %10.4f s\n", "(end)", score.length);
        }
        write_wav(output_path, render_score(score, rate), rate);
    } catch (const ScoreError& error) {
        std::cerr << score_path << ": " << error.what() << '\n';
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "vexo-compose: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
