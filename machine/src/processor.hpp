// The processor the machine stands in for: which instructions it has and how it shows FLAGS.
#pragma once

#include <cstdint>
#include <span>

#include "vexo/machine/machine.hpp"

namespace vexo::machine {

// Unicorn executes every instruction as a later processor would. These say what the processor
// the machine stands in for makes of one: whether it has it at all, and whether it pushes
// FLAGS, whose image differs from processor to processor.
enum class InstructionKind : std::uint8_t { Unknown = 0, Plain, PushFlags16, PushFlags32, Missing };

// The instruction's bytes, as many as it is long.
InstructionKind classify_instruction(Cpu cpu, std::span<const std::uint8_t> bytes);

// FLAGS as the processor pushes them: the 8086 and 8088 hold bits 12 to 15 set, a 286 in real
// mode holds them clear, a 386 has no flags above bit 17.
std::uint32_t flags_image(Cpu cpu, std::uint32_t flags);

}  // namespace vexo::machine
