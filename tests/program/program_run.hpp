// Running the real vexo.exe on the emulated PC, and what the tests expect of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "encode/core/recording_layout.hpp"
#include "support/temp_folder.hpp"
#include "vexo/machine/machine.hpp"

namespace vexo::test {

using machine::Adapter;
using machine::Machine;

using encode::BLOCK_BYTES;
using encode::PLAY_LIST;
using encode::PLAYED_SAMPLES;
static_assert(PLAYED_SAMPLES == 3'125'784);

using encode::TIMER_DIVISOR;
static_assert(TIMER_DIVISOR == 96);
inline constexpr std::uint16_t CGA_IMAGE_BYTES = 16'384;
inline constexpr std::uint16_t HGC_IMAGE_BYTES = 32'768;

std::filesystem::path program_path();         // build/dos/vexo.exe
std::filesystem::path levels_program_path();  // the copy whose blocks are all 00h or all FFh
std::filesystem::path recording_dir();        // the block files built into vexo.exe

// The framed text and the credit text, as the banner must print them.
std::string expected_banner();

// A folder of its own for one test's DOS disk, removed at the end of the test.
class DosDisk {
 public:
  const std::filesystem::path& path() const { return folder_.path(); }
  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  // Writes vexo.cga and vexo.hgc filled with a pattern that differs from byte to byte.
  void write_both_images() const;

 private:
  TempFolder folder_{"vexo-disk"};
};

// A screen image with a recognisable pattern of the given size.
std::vector<std::uint8_t> image_pattern(std::size_t size);

machine::Config config_for(Adapter adapter, const DosDisk& disk);

// A key pressed at the given emulated second.
machine::ScriptedKey key_at_seconds(double seconds, std::uint16_t key_word = machine::KEY_SPACE);

// The samples of the play list unrolled from the block files: one bit per entry.
std::vector<std::uint8_t> expected_samples(const std::filesystem::path& block_dir);

// The values the tick handler wrote to port 61h, in order (the take-over write excluded).
std::vector<std::uint8_t> sample_writes(const Machine& machine);

// A completed run, shared by the tests of one process: full playbacks take seconds each.
struct FullRun {
  std::unique_ptr<DosDisk> disk;
  std::unique_ptr<Machine> machine;
  machine::RunResult result;
};
const FullRun& full_run(Adapter adapter);

}  // namespace vexo::test
