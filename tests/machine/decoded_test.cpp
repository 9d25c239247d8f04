// Instructions decoded once and kept until their bytes change: a guest that writes over an
// instruction it has run, in its prefixes or in the byte after the opcode that decides whether
// the processor has it, and across a page boundary, runs what it wrote the next time round.
#include <gtest/gtest.h>

#include <vector>

#include "vexo/machine/machine.hpp"

namespace vexo::machine {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t COM_START = 0x100;
constexpr std::uint8_t UNDEFINED_OPCODE_EXIT = 6;

// .COM bytes with `code` at offset `at` (NOPs between): the set-up first, then a jump to `at`.
Bytes com_with(std::uint16_t at, const Bytes& setup, const Bytes& code) {
  Bytes bytes = setup;
  const auto jump_from = static_cast<std::uint16_t>(COM_START + bytes.size() + 3);
  const auto rel = static_cast<std::uint16_t>(at - jump_from);
  bytes.insert(bytes.end(), {0xE9, static_cast<std::uint8_t>(rel), static_cast<std::uint8_t>(rel >> 8)});
  bytes.resize(at - COM_START, 0x90);
  bytes.insert(bytes.end(), code.begin(), code.end());
  return bytes;
}

std::uint8_t low(std::uint16_t v) { return static_cast<std::uint8_t>(v); }
std::uint8_t high(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

// Twice round: mov ds,ax (8E D8), then the byte after the opcode made C8h, which names CS: on
// the second time round the instruction is undefined and INT 6 ends the program with exit code 6.
Bytes undefined_the_second_time(std::uint16_t at) {
  const auto handler = static_cast<std::uint16_t>(at + 18);
  const auto patched = static_cast<std::uint16_t>(at + 1);
  const Bytes setup = {0xBA, low(handler), high(handler),              // mov dx,handler
                       0xB8, 0x06,         0x25,          0xCD, 0x21,  // set vector 6 (AX=2506h, int 21h)
                       0xB9, 0x02,         0x00,                       // mov cx,2
                       0x8C, 0xD8};                                    // mov ax,ds
  const Bytes code = {0x8E,         0xD8,                              // at: mov ds,ax
                      0xC6,         0x06,
                      low(patched), high(patched),
                      0xC8,  // mov byte [at+1],C8h
                      0x49,         0x74,
                      0x03,         0xE9,
                      0xF3,         0xFF,  // dec cx; jz +3; jmp at
                      0xB8,         0x00,
                      0x4C,         0xCD,
                      0x21,  // exit 0
                      0xB8,         UNDEFINED_OPCODE_EXIT,
                      0x4C,         0xCD,
                      0x21};  // handler: exit 6
  return com_with(at, setup, code);
}

// Twice round: nop; inc ax, then the NOP made an operand-size prefix, so the second time the
// increment is inc eax. EAX ends FFFF0000h (exit code FFh from its high half) only if so.
Bytes prefix_the_second_time(std::uint16_t at) {
  const Bytes setup = {0xB9, 0x02, 0x00,                                  // mov cx,2
                       0x66, 0x31, 0xC0};                                 // xor eax,eax
  const Bytes code = {0x66, 0x48,                                         // at: dec eax
                      0x90, 0x40,                                         // nop; inc ax
                      0xC6, 0x06, low(at + 2), high(at + 2), 0x66,        // mov byte [at+2],66h
                      0x49, 0x74, 0x03,        0xE9,         0xF1, 0xFF,  // dec cx; jz +3; jmp at
                      0x66, 0xC1, 0xE8,        0x10,                      // shr eax,16
                      0xB4, 0x4C, 0xCD,        0x21};                     // exit AL
  return com_with(at, setup, code);
}

struct Case {
  const char* name;
  Bytes program;
  int exit_code;
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class WrittenCode : public ::testing::TestWithParam<Case> {};

TEST_P(WrittenCode, RunsAsWritten) {
  Machine machine(Config{}, GetParam().program);
  const RunResult result = machine.run();
  ASSERT_EQ(result.outcome, Outcome::Exited) << result.message;
  EXPECT_EQ(machine.exit_code(), GetParam().exit_code);
}

// A .COM program runs at 0800:0100, linear 8100h: offset 0FFFh is the last byte of a page.
constexpr std::uint16_t LAST_OF_A_PAGE = 0x0FFF;

INSTANTIATE_TEST_SUITE_P(
    Decoded, WrittenCode,
    ::testing::Values(Case{"byte_after_the_opcode", undefined_the_second_time(0x110), UNDEFINED_OPCODE_EXIT},
                      // The opcode on one page, the byte written on the next.
                      Case{"byte_after_the_opcode_across_pages", undefined_the_second_time(LAST_OF_A_PAGE),
                           UNDEFINED_OPCODE_EXIT},
                      Case{"prefix", prefix_the_second_time(0x110), 0xFF},
                      Case{"prefix_at_the_end_of_a_page", prefix_the_second_time(LAST_OF_A_PAGE - 2), 0xFF}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexo::machine
