// The emulated PC as its users see it: configuration, the run, and what it logged and shows.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "vexo/machine/image.hpp"
#include "vexo/machine/program_image.hpp"
#include "vexo/machine/speaker.hpp"
#include "vexo/machine/time.hpp"

namespace vexo::machine {

enum class Adapter { Cga, Hercules };

// The processor the machine stands in for: it answers the FLAGS test as that processor does
// (see Config::cpu), and an instruction it lacks stops the run.
enum class Cpu { I8086, I286, I386 };

// BIOS key word: scan code in the high byte, character code in the low byte.
inline constexpr std::uint16_t KEY_SPACE = 0x3920;

struct ScriptedKey {
  std::uint64_t clock;  // timer clocks from power-on; 0 = already in the BIOS buffer at start
  std::uint16_t key_word = KEY_SPACE;
};

// "Raise an additional IRQ0 `delay` instructions after the IRET of IRQ0 handler number
// `after_irq0`" (0-based, counting every IRQ0 delivered, these extra ones included).
struct ExtraIrq0 {
  std::size_t after_irq0;
  std::uint64_t delay;
};

enum class DosCall : std::uint8_t { Open = 0x3D, Close = 0x3E, Read = 0x3F };

enum class Direction : std::uint8_t { In, Out };

struct PortAccess {
  Cycle cycle;
  std::uint16_t port;
  std::uint8_t size;  // 1 or 2 bytes (a word access is one entry)
  Direction direction;
  std::uint16_t value;
  friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

struct Config {
  Adapter adapter = Adapter::Cga;
  // The 8086 stands for the 8088 as well; the 286 runs in real mode.
  Cpu cpu = Cpu::I386;
  std::optional<std::uint8_t> video_mode;  // BIOS mode at start; default 03h (CGA) or 07h (Hercules)
  std::filesystem::path directory = ".";   // the whole DOS disk, also the current directory
  std::uint64_t cycles_per_clock = 2;      // instructions per timer input clock
  std::uint8_t port61_initial = 0x30;
  // Diskette motors running at start (bits 0-3 of 0040:003F) and the BIOS timer ticks left
  // until its handler turns them off (0040:0040).
  std::uint8_t diskette_motors = 0;
  std::uint8_t diskette_motor_ticks = 0;
  // The BIOS time of day at start (0040:006C): timer ticks since midnight, below 1800B0h.
  std::uint32_t time_of_day_ticks = 0;
  std::vector<ScriptedKey> keys;
  // Supply one space key `auto_key_delay_clocks` after the program first finds the keyboard
  // buffer empty with no key on its way, instead of reporting a wait that never ends.
  bool auto_key = false;
  std::uint64_t auto_key_delay_clocks = TIMER_HZ / 10;
  std::vector<ExtraIrq0> extra_irq0;
  std::vector<Cycle> extra_irq0_at;  // additional IRQ0 requests raised at these cycles
  bool console_on_screen = true;     // DOS console output also goes to the text screen
  std::uint64_t time_limit_clocks = 1000 * TIMER_HZ;
  // Whether the machine keeps every port access and IRQ0 for port_log() and irq0_log(), or
  // only counts them: a whole run of vexo.exe makes 6.3 and 3.1 million (200 MB kept), which a
  // long run rather takes from on_port_access as they happen.
  bool keep_logs = true;
  // Called with each port access as it happens, whether the logs are kept or not.
  std::function<void(const PortAccess&)> on_port_access;
  // What the machine keeps or hands on of a run is bounded too, so that no guest can exhaust
  // the host's memory or disk: beyond these the run stops with an error (a whole run of
  // vexo.exe makes about 6.3 million port accesses and prints a few hundred bytes). Port
  // accesses neither kept nor handed on are only counted, without a bound.
  std::size_t max_port_accesses = std::size_t{1} << 25;
  std::size_t max_console_bytes = std::size_t{1} << 24;
  // Host bounds, so that no guest can hold the host for long or exhaust its memory: past
  // either the run stops (Outcome::HostLimit). Zero is none. The resident memory is the whole
  // process's, so it suits a process that runs one machine, as vexo-machine does.
  double wall_limit_seconds = 0;
  std::size_t max_resident_bytes = 0;
  // Called now and then with the emulated time while the run goes on (e.g. to show progress).
  std::function<void(Cycle)> on_progress;
  std::uint16_t psp_segment = 0x0800;
  // The program is a 64 KiB ROM image instead: at F000:0000 and started at F000:FFF0 as the
  // processor starts from reset, with no DOS, no BIOS of the machine's own and the interrupt
  // controller masked; every interrupt goes through the vector table the ROM sets up.
  bool rom = false;
  // Count the iterations of an idle loop (one that repeats with the same registers and no
  // side effect) instead of executing them. Observations are the same either way.
  bool skip_idle_loops = true;
};

struct Irq0Delivery {
  Cycle cycle;                         // when the CPU took the interrupt
  std::uint64_t handler_instructions;  // first instruction at the vector up to and including IRET
  bool wrote_port61;
  bool extra;     // raised by Config::extra_irq0
  bool returned;  // false while the handler has not returned yet
};

enum class Outcome {
  TimeReached,         // run_until's time came; the machine can go on
  Exited,              // the program ended through DOS (exit_code() holds its return code)
  KeyNeverComes,       // the program reads or polls the keyboard with the buffer empty and no key on its way
  TimeLimit,           // Config::time_limit_clocks passed
  MissingInstruction,  // the program came to an instruction Config::cpu lacks; it was not executed
  Error,               // the program did something the machine does not provide, or the CPU faulted
  HostLimit,           // Config::wall_limit_seconds or Config::max_resident_bytes passed
};

struct RunResult {
  Outcome outcome;
  std::string message;  // what stopped the machine, for Error and the other non-exit outcomes
};

std::string to_string(Outcome outcome);
inline std::ostream& operator<<(std::ostream& out, Outcome outcome) { return out << to_string(outcome); }
std::string to_string(Cpu cpu);  // "8086", "286", "386"

// An emulated IBM PC with an 8086, a 286 or a 386 in real mode, 640 KiB, a BIOS, DOS file services over a host
// directory, 8253/8259/keyboard/speaker models and a CGA or Hercules adapter. A run is
// deterministic: the same program and Config give the same logs, byte for byte.
class Machine {
 public:
  // Loads the program (MZ or .COM) as DOS does. Throws LoadError.
  Machine(Config config, std::span<const std::uint8_t> program);
  Machine(Config config, const std::filesystem::path& program);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Runs until the program ends, the machine stops it, or `until` (exclusive) is reached.
  RunResult run_until(Cycle until);
  RunResult run();
  // Calls `callback` when emulated time reaches `at` (between two instructions).
  void at(Cycle at, std::function<void(Machine&)> callback);

