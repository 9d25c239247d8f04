// Laying a song over the play list so that it sounds meant: the whole song at one speed; block
// 2, which the program plays twice in a row, holds whole bars (whole phrases where it can) that
// loop well; a short song loops on bar lines to fill the play list; the song's own ending is
// joined to on a bar line when it fits, else it fades onto one, then rests. Every join is on a
// bar line of the song's meter and tempo map, or with no steady beat in a pause, and
// crossfaded. A sound shorter than two bars is looped whole, or heard once when it dies away by
// itself. Works at the tick rate, before the sound is conditioned.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encode/core/conditioning.hpp"

namespace vexo::encode {

enum class Arrangement {
  Loop,      // repeats on bar lines as needed, the repeat of block 2 chosen to loop; ends as above
  Once,      // the song once from its start (block 2's repeat on bars that loop), then silence
  Straight,  // laid over the blocks as it is: padded with silence or cut, block 2 heard twice
};

// The most of a song an arrangement uses: what the blocks hold, slowed down as far as the song
// may be, and the bars around its ends.
constexpr double MOST_SONG_SECONDS = 240;

std::optional<Arrangement> arrangement_named(std::string_view name);

// One piece of what the program plays, in the order heard.
struct HeardPiece {
  double heard_from = 0, heard_to = 0;  // seconds into the play list
  bool silent = false;
  double song_from = 0, song_to = 0;  // seconds into the sound file
  bool again = false;                 // that part of the song was heard before
  bool fades_out = false;
  int times = 1;  // the song's part heard this many times in a row, each at heard_to - heard_from over times
};
struct Timeline {
  std::string sound;  // what was found in the sound and how it was joined; empty when laid straight
  std::vector<HeardPiece> pieces;
};

struct ArrangedSound {
  std::vector<float> stored;  // the blocks' samples in stored order, at the tick rate
  Timeline timeline;
  LengthFit fit;  // what the straight arrangement padded or cut
};

// source: the song at the tick rate, from song_offset_s seconds into the file.
ArrangedSound arrange(std::vector<float> source, Arrangement how, double song_offset_s);

// The timeline as text: what was found ("in 3/4 at 100 beats a minute, joined on its bar
// lines"), then a line per piece: "0:00–0:41 your 0:00–0:40, 1.8 % faster",
// "1:23–2:05 your 0:41–1:23 again", "3:29–4:11 silence".
std::vector<std::string> timeline_lines(const Timeline& timeline);

}  // namespace vexo::encode
