// The FAT12 writer on both diskette sizes, checked by fsck.fat and mtools rather than by reading
// its own fields back, and the refusals of names and contents that cannot go onto a diskette.
#include <gtest/gtest.h>

#include "disk/diskette.hpp"
#include "readers.hpp"
#include "support/temp_folder.hpp"

namespace vexo::disk {
namespace {

using testing::file_bytes;
using vexo::test::TempFolder;

const Volume VOLUME{"TEST DISK", 0x1234ABCD, {2001, 2, 3, 4, 5, 6}, "Not a system disk.\r\n"};

// Bytes that differ from file to file and from place to place, so a misplaced cluster shows.
std::vector<std::uint8_t> pattern(std::size_t size, int seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed);
  for (auto& b : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

// Files whose sizes sit at the cluster boundaries, odd and even cluster numbers alike (the
// table packs two clusters in three bytes), an empty one, and one that fills what is left.
std::vector<DiskFile> boundary_files(const DiskFormat& f) {
  const std::size_t c = f.cluster_bytes();
  std::vector<DiskFile> files = {
      {"EMPTY", {}},
      {"ONE.BIN", pattern(1, 1)},
      {"CLUSTER.BIN", pattern(c, 2)},
      {"OVER.BIN", pattern(c + 1, 3)},
      {"UNDER.BIN", pattern(3 * c - 1, 4)},
      {"A~1-#.$$$", pattern(7, 5)},
  };
  std::size_t used = 0;
  for (const auto& file : files) used += (file.bytes.size() + c - 1) / c;
  files.push_back({"REST.DAT", pattern((static_cast<std::size_t>(f.clusters()) - used) * c, 6)});
  return files;
}

class BothSizes : public ::testing::TestWithParam<const DiskFormat*> {};

TEST_P(BothSizes, AFullDisketteIsSoundAndGivesBackEveryFile) {
  const DiskFormat& format = *GetParam();
  TempFolder folder;
  const auto files = boundary_files(format);
  const auto image_path = folder / "disk.img";
  const auto image = fat12_image(format, VOLUME, files);
  ASSERT_EQ(image.size(), format.kilobytes * std::size_t{1024});
  testing::write_file(image_path, image);

  const auto verdict = testing::fsck(image_path);
  EXPECT_EQ(verdict.status, 0) << verdict.output;
  EXPECT_NE(
      verdict.output.find(std::to_string(format.clusters()) + "/" + std::to_string(format.clusters()) + " clusters"),
      std::string::npos)
      << "every cluster in use, none lost or doubly used:\n"
      << verdict.output;
  for (const auto& file : files) {
    const auto copy = testing::mcopy(image_path, file.name);
    ASSERT_TRUE(copy.found) << file.name;
    EXPECT_EQ(copy.bytes, file.bytes) << file.name;
  }
  const std::string listing = testing::mdir(image_path);
  EXPECT_NE(listing.find("Volume in drive : is TEST DISK"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Volume Serial Number is 1234-ABCD"), std::string::npos) << listing;
  EXPECT_NE(listing.find("2001-02-03   4:05"), std::string::npos) << listing;
}

TEST_P(BothSizes, TheGeometryIsTheStandardOne) {
  const DiskFormat& format = *GetParam();
  TempFolder folder;
  testing::write_file(folder / "disk.img", fat12_image(format, VOLUME, {}));
  const std::string info = testing::minfo(folder / "disk.img");
  // mformat's own command for a standard diskette of this size, as minfo infers it.
  const std::string expected = format.kilobytes == 720 ? "mformat -t 80 -h 2 -s 9 " : "mformat -t 80 -h 2 -s 18 ";
  EXPECT_NE(info.find(expected), std::string::npos) << info;
  char media[32];
  std::snprintf(media, sizeof media, "media byte: %02x", format.media);
  EXPECT_NE(info.find(media), std::string::npos) << info;
  EXPECT_EQ(testing::fsck(folder / "disk.img").status, 0);
}

INSTANTIATE_TEST_SUITE_P(Diskettes, BothSizes, ::testing::Values(&DISK_720K, &DISK_1440K),
                         [](const auto& info) { return std::to_string(info.param->kilobytes) + "KB"; });

TEST(Fat12, OneByteTooManyIsRefusedWithTheSizes) {
  auto files = boundary_files(DISK_720K);
  files.push_back({"MORE", pattern(1, 9)});
  try {
    fat12_image(DISK_720K, VOLUME, files);
    FAIL() << "no refusal";
  } catch (const UserError& e) {
    EXPECT_NE(std::string(e.what()).find("do not fit on a 720 KB diskette, which holds 730112 bytes"),
              std::string::npos)
        << e.what();
  }
}

TEST(Fat12, NamesDosCannotHoldAreRefused) {
  for (const char* name :
       {"vexo.exe", "", ".EXE", "TOOLONGNAME.TXT", "A.TOOLONG", "A.B.C", "NAME.", "SP ACE", "STAR*.TXT", "DIR/FILE"}) {
    const DiskFile file{name, {1}};
    EXPECT_THROW(fat12_image(DISK_720K, VOLUME, {&file, 1}), UserError) << '"' << name << '"';
  }
}

TEST(Fat12, ANameGivenTwiceAndAFullRootFolderAreRefused) {
  const std::vector<DiskFile> twice = {{"SAME.TXT", {1}}, {"SAME.TXT", {2}}};
  EXPECT_THROW(fat12_image(DISK_720K, VOLUME, twice), UserError);
  // The label takes one of the 112 entries.
  std::vector<DiskFile> many;
  for (int i = 0; i < DISK_720K.root_entries; ++i) many.push_back({std::to_string(i), {}});
  EXPECT_THROW(fat12_image(DISK_720K, VOLUME, many), UserError);
  many.pop_back();
  EXPECT_EQ(fat12_image(DISK_720K, VOLUME, many).size(), DISK_720K.image_bytes());
}

// The program's own diskette, from the build's files.
ProgramFiles built_files() {
  const std::filesystem::path dos = VEXO_DOS_DIR;
  return {file_bytes(dos / "vexo.exe"), file_bytes(dos / "vexo.cga"), file_bytes(dos / "vexo.hgc"), "dir"};
}

TEST(ProgramDiskette, ForeignOrWronglySizedFilesAreRefusedByName) {
  struct Case {
    const char* what;
    void (*spoil)(ProgramFiles&);
    const char* message;
  };
  const Case cases[] = {
      {"a text file as the program",
       [](ProgramFiles& f) {
         f.program = {'h', 'i'};
       },
       "dir/vexo.exe: not a DOS program"},
      {"a DOS program without the layout mark", [](ProgramFiles& f) { f.program[0x1C] ^= 0xFF; },
       "dir/vexo.exe: a DOS program, but not vexo.exe"},
      {"a CGA picture one byte short", [](ProgramFiles& f) { f.cga.pop_back(); },
       "dir/vexo.cga: 16383 bytes, not a screen image file of 16384 bytes"},
      {"a CGA picture one byte long", [](ProgramFiles& f) { f.cga.push_back(0); }, "dir/vexo.cga: 16385 bytes"},
      {"the Hercules picture in the CGA's place", [](ProgramFiles& f) { f.hgc = f.cga; },
       "dir/vexo.hgc: 16384 bytes, not a screen image file of 32768 bytes"},
  };
  for (const Case& c : cases) {
    ProgramFiles files = built_files();
    c.spoil(files);
    try {
      program_diskette(files, DISK_720K);
      ADD_FAILURE() << c.what << ": no refusal";
    } catch (const UserError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(ProgramDiskette, TheBuildsImageHoldsTheBuildsFilesAndNothingElse) {
  const std::filesystem::path dos = VEXO_DOS_DIR;
  const auto image = dos / "vexo.img";
  const auto verdict = testing::fsck(image);
  EXPECT_EQ(verdict.status, 0) << verdict.output;
  // The label's entry counts as one of fsck's files.
  EXPECT_NE(verdict.output.find("5 files"), std::string::npos) << verdict.output;
  const std::pair<const char*, std::vector<std::uint8_t>> expected[] = {
      {"VEXO.EXE", file_bytes(dos / "vexo.exe")},
      {"VEXO.CGA", file_bytes(dos / "vexo.cga")},
      {"VEXO.HGC", file_bytes(dos / "vexo.hgc")},
      {"README.TXT", readme_text()},
  };
  for (const auto& [name, bytes] : expected) {
    const auto copy = testing::mcopy(image, name);
    ASSERT_TRUE(copy.found) << name;
    EXPECT_EQ(copy.bytes, bytes) << name;
  }
  const std::string listing = testing::mdir(image);
  EXPECT_NE(listing.find("4 files"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Volume in drive : is VEXO"), std::string::npos) << listing;
  EXPECT_EQ(std::filesystem::file_size(image), 737280u);
}

TEST(ProgramDiskette, TheReadmeIsCrLfTextInCodePage437) {
  const auto text = readme_text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t b = text[i];
    if (b == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
      column = 0;
    } else if (b == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
    } else {
      // Printable ASCII, the part of code page 437 every DOS shows the same, in lines that fit
      // an 80-column screen without wrapping.
      ASSERT_TRUE(b >= 0x20 && b < 0x7F) << "byte " << i;
      ASSERT_LT(++column, 80u) << "at " << i;
    }
  }
}

}  // namespace
}  // namespace vexo::disk
