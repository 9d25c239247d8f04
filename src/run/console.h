// The closing of every run: the banner, the key wait and the exit, and the one failure path.
#pragma once

#include <stdint.h>

// Console texts end in "$" for the DOS display-string call; the "$" is not printed.
using ConsoleText = const char*;

enum class ExitStatus : uint8_t {
  Success = 0,
  Failure = 1,
};

// Prints the text, the bell and the closing banner, then waits for a key and exits.
[[noreturn]] void fail_with_message(ConsoleText message);

void show_closing_banner();

// Empties the keyboard buffer, waits for one new key and ends the process.
[[noreturn]] void await_key_and_exit(ExitStatus status);
