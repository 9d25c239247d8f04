// vexo-encode --exe: the new vexo.exe it writes beside the blocks is the program a rebuild with
// those blocks makes, and a file that is not a vexo.exe of this layout is refused.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "encode/core/program_blocks.hpp"
#include "fixtures.hpp"
#include "support/shell_quoted.hpp"

namespace vexo::encode {
namespace {

namespace fs = std::filesystem;
using testing::CommandRun;
using testing::file_bytes;
using testing::files_in;
using testing::run;
using testing::TempFolder;
using testing::tone_file;
using vexo::test::shell_quoted;
using Bytes = std::vector<std::uint8_t>;

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Where two files first differ, for a readable failure.
std::string difference(const Bytes& a, const Bytes& b) {
  const auto n = std::min(a.size(), b.size());
  const auto at = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin()).first - a.begin();
  return std::to_string(a.size()) + " and " + std::to_string(b.size()) + " bytes, first difference at byte " +
         std::to_string(at);
}

// The program the DOS toolchain links around the block files in block_dir, from the build's
// own objects and linker script.
Bytes rebuilt_program(const fs::path& block_dir, const TempFolder& folder) {
  const fs::path output = folder / "rebuilt.exe";
  const CommandRun r =
      vexo::test::run_command(std::string(VEXO_CMAKE_COMMAND) + " -DBLOCK_DIR=" + shell_quoted(block_dir) +
                              " -DOUTPUT=" + shell_quoted(output) + " -P " + shell_quoted(VEXO_RELINK_SCRIPT));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(output)) << r.output;
  Bytes program = file_bytes(output);
  fs::remove(output);
  return program;
}

const fs::path PROGRAM = VEXO_PROGRAM;

