// The program's one straight run, from start to exit.
#include "../display/display.h"
#include "../playback/player.h"
#include "console.h"
#include "program_state.h"

ProgramState program_state;

namespace {

// Only the first two stages can fail, and they change nothing in the machine; the stages
// after them change it and give it back in reverse order.
constexpr void (*const STAGES[])() = {
    choose_adapter, load_screen_image, show_screen_image,    take_over_timer,
    play_recording, release_timer,     restore_text_display, show_closing_banner,
};

}  // namespace

extern "C" [[noreturn]] void run_program() {
  for (auto stage : STAGES) stage();
  await_key_and_exit(ExitStatus::Success);
}
