// Runs a DOS program on the emulated PC and saves what it showed and played.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

#include "cli/tool_main.hpp"
#include "cli/tool_version.hpp"
#include "options.hpp"
#include "output/output_file.hpp"
#include "port_tally.hpp"
#include "supervised_run.hpp"
#include "vexo/machine/image.hpp"
#include "vexo/machine/port_log.hpp"

using namespace vexo::machine;
namespace cli = vexo::cli;

namespace {

// The runner's own exit codes, beside the DOS program's, which it passes on; a bad command line
// ends with the tools' EXIT_BAD_USAGE before any program runs.
constexpr int EXIT_MACHINE_STOPPED = 124;
constexpr int EXIT_RUNNER_FAILED = 125;

// The longest run the command allows, in emulated seconds.
constexpr double MAX_TIME_LIMIT_S = 24 * 3600.0;
// The host's part: the default wall-clock limit, and the resident memory the run may take.
// The machine stops itself at seven eighths of the cap, with its output written; the watcher
// kills it at the cap.
constexpr double DEFAULT_WALL_LIMIT_S = 60;
constexpr std::size_t MAX_RESIDENT_BYTES = std::size_t{512} << 20;
constexpr std::size_t MACHINE_RESIDENT_BYTES = MAX_RESIDENT_BYTES / 8 * 7;

// SECONDS[:REST] as given to --key and --png.
struct Timed {
  double seconds;
  std::string rest;
};

// Scripted times must fall inside the run, which the machine ends at its time limit.
cli::Reading<Timed> read_timed(const std::string& text, double last_second) {
  const auto colon = text.find(':');
  const cli::Reading<double> seconds = cli::read_seconds(text.substr(0, colon), last_second);
  return {{seconds.value, colon == std::string::npos ? "" : text.substr(colon + 1)}, seconds.problem};
}

cli::Reading<ScriptedKey> read_key(const std::string& text, double last_second) {
  const cli::Reading<Timed> timed = read_timed(text, last_second);
  if (!timed.problem.empty()) return {{}, timed.problem};
  ScriptedKey key{static_cast<std::uint64_t>(std::llround(timed.value.seconds * double(TIMER_HZ)))};
  if (timed.value.rest.empty()) return {key, {}};
  const cli::Reading<std::int64_t> code = cli::read_whole_number(timed.value.rest, 0, 0xFFFF, 16);
  key.key_word = static_cast<std::uint16_t>(code.value);
  return {key, code.problem.empty() ? "" : "key code " + code.problem};
}

cli::Reading<Timed> read_png(const std::string& text, double last_second) {
  cli::Reading<Timed> timed = read_timed(text, last_second);
  if (timed.problem.empty() && timed.value.rest.empty()) timed.problem = "'" + text + "' is not SECONDS:FILE";
  return timed;
}

constexpr const char* TOOL = "vexo-machine";

// The port log's file, open on its temporary while the run writes it line by line, and put in
// place by finish().
class LogFile {
 public:
  LogFile(const std::string& file, const std::vector<std::filesystem::path>& inputs, std::uint64_t cycles_per_second)
      : out_(file, TOOL, inputs), writer_(out_.file().fd, out_.file().name, cycles_per_second) {}

  PortLogWriter& writer() { return writer_; }
  void finish() {
    writer_.finish();
    out_.commit();
  }

