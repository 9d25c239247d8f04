// The command-line options of a machine run, shared by vexo-machine and bench-machine.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "cli/number_options.hpp"
#include "vexo/machine/machine.hpp"

namespace vexo::machine::tools {

// Options shared by the command and the benchmark: the program, its disk and the machine.
struct MachineOptions {
  static constexpr std::int64_t MAX_VIDEO_MODE = 0xFF;  // the BIOS keeps the mode in one byte

  std::string program;  // the DOS program, or the ROM image with --rom
  bool rom = false;
  std::string directory;
  std::string adapter = "cga";
  std::string cpu = "386";
  std::string mode;
  std::uint64_t cycles_per_clock = 2;

  void add_to(CLI::App& app) {
    auto* program_option =
        app.add_option("program", program, "DOS program (MZ .EXE or .COM)")->check(CLI::ExistingFile);
    app.add_option_function<std::string>(
           "--rom",
           [this](const std::string& file) {
             program = file;
             rom = true;
           },
           "FILE: a 64 KB ROM image to start instead of a DOS program, at F0000h from F000:FFF0 as after a reset, "
           "with no DOS and no BIOS")
        ->check(CLI::ExistingFile)
        ->excludes(program_option);
    app.add_option("--dir", directory, "host directory that is the DOS disk (default: the program's folder)")
        ->check(CLI::ExistingDirectory);
    app.add_option("--adapter", adapter, "display adapter")->check(CLI::IsMember({"cga", "hercules"}));
    app.add_option("--cpu", cpu,
                   "processor: 8086 (for the 8088 too), 286 or 386 (default); the FLAGS test finds it, and an "
                   "instruction it lacks stops the run")
        ->check(CLI::IsMember({"8086", "286", "386"}));
    app.add_option("--mode", mode, "BIOS video mode at start, hexadecimal (default 03, hercules 07)")
        ->check(cli::hex_number_in(0, MAX_VIDEO_MODE));
    app.add_option("--ips", cycles_per_clock, "instructions per timer clock")->check(cli::whole_number_in(1, 1000));
  }

  Config config() const {
    if (program.empty()) throw CLI::RequiredError("program (or --rom FILE)");
    Config config;
    config.rom = rom;
    config.adapter = adapter == "hercules" ? Adapter::Hercules : Adapter::Cga;
    config.cpu = cpu == "8086" ? Cpu::I8086 : cpu == "286" ? Cpu::I286 : Cpu::I386;
    if (!mode.empty()) {
      config.video_mode =
          static_cast<std::uint8_t>(cli::value_of(cli::read_whole_number(mode, 0, MAX_VIDEO_MODE, 16), "--mode"));
    }
    config.directory =
        directory.empty() ? std::filesystem::path(program).parent_path() : std::filesystem::path(directory);
    if (config.directory.empty()) config.directory = ".";
    config.cycles_per_clock = cycles_per_clock;
    return config;
  }
};

}  // namespace vexo::machine::tools
