// The 8259A's initialisation sequence, its commands, and the priority of its requests.
#include "pic.hpp"

namespace vexo::machine {

std::optional<int> Pic::highest_deliverable() const {
  for (int line = 0; line < 8; ++line) {
    if (in_service_ & bit(line)) return std::nullopt;  // equal or higher priority still served
    if (request_ & ~mask_ & bit(line)) return line;
  }
  return std::nullopt;
}

std::uint8_t Pic::acknowledge() {
  const int line = *deliverable();
  request_ &= static_cast<std::uint8_t>(~bit(line));
  in_service_ |= bit(line);
  return static_cast<std::uint8_t>(vector_base_ + line);
}

void Pic::end_of_interrupt(std::optional<int> line) {
  if (!line) {
    for (int l = 0; l < 8; ++l) {
      if (in_service_ & bit(l)) {
        line = l;
        break;
      }
    }
  }
  if (line) in_service_ &= static_cast<std::uint8_t>(~bit(*line));
}

void Pic::attach(PortBus& bus, std::function<void()> changed) {
  bus.map_read(Port::PicCommand, [this](Cycle) { return read_command(); });
  bus.map_read(Port::PicData, [this](Cycle) { return mask_; });
  bus.map_write(Port::PicCommand, [this, changed](std::uint8_t value, Cycle) {
    write_command(value);
    changed();
  });
  bus.map_write(Port::PicData, [this, changed](std::uint8_t value, Cycle) {
    write_data(value);
    changed();
  });
}

namespace {

// A byte written to the command port: ICW1 when bit 4 is set, else OCW3 when bit 3 is set,
// else OCW2.
struct CommandWord {
  enum class Kind { Icw1, Ocw2, Ocw3 };
  enum class Eoi { None, NonSpecific, Specific };
  static constexpr std::uint8_t ICW1 = 0x10;
  static constexpr std::uint8_t OCW3 = 0x08;
  static constexpr std::uint8_t ICW1_SINGLE = 0x02;  // no second controller: no ICW3
  static constexpr std::uint8_t ICW1_NEEDS_ICW4 = 0x01;
  static constexpr std::uint8_t OCW3_READ_REGISTER = 0x02;  // bit 0 then picks ISR (1) or IRR (0)
  static constexpr std::uint8_t OCW3_READ_ISR = 0x01;
  static constexpr int OCW2_NON_SPECIFIC_EOI = 0b001;  // bits 7-5
  static constexpr int OCW2_SPECIFIC_EOI = 0b011;

  Kind kind;
  bool single = false, needs_icw4 = false;             // ICW1
  std::optional<bool> read_in_service = std::nullopt;  // OCW3: a register chosen for reading
  Eoi eoi = Eoi::None;                                 // OCW2
  int line = 0;                                        // OCW2: a specific EOI's level

  static constexpr CommandWord decode(std::uint8_t value) {
    if (value & ICW1) return {Kind::Icw1, bool(value & ICW1_SINGLE), bool(value & ICW1_NEEDS_ICW4)};
    if (value & OCW3) {
      CommandWord word{Kind::Ocw3};
      if (value & OCW3_READ_REGISTER) word.read_in_service = bool(value & OCW3_READ_ISR);
      return word;
    }
    CommandWord word{Kind::Ocw2};
    const int command = value >> 5;
    word.eoi = command == OCW2_NON_SPECIFIC_EOI ? Eoi::NonSpecific
               : command == OCW2_SPECIFIC_EOI   ? Eoi::Specific
                                                : Eoi::None;
    word.line = value & 7;
    return word;
  }
};

}  // namespace

void Pic::write_command(std::uint8_t value) {
  const CommandWord word = CommandWord::decode(value);
  switch (word.kind) {
    case CommandWord::Kind::Icw1:  // starts initialisation
      mask_ = request_ = in_service_ = 0;
      single_ = word.single;
      expect_icw4_ = word.needs_icw4;
      next_init_word_ = 2;
      return;
    case CommandWord::Kind::Ocw3:
      if (word.read_in_service) read_in_service_ = *word.read_in_service;
      return;
    case CommandWord::Kind::Ocw2:
      if (word.eoi == CommandWord::Eoi::NonSpecific) end_of_interrupt(std::nullopt);
      if (word.eoi == CommandWord::Eoi::Specific) end_of_interrupt(word.line);
      return;
  }
}

// ICW2-ICW4 while an initialisation expects them, the mask (OCW1) otherwise.
void Pic::write_data(std::uint8_t value) {
  switch (next_init_word_) {
    case 2:
      vector_base_ = value & 0xF8;
      next_init_word_ = !single_ ? 3 : expect_icw4_ ? 4 : 0;
      return;
    case 3: next_init_word_ = expect_icw4_ ? 4 : 0; return;
    case 4: next_init_word_ = 0; return;
    default: break;
  }
  mask_ = value;
}

}  // namespace vexo::machine
