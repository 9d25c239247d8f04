// The boot sector's program, run as a BIOS would start it (loaded at 0000h:7C00h, real mode) on
// a bare CPU whose only services are the three BIOS calls it may make.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <string>

#include "disk/diskette.hpp"
#include "readers.hpp"

namespace vexo::disk {
namespace {

constexpr std::uint64_t LOAD_ADDRESS = 0x7C00;
constexpr std::size_t MEMORY_BYTES = 1 << 20;
constexpr std::size_t MOST_INSTRUCTIONS = 100'000;

struct BiosCalls {
  std::string printed;
  bool attributes_grey = true;  // every character printed on page 0 in colour 7
  bool key_read = false;
  bool printed_before_key = true;
  bool booted_again = false;
};

void on_interrupt(uc_engine* uc, std::uint32_t number, void* data) {
  auto& calls = *static_cast<BiosCalls*>(data);
  std::uint16_t ax = 0, bx = 0;
  uc_reg_read(uc, UC_X86_REG_AX, &ax);
  uc_reg_read(uc, UC_X86_REG_BX, &bx);
  if (number == 0x10 && ax >> 8 == 0x0E) {
    if (calls.key_read) calls.printed_before_key = false;
    calls.printed += static_cast<char>(ax & 0xFF);
    calls.attributes_grey = calls.attributes_grey && bx == 0x0007;
  } else if (number == 0x16 && ax >> 8 == 0x00) {
    calls.key_read = true;
    const std::uint16_t key = 0x3920;  // space
    uc_reg_write(uc, UC_X86_REG_AX, &key);
  } else if (number == 0x19) {
    calls.booted_again = true;
    uc_emu_stop(uc);
  } else {
    ADD_FAILURE() << "unexpected interrupt " << number << " with AX " << ax;
    uc_emu_stop(uc);
  }
}

BiosCalls boot(const std::vector<std::uint8_t>& image) {
  BiosCalls calls;
  uc_engine* uc = nullptr;
  EXPECT_EQ(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), UC_ERR_OK);
  uc_mem_map(uc, 0, MEMORY_BYTES, UC_PROT_ALL);
  uc_mem_write(uc, LOAD_ADDRESS, image.data(), SECTOR_BYTES);
  // What a BIOS leaves: the boot drive in DL, the other segments anything.
  const std::uint16_t zero = 0, junk = 0x1234, drive = 0x00;
  uc_reg_write(uc, UC_X86_REG_CS, &zero);
  for (int reg : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS, UC_X86_REG_SP, UC_X86_REG_SI})
    uc_reg_write(uc, reg, &junk);
  uc_reg_write(uc, UC_X86_REG_DX, &drive);
  uc_hook hook;
  uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &calls, 1, 0);
  const uc_err result = uc_emu_start(uc, LOAD_ADDRESS, LOAD_ADDRESS + SECTOR_BYTES, 0, MOST_INSTRUCTIONS);
  EXPECT_EQ(result, UC_ERR_OK) << uc_strerror(result);
  uc_close(uc);
  return calls;
}

TEST(BootSector, SaysItIsNoSystemDiskWaitsForAKeyAndBootsAgain) {
  for (const DiskFormat* format : {&DISK_720K, &DISK_1440K}) {
    const Volume volume{"LABEL", 1, {2000, 1, 1, 0, 0, 0}, "Line one.\r\nLine two.\r\n"};
    const BiosCalls calls = boot(fat12_image(*format, volume, {}));
    EXPECT_EQ(calls.printed, volume.boot_message) << format->kilobytes;
    EXPECT_TRUE(calls.attributes_grey);
    EXPECT_TRUE(calls.key_read);
    EXPECT_TRUE(calls.printed_before_key);
    EXPECT_TRUE(calls.booted_again);
  }
}

TEST(BootSector, TheBuiltDisketteTellsWhatToDo) {
  const BiosCalls calls = boot(testing::file_bytes(std::filesystem::path(VEXO_DOS_DIR) / "vexo.img"));
  EXPECT_NE(calls.printed.find("cannot start the PC"), std::string::npos) << calls.printed;
  EXPECT_TRUE(calls.booted_again);
}

TEST(BootSector, ALongestMessageStillEndsBeforeTheSignature) {
  // Room in the sector: it ends with 55h AAh at 510.
  std::string longest(SECTOR_BYTES, 'x');
  for (;; longest.pop_back()) {
    try {
      const auto image = fat12_image(DISK_720K, Volume{"L", 1, {2000, 1, 1, 0, 0, 0}, longest}, {});
      EXPECT_EQ(image[510], 0x55);
      EXPECT_EQ(image[511], 0xAA);
      EXPECT_EQ(boot(image).printed, longest);
      break;
    } catch (const UserError&) {
      ASSERT_GT(longest.size(), 300u) << "the boot sector should hold a message of a few lines";
    }
  }
}

}  // namespace
}  // namespace vexo::disk
