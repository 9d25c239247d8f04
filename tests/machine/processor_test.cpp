// The processor the machine stands in for: what the FLAGS test finds on each, and the
// instructions each lacks, which stop the run before they execute.
#include "fixture.hpp"

namespace vexo::machine::test {
namespace {

constexpr std::uint16_t FLAGS_CLEARED = 0x104, FLAGS_SET = 0x106, FRAME_FLAGS = 0x108, EFLAGS_AC = 0x10A;
constexpr std::uint16_t CHECK_AC = 0x10E, REWRITE_WITH = 0x10F, INSTRUCTION = 0x110;
constexpr std::uint16_t HIGH_NIBBLE = 0xF000;
constexpr std::uint32_t ALIGNMENT_CHECK = 0x40000;

Config config_for(Cpu cpu) {
  Config config;
  config.cpu = cpu;
  return config;
}

struct FlagsCase {
  Cpu cpu;
  std::uint16_t after_clearing, after_setting, in_frame;  // bits 12-15
  friend void PrintTo(const FlagsCase& c, std::ostream* out) { *out << to_string(c.cpu); }
};

class FlagsTest : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(FlagsTest, Bits12To15AreWhatTheProcessorHolds) {
  const FlagsCase c = GetParam();
  Machine machine(config_for(c.cpu), Program("processor").bytes);
  ASSERT_EQ(machine.run().outcome, Outcome::Exited);
  EXPECT_EQ(psp_word(machine, FLAGS_CLEARED) & HIGH_NIBBLE, c.after_clearing);
  EXPECT_EQ(psp_word(machine, FLAGS_SET) & HIGH_NIBBLE, c.after_setting);
  EXPECT_EQ(psp_word(machine, FRAME_FLAGS) & HIGH_NIBBLE, c.in_frame) << "FLAGS pushed by an interrupt";
}

// A 386 in real mode sets IOPL and NT (bits 12-14); bit 15 is reserved. The test program
// gives the flags back before its interrupt, so the 386's frame shows them clear.
INSTANTIATE_TEST_SUITE_P(Processors, FlagsTest,
                         ::testing::Values(FlagsCase{Cpu::I8086, 0xF000, 0xF000, 0xF000},
                                           FlagsCase{Cpu::I286, 0x0000, 0x0000, 0x0000},
                                           FlagsCase{Cpu::I386, 0x0000, 0x7000, 0x0000}),
                         [](const auto& info) { return std::string("I").append(to_string(info.param.cpu)); });

TEST(Processor, A386CannotSetTheAlignmentCheckFlag) {
  Machine machine(config_for(Cpu::I386), Program("processor").patch8(CHECK_AC, 1).bytes);
  ASSERT_EQ(machine.run().outcome, Outcome::Exited);
  const std::uint32_t eflags = psp_word(machine, EFLAGS_AC) | std::uint32_t{psp_word(machine, EFLAGS_AC + 2)} << 16;
  EXPECT_EQ(eflags & ALIGNMENT_CHECK, 0u);
  EXPECT_NE(eflags & 0x0002, 0u) << "the dword was not written";
}

struct InstructionCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::vector<Cpu> lacking;
  friend void PrintTo(const InstructionCase& c, std::ostream* out) { *out << c.name; }
};

class Instructions : public ::testing::TestWithParam<InstructionCase> {};

TEST_P(Instructions, OneAProcessorLacksStopsTheRunBeforeItRuns) {
  const InstructionCase& c = GetParam();
  for (const Cpu cpu : {Cpu::I8086, Cpu::I286, Cpu::I386}) {
    SCOPED_TRACE(to_string(cpu));
    Program program("processor");
    for (std::size_t i = 0; i < c.bytes.size(); ++i)
      program.patch8(static_cast<std::uint16_t>(INSTRUCTION + i), c.bytes[i]);
    Machine machine(config_for(cpu), program.bytes);
    const RunResult result = machine.run();
    if (std::find(c.lacking.begin(), c.lacking.end(), cpu) == c.lacking.end()) {
      EXPECT_EQ(result.outcome, Outcome::Exited) << result.message;
      continue;
    }
    EXPECT_EQ(result.outcome, Outcome::MissingInstruction);
    EXPECT_NE(result.message.find("the " + to_string(cpu) + " lacks the instruction at "), std::string::npos)
        << result.message;
    char where[8];
    std::snprintf(where, sizeof where, ":%04X", INSTRUCTION);
    EXPECT_NE(result.message.find(where), std::string::npos) << result.message;
    EXPECT_FALSE(machine.exit_code());
  }
}

// What the machine knows of an instruction it has seen goes when the program writes over it.
TEST(Processor, AnInstructionWrittenOverAfterItRanIsJudgedAfresh) {
  Machine machine(config_for(Cpu::I8086), Program("processor").patch8(REWRITE_WITH, 0x60).bytes);
  const RunResult result = machine.run();
  EXPECT_EQ(result.outcome, Outcome::MissingInstruction) << result.message;
  EXPECT_EQ(machine.read_byte(machine.config().psp_segment, INSTRUCTION), 0x60) << "the second pass came";
}

// DAA and DAS are left to the CPU library. The program runs DAA, writes DAS over it and runs
// that: the library must not run its translation of the old byte, and each instruction counts
// once whichever CPU ran it.
TEST(Processor, AnInstructionLeftToTheLibraryRunsAsWrittenAndCountsOnce) {
  const std::vector<std::uint8_t> program = {
      0xBB, 0x00, 0x02,              // mov bx,200h
      0xB0, 0x0A,                    // l: mov al,0Ah
      0x27,                          // daa (das the second time)
      0x88, 0x07,                    // mov [bx],al
      0x43,                          // inc bx
      0xC6, 0x06, 0x05, 0x01, 0x2F,  // mov byte [105h],2Fh (das)
      0x81, 0xFB, 0x02, 0x02,        // cmp bx,202h
      0x75, 0xEF,                    // jne l
      0xCD, 0x20,                    // int 20h
  };
  Machine machine(Config{}, program);
  ASSERT_EQ(machine.run().outcome, Outcome::Exited);
  // DAA of 0Ah is 10h; DAS of 0Ah with the carry of the CMP before is A4h (a second DAA: 10h).
  EXPECT_EQ(psp_word(machine, 0x200), 0xA410);
  EXPECT_EQ(machine.instructions(), 1u + 2 * 7 + 1);
}

const std::vector<Cpu> BEFORE_186 = {Cpu::I8086};
const std::vector<Cpu> BEFORE_386 = {Cpu::I8086, Cpu::I286};
const std::vector<Cpu> ALL = {Cpu::I8086, Cpu::I286, Cpu::I386};

INSTANTIATE_TEST_SUITE_P(Table, Instructions,
                         ::testing::Values(InstructionCase{"Nop", {0x90}, {}},
                                           InstructionCase{"AamAndSegmentOverride", {0xD4, 0x0A, 0x2E, 0x8B, 0x07}, {}},
                                           InstructionCase{"Pusha", {0x60}, BEFORE_186},
                                           InstructionCase{"PushaAfterAPrefix", {0x2E, 0x60}, BEFORE_186},
                                           InstructionCase{"ShiftByAnImmediate", {0xC1, 0xE0, 0x02}, BEFORE_186},
                                           InstructionCase{"Smsw", {0x0F, 0x01, 0xE0}, BEFORE_186},
                                           InstructionCase{"OperandSizePrefix", {0x66, 0x90}, BEFORE_386},
                                           InstructionCase{"AddressSizePrefix", {0x67, 0x8B, 0x07}, BEFORE_386},
                                           InstructionCase{"FsOverride", {0x64, 0x8B, 0x07}, BEFORE_386},
                                           InstructionCase{"Movzx", {0x0F, 0xB6, 0xC0}, BEFORE_386},
                                           InstructionCase{"NearConditionalJump", {0x0F, 0x84, 0x00, 0x00}, BEFORE_386},
                                           InstructionCase{"Invlpg", {0x0F, 0x01, 0x38}, ALL},
                                           InstructionCase{"Bswap", {0x66, 0x0F, 0xC8}, ALL},
                                           InstructionCase{"Cpuid", {0x0F, 0xA2}, ALL},
                                           InstructionCase{"Cmov", {0x0F, 0x44, 0xC0}, ALL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexo::machine::test
