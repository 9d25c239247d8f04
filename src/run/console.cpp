// The end of every run: the banner, the wait for a key, the exit code and the failure path.
#include "console.h"

#include "../platform/bios.h"
#include "../platform/dos.h"

namespace {

constexpr char BELL = 0x07;

// A text built at compile time, with the "$" terminator at its end.
template <unsigned Length>
struct TextBuffer {
  char bytes[Length + 1] = {};
  unsigned length = 0;

  constexpr void append(const char* text) {
    while (*text) bytes[length++] = *text++;
  }
  constexpr void append(char c, unsigned count = 1) {
    while (count--) bytes[length++] = c;
  }
  constexpr TextBuffer& terminated() {
    bytes[length] = '$';
    return *this;
  }
};

// A box of code page 437 double lines around five rows of 37 characters.
constexpr unsigned FRAME_INNER = 37;
constexpr unsigned FRAME_LINE = FRAME_INNER + 2 + 2;  // frame characters and CR LF
constexpr const char* FRAME_ROWS[] = {
    "", "      VEXO BRELLOM - (1942 - 1970)   ", "", "        The Best There Ever Was!     ", "",
};
constexpr unsigned FRAME_ROW_COUNT = sizeof FRAME_ROWS / sizeof FRAME_ROWS[0];
constexpr unsigned FRAMED_TEXT_LENGTH = 2 + (FRAME_ROW_COUNT + 2) * FRAME_LINE;

constexpr unsigned text_length(const char* text) {
  unsigned length = 0;
  while (text[length]) ++length;
  return length;
}

constexpr auto make_framed_text() {
  constexpr char TOP_LEFT = '\xC9', TOP_RIGHT = '\xBB', BOTTOM_LEFT = '\xC8', BOTTOM_RIGHT = '\xBC';
  constexpr char HORIZONTAL = '\xCD', VERTICAL = '\xBA';

  TextBuffer<FRAMED_TEXT_LENGTH> text;
  text.append("\r\n");
  text.append(TOP_LEFT);
  text.append(HORIZONTAL, FRAME_INNER);
  text.append(TOP_RIGHT);
  text.append("\r\n");
  for (const char* row : FRAME_ROWS) {
    text.append(VERTICAL);
    text.append(row);
    text.append(' ', FRAME_INNER - text_length(row));
    text.append(VERTICAL);
    text.append("\r\n");
  }
  text.append(BOTTOM_LEFT);
  text.append(HORIZONTAL, FRAME_INNER);
  text.append(BOTTOM_RIGHT);
  text.append("\r\n");
  return text.terminated();
}

constexpr auto FRAMED_TEXT = make_framed_text();
static_assert(FRAMED_TEXT.length == FRAMED_TEXT_LENGTH);
static_assert(text_length(FRAME_ROWS[1]) == FRAME_INNER && text_length(FRAME_ROWS[3]) == FRAME_INNER);

// Nine empty lines below the frame, then the credit line.
constexpr char CREDIT_TEXT[] =
    "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"
    "  - Programming by QUOLBERANTIX -\r\n$";

}  // namespace

void show_closing_banner() {
  dos_display_string(FRAMED_TEXT.bytes);
  dos_display_string(CREDIT_TEXT);
}

void fail_with_message(ConsoleText message) {
  dos_display_string(message);
  dos_display_char(BELL);
  show_closing_banner();
  await_key_and_exit(ExitStatus::Failure);
}

void await_key_and_exit(ExitStatus status) {
  while (bios_key_waiting()) bios_read_key();
  while (!bios_key_waiting()) {
  }
  bios_read_key();
  dos_exit(static_cast<uint8_t>(status));
}
