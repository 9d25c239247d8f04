// vexo-compose against careless or hostile use: every bad score or path is refused with the
// file and the reason named, the limits hold before memory is taken, and the previous WAV
// survives any failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/command_run.hpp"
#include "support/fault_injection.hpp"
#include "support/link_race.hpp"
#include "support/non_regular_files.hpp"
#include "support/shell_quoted.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using vexo::test::run_command;
using vexo::test::shell_quoted;
using namespace std::string_view_literals;

constexpr const char* GOOD_SCORE = "tempo 120\nvoice lead tone\nsection a bars=1\nlead a4/1\n";
constexpr const char* OLD_WAV = "the previous good rendering";

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

vexo::test::CommandRun compose(const std::string& arguments) {
  return run_command(std::string(VEXO_COMPOSE_COMMAND) + " " + arguments);
}

struct Refusal {
  const char* name;
  std::string_view score;  // written to score.txt; empty: the row makes its own input
  const char* arguments;   // after the score's path; "@" stands for the folder
  const char* says;
};

class RefusedCommand : public ::testing::TestWithParam<Refusal> {};

// Every row fails naming the score (or the output) and why, and song.wav stays as it was.
TEST_P(RefusedCommand, SaysWhyAndKeepsThePreviousWav) {
  const vexo::test::TempFolder folder("vexo-compose-refused");
  const Refusal& row = GetParam();
  const std::string score(row.score.empty() ? GOOD_SCORE : row.score);
  std::ofstream(folder / "score.txt") << score;
  std::ofstream(folder / "song.wav") << OLD_WAV;
  // For the rows that write to it; a FIFO is never opened, for reading it would wait for a writer.
  ASSERT_EQ(::mkfifo((folder / "pipe.wav").c_str(), 0666), 0);
  std::string arguments = row.arguments;
  for (auto at = arguments.find('@'); at != std::string::npos; at = arguments.find('@'))
    arguments.replace(at, 1, folder.path().string());
  const auto r = compose(arguments);
  EXPECT_EQ(r.status, 1) << r.output;
  std::string says = row.says;
  if (const auto at = says.find('@'); at != std::string::npos) says.replace(at, 1, folder.path().string());
  EXPECT_NE(r.output.find(says), std::string::npos) << "expected \"" << says << "\" in:\n" << r.output;
  EXPECT_EQ(contents(folder / "song.wav"), OLD_WAV);
  EXPECT_EQ(contents(folder / "score.txt"), score);
  EXPECT_EQ(vexo::test::kind_at(folder / "pipe.wav"), "FIFO");
  for (const auto& entry : fs::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().filename().string().find(".vexo-tmp"), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, RefusedCommand,
    ::testing::Values(
        Refusal{"huge_meter", "meter 9223372036854775807/1\nvoice lead tone\nsection a bars=1\nlead a4/1\n",
                "@/score.txt -o @/song.wav", "@/score.txt: line 1: a bar holds at most 64 beats"},
        Refusal{"huge_transposition", "voice lead tone\npattern p\na4/1\nend\nsection a bars=1\nlead @p^2147483647\n",
                "@/score.txt -o @/song.wav", "line 6: transposition is at most 96 semitones"},
        Refusal{"transposition_beyond_int",
                "voice lead tone\npattern p\na4/1\nend\nsection a bars=1\nlead @p^99999999999\n",
                "@/score.txt -o @/song.wav", "line 6: transposition"},
        Refusal{"long_length", "length 100000\nvoice lead tone\nsection a bars=1\nlead a4/1\n",
                "@/score.txt -o @/song.wav", "line 1: the length reaches 100000 s, more than the 1800 s"},
        Refusal{"many_bars", "voice lead tone\nsection a bars=1000000000\nlead a4/1\n", "@/score.txt -o @/song.wav",
                "line 2: a section has at most 10000 bars"},
        Refusal{"long_sections", "tempo 10\nvoice lead tone\nsection a bars=10000\nsection b bars=10000\n",
                "@/score.txt -o @/song.wav", "the music up to the end of section 'a' reaches 240000 s"},
        Refusal{"huge_repeat", "voice lead tone\npattern p\na4/1\nend\nsection a bars=100\nlead @p*1000000000\n",
                "@/score.txt -o @/song.wav", "line 6: a pattern repeats at most 10000 times"},
        Refusal{"repeats_overrunning_the_section",
                "voice lead tone\npattern p\na4/1\nend\nsection a bars=100\nlead @p*10000\n",
                "@/score.txt -o @/song.wav", "voice 'lead' fills 404 of the 400 beats of section 'a'"},
        Refusal{"empty_patterns_nested",
                "voice lead tone\npattern e\nend\npattern f\n@e*10000\nend\npattern g\n@f*10000\nend\n"
                "section a bars=1\nlead @g a4/1\n",
                "@/score.txt -o @/song.wav", "the score unrolls to more than 5000000"},
        Refusal{"patterns_using_each_other",
                "voice lead tone\npattern p\n@q\nend\npattern q\n@p\nend\nsection a bars=1\nlead @p\n",
                "@/score.txt -o @/song.wav", "line 6: patterns nest too deeply"},
        Refusal{"note_value_a_huge_power_of_two", "voice lead tone\nsection a bars=1\nlead c4/4611686018427387904\n",
                "@/score.txt -o @/song.wav", "line 3: unsupported note value"},
        Refusal{"note_value_beyond_long", "voice lead tone\nsection a bars=1\nlead c4/99999999999999999999\n",
                "@/score.txt -o @/song.wav", "line 3: note value is not a positive whole number"},
        Refusal{"gain_nan", "voice lead tone gain=nan\nsection a bars=1\nlead c4/1\n", "@/score.txt -o @/song.wav",
                "line 1: gain is not a number: 'nan'"},
        Refusal{"tempo_infinite", "voice lead tone\nsection a bars=1 tempo=inf\nlead c4/1\n",
                "@/score.txt -o @/song.wav", "line 2: tempo is not a number: 'inf'"},
        Refusal{"lead_in_up_to_the_limit", "lead-in 1799.99\nvoice lead tone\nsection a bars=1 tempo=1000\nlead c4/1\n",
                "@/score.txt -o @/song.wav", "line 3: the music up to the end of section 'a' reaches 1800.23 s"},
        // Every voice is rendered over the whole piece: thousands took hours.
        Refusal{"seventeen_voices",
                "voice a tone\nvoice b tone\nvoice c tone\nvoice d tone\nvoice e tone\nvoice f tone\nvoice g tone\n"
                "voice h tone\nvoice i tone\nvoice j tone\nvoice k tone\nvoice l tone\nvoice m tone\nvoice n tone\n"
                "voice o tone\nvoice p tone\nvoice q kit\nsection s bars=1\n",
                "@/score.txt -o @/song.wav", "line 17: a score has at most 16 voices"},
        // Names and words are printed back; NUL would cut one short, an escape would act on the terminal.
        Refusal{"nul_in_a_voice_name", "voice le\0ad tone\nsection a bars=1\nle\0ad a4/1\n"sv,
                "@/score.txt -o @/song.wav",
                "@/score.txt: line 1: a name or other word cannot hold a control character (0x00)"},
        Refusal{"escape_in_a_section_name", "voice lead tone\nsection \x1b[2Ja bars=1\nlead a4/1\n",
                "@/score.txt -o @/song.wav",
                "@/score.txt: line 2: a name or other word cannot hold a control character (0x1B)"},
        Refusal{"delete_in_a_pattern_name", "voice lead tone\npattern p\x7f\na4/1\nend\nsection a bars=1\nlead a4/1\n",
                "@/score.txt -o @/song.wav",
                "@/score.txt: line 2: a name or other word cannot hold a control character (0x7F)"},
        Refusal{"c1_control_in_a_section_name",
                "voice lead tone\nsection a\xc2\x9b"
                "2J bars=1\nlead a4/1\n",
                "@/score.txt -o @/song.wav",
                "@/score.txt: line 2: a name or other word cannot hold a control character (U+009B)"},
        Refusal{"escape_in_an_unknown_voice",
                "voice lead tone\nsection a bars=1\nle\x1b]0;x\x07"
                "ad a4/1\n",
                "@/score.txt -o @/song.wav",
                "@/score.txt: line 3: a name or other word cannot hold a control character (0x1B)"},
        Refusal{"output_is_a_fifo", {}, "@/score.txt -o @/pipe.wav", "@/pipe.wav: is a FIFO, cannot replace it"},
        Refusal{"endless_score", {}, "/dev/zero -o @/song.wav", "/dev/zero: longer than the 4194304 bytes"},
        // Reading it fails however privileged the user: there is nothing at its first address.
        Refusal{"unreadable_score",
                {},
                "/proc/self/mem -o @/song.wav",
                "/proc/self/mem: reading failed (Input/output error)"},
        Refusal{"output_is_the_score", {}, "@/score.txt -o @/score.txt", "@/score.txt: is the input"},
        Refusal{"output_is_a_folder", {}, "@/score.txt -o @", "is a folder, cannot replace it"},
        Refusal{"no_section", "voice lead tone\n", "@/score.txt -o @/song.wav",
                "@/score.txt: the score has no section"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another process keeps planting links at the temporary's name while the tool writes: no file
// outside the folder changes, no link takes the WAV's place, and the tool says what happened.
class LinkRace : public ::testing::TestWithParam<const char*> {};

TEST_P(LinkRace, FollowsNoLinkAndSaysSo) {
  const vexo::test::TempFolder folder("vexo-compose-race");
  fs::create_directory(folder / "out");
  std::ofstream(folder / "score.txt") << GOOD_SCORE;
  const vexo::test::LinkRace race =
      vexo::test::race_links(std::string(VEXO_COMPOSE_COMMAND) + " " + shell_quoted(folder / "score.txt") + " -o " +
                                 shell_quoted(folder / "out" / "song.wav"),
                             folder / "out", {"song.wav"});
  for (const std::string& problem : race.problems) ADD_FAILURE() << problem;
  EXPECT_GT(race.reported, 0) << "in " << race.runs << " runs";
}

INSTANTIATE_TEST_SUITE_P(BadInput, LinkRace, ::testing::Values("link_at_the_wav"),
                         [](const auto& info) { return std::string(info.param); });

TEST(Outputs, AnUnreadableScoreIsNamedWithTheSystemsReason) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, which reads any file";
  const vexo::test::TempFolder folder("vexo-compose-unreadable");
  std::ofstream(folder / "score.txt") << GOOD_SCORE;
  fs::permissions(folder / "score.txt", fs::perms::none);
  const auto r = compose(shell_quoted(folder / "score.txt") + " -o " + shell_quoted(folder / "song.wav"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find((folder / "score.txt").string() + ": cannot read it (Permission denied)"), std::string::npos)
      << r.output;
}

struct Fault {
  const char* name;
  const char* injection;
  const char* says;  // empty: the run is killed
};

class FailedWrite : public ::testing::TestWithParam<Fault> {};

// The disk fills up, or the run is killed, while the WAV is written: the previous WAV stays
// whole, and the temporary is gone (at once, or on the next run after a kill).
TEST_P(FailedWrite, KeepsThePreviousWav) {
  if (const std::string problem = vexo::test::strace_problem(); !problem.empty()) GTEST_SKIP() << problem;
  const vexo::test::TempFolder folder("vexo-compose-fault");
  std::ofstream(folder / "score.txt") << GOOD_SCORE;
  std::ofstream(folder / "song.wav") << OLD_WAV;
  const std::string command = std::string(VEXO_COMPOSE_COMMAND) + " " + shell_quoted(folder / "score.txt") + " -o " +
                              shell_quoted(folder / "song.wav");
  const auto r = run_command(vexo::test::with_fault(GetParam().injection, command));
  EXPECT_EQ(contents(folder / "song.wav"), OLD_WAV);
  if (*GetParam().says) {
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find((folder / "song.wav").string() + ": " + GetParam().says), std::string::npos) << r.output;
  } else {
    EXPECT_EQ(r.signal, SIGKILL) << r.output;
    const auto next = run_command(command);
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_NE(next.output.find("removed, left by a stopped run"), std::string::npos) << next.output;
    EXPECT_NE(contents(folder / "song.wav"), OLD_WAV);
  }
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    ++files;
    EXPECT_EQ(entry.path().filename().string().find(".vexo-tmp"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(files, 2u);
}

INSTANTIATE_TEST_SUITE_P(Writes, FailedWrite,
                         ::testing::Values(Fault{"disk_full_at_the_header", "write:error=ENOSPC:when=1",
                                                 "cannot write it (No space left on device)"},
                                           Fault{"disk_full_in_the_samples", "write:error=ENOSPC:when=3",
                                                 "writing failed (No space left on device)"},
                                           Fault{"killed_mid_write", "write:signal=KILL:when=2", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
