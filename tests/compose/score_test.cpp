// Reading scores: timing of sections, notes, ties, chords and drums, and the faults it names.
#include <gtest/gtest.h>

#include "compose/score.hpp"

using namespace vexo::compose;

namespace {

constexpr const char* HEADER = "tempo 120\nvoice lead tone\nvoice drums kit\n";

struct BadScore {
  const char* name;
  const char* body;  // follows HEADER, so its first line is line 4
  int line;
  const char* says;
};

class RefusedScore : public testing::TestWithParam<BadScore> {};

TEST_P(RefusedScore, NamesTheLineAndTheFault) {
  const auto& bad = GetParam();
  try {
    parse_score(std::string(HEADER) + bad.body);
    FAIL() << "accepted";
  } catch (const ScoreError& error) {
    EXPECT_EQ(error.line(), bad.line) << error.what();
    EXPECT_NE(std::string(error.what()).find(bad.says), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedScore,
    testing::Values(
        BadScore{"BadNoteName", "section a bars=1\nlead c4 h4 c4 c4\n", 5, "not a note: 'h4'"},
        BadScore{"BarLineInsideBar", "section a bars=2\nlead c4/2 | c4/2 c4/2 c4/2 |\n", 5, "bar line after 2 beats"},
        BadScore{"VoiceTooShort", "section a bars=1\nlead c4 c4 c4\n", 4, "fills 3 of the 4 beats"},
        BadScore{"VoiceTooLong", "section a bars=1\nlead c4/2\nlead c4/2 c4/8\n", 4, "fills 4.5 of the 4 beats"},
        BadScore{"TieToOtherPitch", "section a bars=1\nlead c4/2~ d4/2\n", 5, "tie must join the same note"},
        BadScore{"TieIntoNextSection", "section a bars=1\nlead c4/1~\nsection b bars=1\n", 4, "open tie"},
        BadScore{"DrumOnToneVoice", "section a bars=1\nlead k/1\n", 5, "not a note"},
        BadScore{"PitchOnKit", "section a bars=1\ndrums c4/1\n", 5, "not a drum hit"},
        BadScore{"UnknownPattern", "section a bars=1\nlead @nothing\n", 5, "no pattern called 'nothing'"},
        BadScore{"UnknownVoice", "section a bars=1\nbass c4/1\n", 5, "unknown voice or directive 'bass'"},
        BadScore{"OddNoteValue", "section a bars=1\nlead c4/3 c4/1  # a third is no note value\n", 5,
                 "unsupported note value"},
        BadScore{"BadToneSetting", "voice pad tone duty=1.5\n", 4, "duty must lie between"},
        BadScore{"PatternNeverEnds", "pattern p\nc4/1\n", 4, "has no 'end'"},
        BadScore{"NotesOutsideSection", "lead c4/1\n", 4, "outside a section"},
        BadScore{"MusicPastLength", "length 1.5\nsection a bars=1\nlead c4/1\n", 0, "longer than the length"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScoreTiming, SectionsFollowTempoMeterAndLeadIn) {
  const Score score = parse_score(
      "tempo 120\nlead-in 0.25\nvoice lead tone\n"
      "section pickup bars=1 meter=3/8\nlead r/8 g4/8 a4/8\n"
      "section verse bars=2 tempo=60\nlead | c5/2 e5/2 | g5/1 |\n"
      "section coda bars=1\nlead c5/1\n");
  ASSERT_EQ(score.sections.size(), 3u);
  EXPECT_DOUBLE_EQ(score.sections[0].start, 0.25);
  EXPECT_DOUBLE_EQ(score.sections[0].length, 0.75);  // three eighths at 120
  EXPECT_DOUBLE_EQ(score.sections[1].start, 1.0);
  EXPECT_DOUBLE_EQ(score.sections[1].length, 8.0);  // the section's own tempo applies to it alone
  EXPECT_DOUBLE_EQ(score.sections[2].start, 9.0);
  EXPECT_DOUBLE_EQ(score.sections[2].length, 2.0);
  EXPECT_DOUBLE_EQ(score.length, 11.0);

  const auto& notes = score.voices[0].notes;
  ASSERT_EQ(notes.size(), 6u);
  EXPECT_DOUBLE_EQ(notes[0].start, 0.5);  // after the eighth rest
  EXPECT_DOUBLE_EQ(notes[3].start, 3.0);  // e5 on beat 3 at 60
  EXPECT_DOUBLE_EQ(notes[4].length, 4.0);
}

TEST(ScoreNotes, PatternsTiesChordsAndDrums) {
  const Score score = parse_score(
      "tempo 60\nvoice lead tone\nvoice pad tone\nvoice drums kit\n"
      "pattern riff\na4/8 c#5 e5/4~ e5/2\nend\n"
      "section a bars=2\nlead @riff @riff^-12\n"
      "pad [a3,c4,e4]/1 r/1\n"
      "drums k+h/4 s/4. x/8 r/4 | r/1\n");
  const auto& lead = score.voices[0].notes;
  ASSERT_EQ(lead.size(), 6u);  // the tie joins e5/4 and e5/2 into one note
  EXPECT_EQ(lead[0].pitches, std::vector<int>{69});
  EXPECT_EQ(lead[1].pitches, std::vector<int>{73});  // the note value carries over from a4/8
  EXPECT_DOUBLE_EQ(lead[1].length, 0.5);
  EXPECT_DOUBLE_EQ(lead[2].length, 3.0);
  EXPECT_EQ(lead[3].pitches, std::vector<int>{57});
  EXPECT_DOUBLE_EQ(lead[3].start, 4.0);
  EXPECT_EQ(lead[5].pitches, std::vector<int>{64});

  const auto& pad = score.voices[1].notes;
  ASSERT_EQ(pad.size(), 1u);
  EXPECT_EQ(pad[0].pitches, (std::vector<int>{57, 60, 64}));

  const auto& drums = score.voices[2].notes;
  ASSERT_EQ(drums.size(), 3u);
  EXPECT_EQ(drums[0].drums, drum_bit(Drum::Kick) | drum_bit(Drum::HatClosed));
  EXPECT_EQ(drums[1].drums, drum_bit(Drum::Snare));
  EXPECT_DOUBLE_EQ(drums[2].start, 2.5);
  EXPECT_EQ(drums[2].drums, drum_bit(Drum::Crash));
}

}  // namespace
