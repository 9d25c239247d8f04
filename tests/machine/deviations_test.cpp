// The processors' own ways, each shown by a guest of a few bytes against what that processor
// does: its exceptions and their return addresses, undefined instructions, segment limits and
// offset wrap, the A20 line, shift counts, PUSH SP, the prefixes and the interrupt hold-off.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "vexo/machine/machine.hpp"

namespace vexo::machine {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t PSP = 0x0800;
constexpr std::uint16_t BODY = 0x200;      // where each guest's own bytes run
constexpr std::uint16_t HANDLERS = 0x400;  // one 16-byte handler per exception vector
constexpr std::uint16_t RETURN_IP = 0x80;  // where a handler leaves the IP it was given
constexpr std::uint8_t VECTORS[] = {0, 1, 3, 4, 5, 6, 12, 13};
constexpr std::uint8_t RAISED = 0xE0;  // a handler exits with E0h + its vector

// A .COM program: every exception vector to a handler of its own, then the body at BODY, whose
// AL is the exit code when nothing is raised. A handler stores the IP it was given and exits.
Bytes guest(const Bytes& body) {
  Bytes code(HANDLERS + 16 * 14 - 0x100, 0x90);
  std::size_t at = 0;
  auto emit = [&](std::initializer_list<std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) code[at++] = b;
  };
  emit({0x31, 0xC0, 0x8E, 0xD8});  // xor ax,ax; mov ds,ax
  for (const std::uint8_t v : VECTORS) {
    const auto handler = static_cast<std::uint16_t>(HANDLERS + 16 * v);
    const auto slot = static_cast<std::uint8_t>(v * 4);
    emit({0xC7, 0x06, slot, 0x00, static_cast<std::uint8_t>(handler), static_cast<std::uint8_t>(handler >> 8)});
    emit({0x8C, 0x0E, static_cast<std::uint8_t>(slot + 2), 0x00});  // mov [slot+2],cs
  }
  emit({0x0E, 0x1F});  // push cs; pop ds
  const auto rel = static_cast<std::uint16_t>(BODY - (0x100 + at + 3));
  emit({0xE9, static_cast<std::uint8_t>(rel), static_cast<std::uint8_t>(rel >> 8)});
  at = BODY - 0x100;
  for (const std::uint8_t b : body) code[at++] = b;
  emit({0xB4, 0x4C, 0xCD, 0x21});  // mov ah,4Ch; int 21h
  for (const std::uint8_t v : VECTORS) {
    at = HANDLERS + 16 * v - 0x100;
    // pop word [cs:RETURN_IP]; mov ax,4C00h + E0h + v; int 21h
    emit({0x2E, 0x8F, 0x06, RETURN_IP, 0x00, 0xB8, static_cast<std::uint8_t>(RAISED + v), 0x4C, 0xCD, 0x21});
  }
  return code;
}

constexpr int NONE = -1;

struct Row {
  const char* name;
  Cpu cpu;
  Bytes body;
  int raised;     // the vector, or NONE
  int result;     // AL at the end when nothing was raised
  int return_at;  // the IP the handler was given, as an offset into the body
};

// A20 off through port 92h (bit 1) and through the keyboard controller's output port (D1h).
const Bytes A20_OFF_BY_PORT_92 = {0xE4, 0x92, 0x24, 0xFD, 0xE6, 0x92};
const Bytes A20_OFF_BY_CONTROLLER = {0xB0, 0xD1, 0xE6, 0x64, 0xB0, 0xDD, 0xE6, 0x60};
// 5Ah at 0000:0500, then AL from FFFF:0510, which is 0000:0500 again with A20 off.
const Bytes READ_PAST_1_MIB = {0x31, 0xC0, 0x8E, 0xC0, 0x26, 0xC6, 0x06, 0x00, 0x05,
                               0x5A, 0xB8, 0xFF, 0xFF, 0x8E, 0xD8, 0xA0, 0x10, 0x05};