TEST(ProgramCopy, IsTheProgramARebuildWithTheNewBlocksMakes) {
  TempFolder folder;
  const Bytes original = file_bytes(PROGRAM);
  const Bytes rebuilt_default = rebuilt_program(VEXO_RECORDING_DIR, folder);
  ASSERT_TRUE(rebuilt_default == original)
      << "the rebuild command must link the build's own program: " << difference(rebuilt_default, original);

  const fs::path out = folder / "out";
  const CommandRun r = run(shell_quoted(tone_file(folder, 1.0, 8'000)) + " --no-preview --exe " +
                           shell_quoted(PROGRAM) + " -o " + shell_quoted(out));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("wrote " + (out / "vexo.exe").string()), std::string::npos) << r.output;
  const Bytes written = file_bytes(out / "vexo.exe");
  EXPECT_FALSE(written == original) << "the recording must have changed";
  const Bytes rebuilt = rebuilt_program(out, folder);
  EXPECT_TRUE(written == rebuilt) << difference(written, rebuilt);
}

// A program written by vexo-encode can be given to it again, even from the folder it is
// replaced in, and then carries nothing of the recording before.
TEST(ProgramCopy, AWrittenProgramIsReplacedInPlaceAsWholly) {
  TempFolder folder;
  const fs::path dos = folder / "dos";
  fs::create_directory(dos);
  fs::copy_file(PROGRAM, dos / "vexo.exe");
  const auto first = folder / "first.wav";
  testing::write_sound(first, testing::sine(1'000, 3.0, 8'000, 0.9), 8'000, 1, SF_FORMAT_WAV);
  const auto second = tone_file(folder, 2.0, 8'000);
  for (const fs::path& song : {first, second}) {
    const CommandRun r = run(shell_quoted(song) + " -q --no-preview --exe " + shell_quoted(dos / "vexo.exe") + " -o " +
                             shell_quoted(dos));
    ASSERT_EQ(r.status, 0) << r.output;
  }
  const CommandRun fresh = run(shell_quoted(second) + " -q --no-preview --exe " + shell_quoted(PROGRAM) + " -o " +
                               shell_quoted(folder / "fresh"));
  ASSERT_EQ(fresh.status, 0) << fresh.output;
  const Bytes in_place = file_bytes(dos / "vexo.exe");
  const Bytes expected = file_bytes(folder / "fresh" / "vexo.exe");
  EXPECT_TRUE(in_place == expected) << difference(in_place, expected);
}

std::uint16_t word_at(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

void put_word(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// A small DOS program of another kind: a two-paragraph header, then code that ends at once
// and room for its data.
Bytes other_program() {
  constexpr std::size_t HEADER_BYTES = 32, IMAGE_BYTES = 480;
  const Bytes code = {0xB8, 0x00, 0x4C, 0xCD, 0x21};  // mov ax, 4C00h; int 21h
  Bytes program(HEADER_BYTES + IMAGE_BYTES, 0);
  put_word(program, MZ_SIGNATURE, 0x5A4D);  // "MZ"
  put_word(program, MZ_PAGES, 1);           // one full page
  put_word(program, MZ_HEADER_PARAGRAPHS, HEADER_BYTES / 16);
  std::copy(code.begin(), code.end(), program.begin() + HEADER_BYTES);
  return program;
}

struct Refusal {
  const char* name;
  // Makes the file at path, given the bytes of the real vexo.exe.
  std::function<void(const fs::path& path, Bytes program)> make;
  const char* says;  // part of the message that names what does not match
};

// The real vexo.exe with one change.
std::function<void(const fs::path&, Bytes)> changed(std::function<void(Bytes&)> change) {
  return [change](const fs::path& path, Bytes program) {
    change(program);
    write_file(path, program);
  };
}

class RefusedProgram : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedProgram, FailsNamingTheFileAndWritesNothing) {
  TempFolder folder;
  const fs::path file = folder / "given.exe";
  GetParam().make(file, file_bytes(PROGRAM));
  const fs::path out = folder / "out";
  const CommandRun r =
      run(shell_quoted(tone_file(folder, 1.0, 8'000)) + " --exe " + shell_quoted(file) + " -o " + shell_quoted(out));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find(file.string() + ": "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(GetParam().says), std::string::npos) << r.output;
  EXPECT_TRUE(files_in(out).empty()) << "nothing may be written";
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, RefusedProgram,
    ::testing::Values(
        Refusal{"missing", [](const fs::path&, Bytes) {}, "cannot read it"},
        Refusal{"folder", [](const fs::path& path, Bytes) { fs::create_directory(path); }, "is a folder"},
        Refusal{"empty", [](const fs::path& path, Bytes) { write_file(path, {}); }, "empty"},
        Refusal{"picture", [](const fs::path& path, Bytes) { write_file(path, Bytes(16'384, 0x55)); },
                "not a DOS program"},
        Refusal{"other_program", [](const fs::path& path, Bytes) { write_file(path, other_program()); },
                "not vexo.exe: it has no layout mark \"VEXO\" at offset 1Ch"},
        Refusal{"cut_in_the_header", changed([](Bytes& p) { p.resize(40); }), "only 40 bytes long"},
        Refusal{"truncated", changed([](Bytes& p) { p.resize(200'000); }), "truncated: 200000 bytes"},
        Refusal{"last_byte_missing", changed([](Bytes& p) { p.pop_back(); }), "truncated"},
        Refusal{"bytes_appended", changed([](Bytes& p) { p.resize(p.size() + 512, 0x1A); }),
                "something follows the program"},
        Refusal{"one_byte_appended", changed([](Bytes& p) { p.push_back(0); }), "something follows the program"},
        Refusal{"last_page_longer_than_a_page", changed([](Bytes& p) { put_word(p, MZ_LAST_PAGE_BYTES, 0x1FF + 2); }),
                "513 bytes in the last page, more than the 512 a page holds"},
        Refusal{"pages_claiming_32_megabytes", changed([](Bytes& p) { put_word(p, MZ_PAGES, 0xFFFF); }),
                "its MZ header gives 33553"},
        // The mark's lengths would have block 1 run on into block 2.
        Refusal{"blocks_overlapping", changed([](Bytes& p) { put_word(p, MARK_LENGTHS, BLOCK_BYTES[0] + 16); }),
                "block 1 holds"},
        Refusal{"other_layout_version", changed([](Bytes& p) { put_word(p, MARK_VERSION, 2); }),
                "layout mark gives version 2, this tool writes version 1"},
        Refusal{"other_block_length", changed([](Bytes& p) { put_word(p, MARK_LENGTHS + 2 * 2, 65'000); }),
                "block 3 holds 65000 bytes, this tool writes 65498"},
        Refusal{"code_elsewhere", changed([](Bytes& p) { put_word(p, MZ_CS, word_at(p, MZ_CS) + 1); }), "code segment"},
        Refusal{"stack_elsewhere", changed([](Bytes& p) { put_word(p, MZ_SS, 0); }), "stack segment 0"},
        Refusal{"relocations", changed([](Bytes& p) { put_word(p, MZ_RELOCATIONS, 1); }), "relocation entries 1"},
        Refusal{"header_of_two_paragraphs", changed([](Bytes& p) { put_word(p, MZ_HEADER_PARAGRAPHS, 2); }),
                "header paragraphs 2"},
        Refusal{"header_ends_before_the_code", changed([](Bytes& p) { put_word(p, MZ_PAGES, 100); }),
                "before its code"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexo::encode
