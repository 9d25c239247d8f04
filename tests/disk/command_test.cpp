// vexo-disk as a user runs it: a folder in, an image out or a refusal with nothing written.
#include <gtest/gtest.h>

#include "readers.hpp"
#include "support/command_run.hpp"
#include "support/non_regular_files.hpp"
#include "support/shell_quoted.hpp"
#include "support/temp_folder.hpp"

namespace vexo::disk {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using vexo::test::CommandRun;
using vexo::test::shell_quoted;
using vexo::test::TempFolder;

const fs::path DOS = VEXO_DOS_DIR;

CommandRun vexo_disk(const std::string& arguments) {
  return vexo::test::run_command(std::string(VEXO_DISK_COMMAND) + " " + arguments);
}

// A folder as vexo-encode --exe and vexo-picture leave it: the three files and others beside.
void fill(const fs::path& folder) {
  fs::create_directories(folder);
  for (const char* name : {"vexo.exe", "vexo.cga", "vexo.hgc"}) fs::copy_file(DOS / name, folder / name);
  testing::write_file(folder / "block1.bin", {1, 2, 3});
  testing::write_file(folder / "vexo.cga.png", {4, 5});
}

TEST(Command, BothSizesHoldTheFolderFilesAndTheReadme) {
  for (const char* size : {"", " --size 720", " --size 1440"}) {
    TempFolder folder;
    fill(folder / "made");
    const auto image = folder / "out" / "disk.img";
    const CommandRun r = vexo_disk(shell_quoted(folder / "made") + " -o " + shell_quoted(image) + size);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, image.string() + "\n");
    EXPECT_EQ(fs::file_size(image), std::string(size).find("1440") != std::string::npos ? 1474560u : 737280u);
    const auto verdict = testing::fsck(image);
    EXPECT_EQ(verdict.status, 0) << verdict.output;
    for (const char* name : {"vexo.exe", "vexo.cga", "vexo.hgc"}) {
      const auto copy = testing::mcopy(image, name);
      ASSERT_TRUE(copy.found) << name;
      EXPECT_EQ(copy.bytes, file_bytes(DOS / name)) << name;
    }
    EXPECT_TRUE(testing::mcopy(image, "README.TXT").found);
    EXPECT_FALSE(testing::mcopy(image, "BLOCK1.BIN").found) << "only the program's files go onto it";
  }
}

TEST(Command, TheBuildsImageIsTheSameAsOneMadeAgain) {
  TempFolder folder;
  fill(folder / "made");
  const CommandRun r = vexo_disk(shell_quoted(folder / "made"));
  ASSERT_EQ(r.status, 0) << r.output;
  // The default output is vexo.img in the folder; made at another time, it is the same bytes.
  EXPECT_EQ(file_bytes(folder / "made" / "vexo.img"), file_bytes(DOS / "vexo.img"));
}

TEST(Command, MissingOrForeignFilesAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* what;
    void (*spoil)(const fs::path& folder);
    const char* message;
  };
  const Case cases[] = {
      {"no vexo.hgc", [](const fs::path& f) { fs::remove(f / "vexo.hgc"); }, "vexo.hgc: no such file"},
      {"a folder as vexo.cga",
       [](const fs::path& f) {
         fs::remove(f / "vexo.cga");
         fs::create_directory(f / "vexo.cga");
       },
       "vexo.cga: not a plain file"},
      {"a PNG as vexo.exe",
       [](const fs::path& f) {
         fs::copy_file(f / "vexo.cga.png", f / "vexo.exe", fs::copy_options::overwrite_existing);
       },
       "vexo.exe: not a DOS program"},
      {"a vexo.exe larger than any diskette",
       [](const fs::path& f) { fs::resize_file(f / "vexo.exe", std::uintmax_t{8} << 30); },
       "vexo.exe: 8589934592 bytes, more than any diskette holds"},
      {"vexo.hgc cut short", [](const fs::path& f) { fs::resize_file(f / "vexo.hgc", 32767); },
       "vexo.hgc: 32767 bytes, not a screen image file of 32768 bytes"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    fill(folder / "made");
    c.spoil(folder / "made");
    const CommandRun r = vexo_disk(shell_quoted(folder / "made") + " -o " + shell_quoted(folder / "disk.img"));
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find("vexo-disk: " + (folder / "made").string() + "/" + c.message), std::string::npos)
        << c.what << ": " << r.output;
    EXPECT_FALSE(fs::exists(folder / "disk.img")) << c.what;
  }
}

TEST(Command, AnImageOverOneOfTheInputsIsRefused) {
  TempFolder folder;
  fill(folder.path());
  const auto before = file_bytes(folder / "vexo.exe");
  const CommandRun r = vexo_disk(shell_quoted(folder.path()) + " -o " + shell_quoted(folder / "vexo.exe"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(file_bytes(folder / "vexo.exe"), before);
}

// Only a regular file or a link at the image's name is replaced; anything else stays as it is.
class ImageOverANonRegularFile : public ::testing::TestWithParam<vexo::test::NonRegular> {};

TEST_P(ImageOverANonRegularFile, IsRefusedAndLeftAlone) {
  TempFolder folder;
  fill(folder / "made");
  const fs::path image = folder / "mynull";
  vexo::test::make_non_regular(image, GetParam());
  if (IsSkipped()) return;
  const std::string kind = vexo::test::kind_at(image);
  const CommandRun r = vexo_disk(shell_quoted(folder / "made") + " -o " + shell_quoted(image));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find(image.string() + ": is a " + kind + ", cannot replace it with a file; nothing was written"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(vexo::test::kind_at(image), kind);
}

INSTANTIATE_TEST_SUITE_P(BadInput, ImageOverANonRegularFile,
                         ::testing::Values(vexo::test::NonRegular::Device, vexo::test::NonRegular::Fifo),
                         [](const auto& info) {
                           return std::string(info.param == vexo::test::NonRegular::Device ? "device" : "fifo");
                         });

TEST(Command, ASizeOtherThanTheTwoIsBadUsage) {
  TempFolder folder;
  fill(folder.path());
  for (const char* size : {"1200", "720x", "-720", "0x2d0", ""}) {
    const CommandRun r = vexo_disk(shell_quoted(folder.path()) + " --size '" + size + "'");
    EXPECT_EQ(r.status, 2) << size << r.output;
    EXPECT_FALSE(fs::exists(folder / "vexo.img")) << size;
  }
}

}  // namespace
}  // namespace vexo::disk