 private:
  vexo::output::StreamedFile out_;
  PortLogWriter writer_;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Run a DOS program on an emulated PC with a CGA or Hercules card", "vexo-machine"};
  app.footer(
      "Exit status: the DOS program's own return code (0-255) when it ends through DOS; " +
      std::to_string(EXIT_MACHINE_STOPPED) +
      " when the machine stops it first (an instruction the processor lacks, a fault, a key wait that never "
      "ends, the time limit, the wall-clock limit, more than " +
      std::to_string(MAX_RESIDENT_BYTES >> 20) + " MB of memory); " + std::to_string(EXIT_RUNNER_FAILED) +
      " when vexo-machine itself fails (a program file it cannot read, or that is no regular file or over 1 MB, a file "
      "it cannot write, a crash of the "
      "emulated CPU); " +
      std::to_string(cli::EXIT_BAD_USAGE) +
      " when the command line is wrong (then nothing runs). A program's own code that is one of these is told "
      "from them by standard error: it has the line 'result: exited, exit code N' only when the program "
      "ended through DOS, and the program's output goes to standard output.");
  cli::add_version_flag(app);
  tools::MachineOptions options;
  options.add_to(app);
  std::vector<std::string> keys, pngs;
  std::string wav, log;
  bool text_screen = false;
  double time_limit = static_cast<double>(Config{}.time_limit_clocks) / TIMER_HZ;
  double wall_limit = DEFAULT_WALL_LIMIT_S;
  app.add_option("--key", keys, "SECONDS[:CODE]: a key arriving then (BIOS key word in hex, default 3920)")
      ->check(
          CLI::Validator([](std::string& text) { return read_key(text, MAX_TIME_LIMIT_S).problem; }, "SECONDS[:CODE]"));
  app.add_option("--png", pngs, "SECONDS:FILE: the screen at that emulated time")
      ->check(
          CLI::Validator([](std::string& text) { return read_png(text, MAX_TIME_LIMIT_S).problem; }, "SECONDS:FILE"));
  app.add_option("--time-limit", time_limit,
                 "emulated seconds after which the run is stopped; keys and screens\n"
                 "must come before it")
      ->check(cli::seconds_up_to(MAX_TIME_LIMIT_S))
      ->capture_default_str();
  app.add_option("--wall-limit", wall_limit, "host seconds after which the run is stopped (0: none)")
      ->check(cli::seconds_up_to(MAX_TIME_LIMIT_S))
      ->capture_default_str();
  app.add_option("--wav", wav, "the speaker over the run as a WAV file");
  app.add_option("--log", log, "the port log as text");
  app.add_flag("--text-screen", text_screen, "print the text screen at the end");
  Config config;
  std::vector<Timed> screens;
  std::vector<std::filesystem::path> inputs;  // what no output may replace
  try {
    app.parse(argc, argv);
    inputs = {options.program};
    config = options.config();
    config.time_limit_clocks = static_cast<std::uint64_t>(std::llround(time_limit * double(TIMER_HZ)));
    config.wall_limit_seconds = wall_limit;
    config.max_resident_bytes = MACHINE_RESIDENT_BYTES;
    for (const std::string& key : keys) config.keys.push_back(cli::value_of(read_key(key, time_limit), "--key"));
    config.auto_key = keys.empty();
    for (const std::string& png : pngs) screens.push_back(cli::value_of(read_png(png, time_limit), "--png"));
    // Every file is checked before the run, so that a run is not lost to a name it cannot use.
    std::vector<std::filesystem::path> files;
    for (const Timed& screen : screens) files.emplace_back(screen.rest);
    for (const std::string& file : {wav, log})
      if (!file.empty()) files.emplace_back(file);
    vexo::output::check_files(files, inputs);
  } catch (const CLI::ParseError& e) {
    return cli::usage_exit(app, e);
  } catch (const std::exception& e) {
    std::cerr << "vexo-machine: " << e.what() << "\n";
    return EXIT_RUNNER_FAILED;
  }

  // The run itself in a child process, so that nothing the guest makes the CPU do can take
  // the command down with it.
  const tools::Watch watch{options.program, wall_limit, MAX_RESIDENT_BYTES, EXIT_MACHINE_STOPPED, EXIT_RUNNER_FAILED};
  return tools::run_supervised(watch, [&](tools::Progress& progress) {
    try {
      const double cycles_per_second = double(TIMER_HZ * config.cycles_per_clock);
      config.on_progress = [&progress, cycles_per_second](Cycle now) {
        progress.emulated_seconds = double(now) / cycles_per_second;
      };
      // The accesses are counted for the summary and written to the log as they happen, not kept.
      std::optional<LogFile> log_file;
      if (!log.empty()) log_file.emplace(log, inputs, TIMER_HZ * config.cycles_per_clock);
      tools::PortTally tally;
      config.keep_logs = false;
      config.on_port_access = [&tally, &log_file](const PortAccess& access) {
        tally.count(access);
        if (log_file) log_file->writer().write(access);
      };
      Machine machine(config, std::filesystem::path(options.program));
      // Each file is put in place whole by itself, never written through what is at its name.
      const auto save = [&inputs](const std::string& file, const vexo::output::OutputSet::Writer& writer) {
        vexo::output::write_file(file, TOOL, inputs, writer);
      };

      std::map<std::string, bool> written;
      for (const auto& [seconds, file] : screens) {
        written[file] = false;
        machine.at(machine.cycle_at_seconds(seconds), [file, &written, &save](Machine& m) {
          save(file, [&m](const vexo::output::OpenFile& out) { write_png(out, m.screen()); });
          written[file] = true;
        });
      }
      const RunResult result = machine.run();

      std::fwrite(machine.console().data(), 1, machine.console().size(), stdout);
      std::fflush(stdout);
      for (const auto& [file, done] : written) {
        if (done) continue;
        save(file, [&machine](const vexo::output::OpenFile& out) { write_png(out, machine.screen()); });
        std::cerr << "note: the run ended before the time given for " << file << "; it shows the last screen\n";
      }
      if (!wav.empty()) {
        save(wav, [&machine](const vexo::output::OpenFile& out) {
          write_speaker_wav(out, machine.speaker_line(), machine.now(), machine.cycles_per_second());
        });
      }
      if (log_file) log_file->finish();
      if (text_screen) std::cout << machine.text_screen() << std::flush;

      std::cerr << "result: " << to_string(result.outcome);
      if (machine.exit_code()) std::cerr << ", exit code " << int(*machine.exit_code());
      std::cerr << "\nemulated time: " << machine.seconds(machine.now()) << " s (" << machine.now() << " cycles)\n"
                << "instructions: " << machine.instructions() << "\nIRQ0 delivered: " << machine.irq0_count()
                << "\nport accesses:\n";
      for (const auto& [port, count] : tally.by_name()) std::cerr << "  " << port << ": " << count << "\n";
      if (result.outcome != Outcome::Exited) {
        std::cerr << "stopped: " << result.message << "\n";
        return EXIT_MACHINE_STOPPED;
      }
      return int{*machine.exit_code()};
    } catch (const std::exception& e) {
      std::cerr << "vexo-machine: " << e.what() << "\n";
      return EXIT_RUNNER_FAILED;
    }
  });
}