  // Makes the next `skip`+1-th call of that DOS function fail with carry set and AX = error.
  void fail_next(DosCall call, std::uint16_t error_code, unsigned skip = 0);
  // Sets the BIOS video mode byte, as a BIOS that booted in that mode would have it.
  void set_video_mode(std::uint8_t mode);

  // Observations.
  const Config& config() const;
  Cycle now() const;
  std::uint64_t instructions() const;
  double seconds(Cycle cycle) const;
  Cycle cycle_at_clock(std::uint64_t clock) const;
  Cycle cycle_at_seconds(double seconds) const;
  std::uint64_t cycles_per_second() const;

  const std::string& console() const;  // bytes as written through DOS
  std::optional<std::uint8_t> exit_code() const;
  // The logs are empty unless Config::keep_logs.
  const std::vector<PortAccess>& port_log() const;
  const SpeakerLine& speaker_line() const;
  const std::vector<Irq0Delivery>& irq0_log() const;
  std::uint64_t irq0_count() const;  // IRQ0 delivered, kept in the log or not

  std::uint8_t read_byte(std::uint16_t segment, std::uint16_t offset) const;
  std::uint16_t read_word(std::uint16_t segment, std::uint16_t offset) const;
  std::vector<std::uint8_t> read_memory(std::uint32_t linear, std::size_t size) const;
  std::uint8_t video_mode() const;  // BIOS mode byte 0040:0049
  std::uint8_t pic_mask() const;
  std::uint8_t pic_requests() const;
  std::uint8_t pic_in_service() const;
  std::uint32_t pit_divisor() const;  // channel 0, 1..65536
  std::uint8_t port61() const;

  RgbImage screen() const;
  // The text screen (text modes only: CGA 00h-03h, mode 07h and Hercules text) as UTF-8, one
  // line per row with trailing spaces kept; empty when the display is in graphics.
  std::string text_screen() const;

  struct Impl;  // the machine's inner parts, defined inside the library

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexo::machine
