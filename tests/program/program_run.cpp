// Running vexo.exe on the emulated PC for the program's tests.
#include "program_run.hpp"

#include <fstream>
#include <map>

#include "encode/files/block_files.hpp"

namespace vexo::test {

namespace fs = std::filesystem;

fs::path program_path() { return VEXO_PROGRAM; }
fs::path levels_program_path() { return VEXO_LEVELS_PROGRAM; }
fs::path recording_dir() { return VEXO_RECORDING_DIR; }

std::string expected_banner() {
  const std::string across(37, '\xCD');
  const std::string empty_row = "\xBA" + std::string(37, ' ') + "\xBA\r\n";
  return "\r\n"
         "\xC9" +
         across + "\xBB\r\n" + empty_row + "\xBA      VEXO BRELLOM - (1942 - 1970)   \xBA\r\n" + empty_row +
         "\xBA        The Best There Ever Was!     \xBA\r\n" + empty_row + "\xC8" + across + "\xBC\r\n" +
         "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"
         "  - Programming by QUOLBERANTIX -\r\n";
}

void DosDisk::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  std::ofstream out(path() / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void DosDisk::write_both_images() const {
  write("vexo.cga", image_pattern(CGA_IMAGE_BYTES));
  write("vexo.hgc", image_pattern(HGC_IMAGE_BYTES));
}

std::vector<std::uint8_t> image_pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8) * 13 + 1);
  return bytes;
}

machine::Config config_for(Adapter adapter, const DosDisk& disk) {
  machine::Config config;
  config.adapter = adapter;
  config.directory = disk.path();
  return config;
}

machine::ScriptedKey key_at_seconds(double seconds, std::uint16_t key_word) {
  return {static_cast<std::uint64_t>(seconds * machine::TIMER_HZ), key_word};
}

std::vector<std::uint8_t> expected_samples(const fs::path& block_dir) {
  const auto bits = encode::unroll_play_list(encode::read_blocks(block_dir));
  return {bits.begin(), bits.end()};
}

std::vector<std::uint8_t> sample_writes(const Machine& machine) {
  std::vector<std::uint8_t> values;
  bool take_over_seen = false;
  for (const auto& access : machine.port_log()) {
    if (access.port != 0x61 || access.direction != machine::Direction::Out) continue;
    if (take_over_seen) values.push_back(static_cast<std::uint8_t>(access.value));
    take_over_seen = true;
  }
  return values;
}

const FullRun& full_run(Adapter adapter) {
  static std::map<Adapter, FullRun> runs;
  auto [entry, inserted] = runs.try_emplace(adapter);
  FullRun& run = entry->second;
  if (inserted) {
    run.disk = std::make_unique<DosDisk>();
    run.disk->write_both_images();
    machine::Config config = config_for(adapter, *run.disk);
    config.auto_key = true;
    run.machine = std::make_unique<Machine>(config, program_path());
    run.result = run.machine->run();
  }
  return run;
}

}  // namespace vexo::test