Bytes then(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The timer at 256 clocks a tick, then 16384 times round a loop of stack switches: SS:SP to
// 2000:1000 and to 3000:2000, by MOV SS and by POP SS. An interrupt taken between the SS load
// and the SP load would leave its frame at 3000:0FFA or 2000:1FFA; AL says whether one did.
const Bytes STACK_SWITCHES = {
    0xB0, 0x36, 0xE6, 0x43, 0x31, 0xC0, 0xE6, 0x40, 0xB0, 0x01, 0xE6, 0x40,  // PIT channel 0, divisor 256
    0xFB, 0xB9, 0x00, 0x40,                                                  // sti; mov cx,4000h
    0xB8, 0x00, 0x20, 0x8E, 0xD0, 0xBC, 0x00, 0x10,                          // mov ss,2000h; mov sp,1000h
    0x68, 0x00, 0x30, 0x17, 0xBC, 0x00, 0x20,                                // push 3000h; pop ss; mov sp,2000h
    0xE2, 0xEF,                                                              // loop
    0xFA, 0xB8, 0x00, 0x30, 0x8E, 0xD8,                                      // cli; mov ds,3000h
    0xA1, 0xFA, 0x0F, 0x0B, 0x06, 0xFC, 0x0F, 0x0B, 0x06, 0xFE, 0x0F,        // ax = or of [0FFAh..0FFFh]
    0xBB, 0x00, 0x20, 0x8E, 0xDB,                                            // mov ds,2000h
    0x0B, 0x06, 0xFA, 0x1F, 0x0B, 0x06, 0xFC, 0x1F, 0x0B, 0x06, 0xFE, 0x1F,  // or [1FFAh..1FFFh]
    0x08, 0xE0,                                                              // or al,ah
};

const Row ROWS[] = {
    // Undefined instructions raise #UD at themselves on the 286 and 386.
    {"ud2", Cpu::I386, {0x0F, 0x0B}, 6, 0, 0},
    {"cpuid_is_the_486s", Cpu::I386, {0x0F, 0xA2}, 6, 0, 0},
    {"bswap_is_the_486s", Cpu::I386, {0x0F, 0xC8}, 6, 0, 0},
    {"cmpxchg_is_the_486s", Cpu::I386, {0x0F, 0xB1, 0x07}, 6, 0, 0},
    {"xadd_is_the_486s", Cpu::I386, {0x0F, 0xC1, 0x07}, 6, 0, 0},
    {"mov_to_cs", Cpu::I386, {0x8E, 0xC8}, 6, 0, 0},
    {"lock_on_a_move", Cpu::I386, {0xF0, 0x8B, 0x07}, 6, 0, 0},
    {"lock_on_a_register_add", Cpu::I386, {0xF0, 0x01, 0xC0}, 6, 0, 0},
    {"lock_on_a_memory_add_runs", Cpu::I386, {0xBB, 0x00, 0x05, 0xF0, 0x00, 0x07, 0xB0, 0x07}, NONE, 7, 0},
    // mov ax,3; mov bx,500h; lock bts [bx],ax; mov al,[bx]: bit 3 set in memory
    {"lock_on_a_memory_bts_runs",
     Cpu::I386,
     {0xB8, 0x03, 0x00, 0xBB, 0x00, 0x05, 0xF0, 0x0F, 0xAB, 0x07, 0x8A, 0x07},
     NONE,
     8,
     0},
    {"lock_on_a_register_bts", Cpu::I386, {0xF0, 0x0F, 0xAB, 0xC0}, 6, 0, 0},
    {"operand_size_is_the_386s", Cpu::I286, {0x66, 0x90}, 6, 0, 0},
    // Traps return after the instruction, faults to it.
    {"int3", Cpu::I386, {0x90, 0xCC}, 3, 0, 2},
    {"into_with_overflow", Cpu::I386, {0xB0, 0x7F, 0x04, 0x01, 0xCE}, 4, 0, 5},
    {"bound_out_of_range",
     Cpu::I386,
     {0xEB, 0x04, 0x05, 0x00, 0x05, 0x00, 0xBB, 0x02, 0x02, 0x31, 0xC0, 0x62, 0x07},
     5,
     0,
     11},
    {"divide_fault_386", Cpu::I386, {0x31, 0xC9, 0xF7, 0xF1}, 0, 0, 2},
    {"divide_fault_286", Cpu::I286, {0x31, 0xC9, 0xF7, 0xF1}, 0, 0, 2},
    {"divide_trap_8086", Cpu::I8086, {0x31, 0xC9, 0xF7, 0xF1}, 0, 0, 4},
    // Real mode's 64 KiB segments: the 8086 wraps round, the 286 and 386 fault (#SS on SS).
    {"word_at_ffff_386", Cpu::I386, {0xBB, 0xFF, 0xFF, 0x8B, 0x07, 0x88, 0xE0}, 13, 0, 3},
    {"word_at_ffff_8086", Cpu::I8086, {0xBB, 0xFF, 0xFF, 0x8B, 0x07, 0x88, 0xE0}, NONE, 0xCD, 0},
    {"stack_word_at_ffff", Cpu::I386, {0xBD, 0xFF, 0xFF, 0x8B, 0x46, 0x00}, 12, 0, 3},
    {"retf_at_sp_ffff", Cpu::I386, {0xBC, 0xFF, 0xFF, 0xCB}, 12, 0, 3},
    {"32_bit_offset_past_ffff", Cpu::I386, {0x66, 0xBB, 0x00, 0x00, 0x01, 0x00, 0x67, 0x8B, 0x03}, 13, 0, 6},
    {"jump_past_ffff", Cpu::I386, {0x66, 0xE9, 0x00, 0x00, 0x01, 0x00}, 13, 0, 0},
    // The A20 line: off from power-on on the 8086, on on the 386 until port 92h or the
    // keyboard controller turns it off.
    {"a20_off_on_the_8086", Cpu::I8086, READ_PAST_1_MIB, NONE, 0x5A, 0},
    {"a20_on_on_the_386", Cpu::I386, READ_PAST_1_MIB, NONE, 0x00, 0},
    {"a20_off_by_port_92", Cpu::I386, then(A20_OFF_BY_PORT_92, READ_PAST_1_MIB), NONE, 0x5A, 0},
    {"a20_off_by_the_keyboard_controller", Cpu::I386, then(A20_OFF_BY_CONTROLLER, READ_PAST_1_MIB), NONE, 0x5A, 0},
    // Shift counts: the whole count on the 8086, its low five bits later.
    {"shift_by_33_8086", Cpu::I8086, {0xB1, 0x21, 0xB0, 0x01, 0xD2, 0xE0}, NONE, 0x00, 0},
    {"shift_by_33_286", Cpu::I286, {0xB1, 0x21, 0xB0, 0x01, 0xD2, 0xE0}, NONE, 0x02, 0},
    // PUSH SP: the 8086 pushes SP as it is after the push. (push sp; pop ax; sub ax,sp)
    {"push_sp_8086", Cpu::I8086, {0x54, 0x58, 0x29, 0xE0}, NONE, 0xFE, 0},
    {"push_sp_386", Cpu::I386, {0x54, 0x58, 0x29, 0xE0}, NONE, 0x00, 0},
    // The last of REPE and REPNE counts: CX 2, SI = DI, so every compare is equal. (mov al,cl)
    {"repne_then_repe",
     Cpu::I386,
     {0xB9, 0x02, 0x00, 0xBE, 0x00, 0x01, 0x89, 0xF7, 0xF2, 0xF3, 0xA6, 0x88, 0xC8},
     NONE,
     0,
     0},
    {"repe_then_repne",
     Cpu::I386,
     {0xB9, 0x02, 0x00, 0xBE, 0x00, 0x01, 0x89, 0xF7, 0xF3, 0xF2, 0xA6, 0x88, 0xC8},
     NONE,
     1,
     0},
    // No interrupt between a load of SS and the next instruction.
    {"no_interrupt_after_an_ss_load", Cpu::I386, STACK_SWITCHES, NONE, 0, 0},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Deviations : public ::testing::TestWithParam<Row> {};

TEST_P(Deviations, AsTheProcessorDoes) {
  const Row& row = GetParam();
  Config config;
  config.cpu = row.cpu;
  config.psp_segment = PSP;
  Machine machine(config, guest(row.body));
  const RunResult result = machine.run();
  ASSERT_EQ(result.outcome, Outcome::Exited) << result.message;
  ASSERT_TRUE(machine.exit_code());
  if (row.raised == NONE) {
    EXPECT_EQ(*machine.exit_code(), row.result);
    return;
  }
  EXPECT_EQ(*machine.exit_code(), RAISED + row.raised);
  EXPECT_EQ(machine.read_word(PSP, RETURN_IP), BODY + row.return_at);
}

INSTANTIATE_TEST_SUITE_P(Guests, Deviations, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexo::machine
