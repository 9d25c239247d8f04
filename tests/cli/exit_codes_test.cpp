// Every tool's exit code in one table: 0 done, 1 failed, 2 a bad command line; vexo-machine passes
// on the DOS program's own code and has 124 and 125 for its own stops.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/command_run.hpp"
#include "support/shell_quoted.hpp"
#include "support/temp_folder.hpp"

namespace {

struct ExitCase {
  const char* tool;
  const char* arguments;  // a shell word list; {dir} stands for a scratch folder with the fixtures below
  int status;
  const char* says;  // part of what the tool prints
};

constexpr const char* ENCODE = VEXO_ENCODE_COMMAND;
constexpr const char* PICTURE = VEXO_PICTURE_COMMAND;
constexpr const char* COMPOSE = VEXO_COMPOSE_COMMAND;
constexpr const char* MACHINE = VEXO_MACHINE_COMMAND;
constexpr const char* DISK = VEXO_DISK_COMMAND;

constexpr ExitCase CASES[] = {
    {ENCODE, "--help", 0, "Exit status: 0 when done, 1 when it failed"},
    {ENCODE, "", 2, "input is required"},
    {ENCODE, "{dir}/song.wav --gain nan", 2, "--gain"},
    {ENCODE, "{dir}/song.wav --method best", 2, "--method"},
    {ENCODE, "{dir}/song.wav --no-such-option", 2, "--no-such-option"},
    {ENCODE, "{dir}/missing.wav -o {dir}/out", 1, "vexo-encode: "},
    {ENCODE, "{dir}/not-sound.wav -o {dir}/out", 1, "vexo-encode: "},
    {PICTURE, "--help", 0, "Exit status: 0 when done, 1 when it failed"},
    {PICTURE, "", 2, "input is required"},
    {PICTURE, "{dir}/photo.png --fit sideways", 2, "--fit"},
    {PICTURE, "{dir}/photo.png --dither 3", 2, "--dither"},
    {PICTURE, "{dir}/missing.png -o {dir}", 1, "vexo-picture: "},
    {PICTURE, "{dir}/not-sound.wav -o {dir}", 1, "vexo-picture: "},
    {COMPOSE, "--help", 0, "Exit status: 0 when done, 1 when it failed"},
    {COMPOSE, "{dir}/score.txt", 2, "--output is required"},
    {COMPOSE, "{dir}/score.txt -o {dir}/out.wav --rate 1", 2, "--rate"},
    {COMPOSE, "{dir}/not-sound.wav -o {dir}/out.wav", 1, "vexo-compose: "},
    {MACHINE, "--help", 0, "125 when vexo-machine itself fails"},
    {MACHINE, "", 2, "program (or --rom FILE) is required"},
    {MACHINE, VEXO_EXE " --cpu 186", 2, "--cpu"},
    {MACHINE, VEXO_EXE " --key 20 --time-limit 10", 2, "--key"},
    {MACHINE, "{dir}/missing.exe", 2, "missing.exe"},
    {MACHINE, EXIT_CODE_COM " --wav {dir}/not-sound.wav/sound.wav", 125, "vexo-machine: "},  // under a file
    {MACHINE, EXIT_CODE_COM, 42, "exit code 42"},
    {MACHINE, VEXO_EXE " --cpu 286", 1, "386"},                        // the program's own refusal
    {MACHINE, VEXO_EXE " --dir {dir}/empty --key 0", 124, "stopped"},  // the one key is flushed
    {DISK, "--help", 0, "Exit status: 0 when done, 1 when it failed"},
    {DISK, "", 2, "folder is required"},
    {DISK, "{dir} --size 1200", 2, "--size"},
    {DISK, "{dir}/empty -o {dir}/disk.img", 1, "vexo-disk: "},
    // help2man makes the manual pages from --help and this line.
    {ENCODE, "--version", 0, "vexo-encode " VEXO_VERSION},
    {PICTURE, "--version", 0, "vexo-picture " VEXO_VERSION},
    {COMPOSE, "--version", 0, "vexo-compose " VEXO_VERSION},
    {MACHINE, "--version", 0, "vexo-machine " VEXO_VERSION},
    {DISK, "--version", 0, "vexo-disk " VEXO_VERSION},
};

std::string with_folder(std::string text, const std::string& folder) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, folder);
  return text;
}

TEST(ExitCodes, EveryToolFollowsTheRule) {
  const vexo::test::TempFolder temp("vexo-exit-codes");
  std::filesystem::create_directory(temp / "empty");
  std::ofstream(temp / "not-sound.wav") << "this is text, not a sound, a picture, a score or a program\n";
  std::ofstream(temp / "song.wav");
  std::ofstream(temp / "photo.png");
  std::ofstream(temp / "score.txt");
  for (const ExitCase& c : CASES) {
    const std::string command =
        vexo::test::shell_quoted(c.tool) + " " + with_folder(c.arguments, vexo::test::shell_quoted(temp.path()));
    const vexo::test::CommandRun run = vexo::test::run_command(command);
    EXPECT_EQ(run.status, c.status) << command << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << command << " does not say \"" << c.says << "\":\n"
                                                          << run.output;
  }
}

}  // namespace
