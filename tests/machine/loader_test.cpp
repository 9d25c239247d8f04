// Loading MZ and COM programs: registers, relocations, memory allocation and the PSP.
#include "fixture.hpp"

namespace vexo::machine::test {
namespace {

// The segment where the machine is expected to put the PSP. The 100h bytes of the PSP are 10h
// paragraphs, so programs load at segment 0810h.
constexpr std::uint16_t PSP = 0x0800;

// An MZ file with a two-paragraph header (room for two relocations) and `image` after it.
struct MzFile {
  // The page fields are used only when fill_sizes is false. A relocations value of 0 means the
  // count is taken from relocation_entries.
  std::uint16_t last_page_bytes = 0, pages = 0, relocations = 0, header_paragraphs = 2;
  std::uint16_t min_alloc = 0x100, max_alloc = 0xFFFF, ss = 0, sp = 0x100, ip = 0, cs = 0;
  std::uint16_t relocation_table = 0x1C;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> relocation_entries;  // offset, segment
  std::vector<std::uint8_t> image = std::vector<std::uint8_t>(0x80, 0x90);
  bool fill_sizes = true;

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> file(header_paragraphs * 16u, 0);
    auto put = [&](std::size_t at, std::uint16_t v) {
      // Words that do not fit whole inside the header are dropped, since the image is appended
      // only at the end.
      if (at + 1 < file.size())
        file[at] = static_cast<std::uint8_t>(v), file[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    const std::size_t total = file.size() + image.size();
    file[0] = 'M', file[1] = 'Z';
    // The sizes cover header and image together. The default file has 32 + 128 = 160 bytes, giving
    // 1 page with 160 bytes in it. An exact multiple of 512 gives 0, which in the MZ format means
    // a full last page.
    put(0x02, fill_sizes ? static_cast<std::uint16_t>(total % 512) : last_page_bytes);
    put(0x04, fill_sizes ? static_cast<std::uint16_t>((total + 511) / 512) : pages);
    // A nonzero count overrides the real one, so a test can claim entries that the file does not
    // hold.
    put(0x06, relocations ? relocations : static_cast<std::uint16_t>(relocation_entries.size()));
    put(0x08, header_paragraphs);
    put(0x0A, min_alloc);
    put(0x0C, max_alloc);
    put(0x0E, ss);
    put(0x10, sp);
    put(0x14, ip);
    put(0x16, cs);
    put(0x18, relocation_table);
    for (std::size_t i = 0; i < relocation_entries.size(); ++i) {
      put(relocation_table + 4 * i, relocation_entries[i].first);
      put(relocation_table + 4 * i + 2, relocation_entries[i].second);
    }
    file.insert(file.end(), image.begin(), image.end());
    return file;
  }
};

TEST(MzLoader, RegistersAreRelativeToTheLoadSegmentAndRelocationsAreApplied) {
  MzFile mz;
  mz.cs = 0x0002, mz.ip = 0x0004, mz.ss = 0x0010, mz.sp = 0x0200;
  mz.image.assign(0x300, 0);
  mz.image[0x150] = 0x34, mz.image[0x151] = 0x12;  // a segment word 1234h at 0010:0050
  // The entry 0010:0050 is image offset 10h * 16 + 50h = 150h. The loader adds the load segment
  // 0810h to the word there, so 1234h becomes 1A44h.
  mz.relocation_entries = {{0x0050, 0x0010}};
  const ProgramImage image = load_program_image(mz.bytes(), PSP);
  EXPECT_EQ(image.format, ProgramFormat::Mz);
  EXPECT_EQ(image.load_segment, PSP + 0x10);
  EXPECT_EQ(image.cs, PSP + 0x10 + 0x0002);
  EXPECT_EQ(image.ip, 0x0004);
  EXPECT_EQ(image.ss, PSP + 0x10 + 0x0010);
  EXPECT_EQ(image.sp, 0x0200);
  ASSERT_EQ(image.bytes.size(), 0x300u);
  EXPECT_EQ(image.bytes[0x150] | image.bytes[0x151] << 8, 0x1234 + PSP + 0x10);
  EXPECT_EQ(image.memory_top_segment, MEMORY_TOP_SEGMENT) << "max_alloc FFFFh takes all memory";
}

TEST(MzLoader, TheLastPageCountTrimsTheImageAndTheAllocationFollowsMinAndMax) {
  MzFile mz;
  // The page counts include the 32 header bytes: 512 + 100 = 612 bytes of file leave 580 for the
  // image.
  mz.image.resize(612 - 32);  // two pages, 100 bytes in the last
  mz.image.push_back(0xEE);   // a byte past the image: not loaded
  mz.fill_sizes = false;
  mz.pages = 2, mz.last_page_bytes = 100;
  mz.min_alloc = 0x20, mz.max_alloc = 0x40;
  const ProgramImage image = load_program_image(mz.bytes(), PSP);
  EXPECT_EQ(image.bytes.size(), 612u - 32u);
  // Rounded up to whole paragraphs, 580 bytes take 37. The memory top is then 0810h + 25h + 40h =
  // 0875h, or 0855h when min_alloc decides.
  const std::uint16_t image_paragraphs = (612 - 32 + 15) / 16;
  EXPECT_EQ(image.memory_top_segment, PSP + 0x10 + image_paragraphs + 0x40);
  mz.max_alloc = 0x10;  // below min_alloc: DOS still grants min_alloc
  EXPECT_EQ(load_program_image(mz.bytes(), PSP).memory_top_segment, PSP + 0x10 + image_paragraphs + 0x20);
}

TEST(MzLoader, RefusesMalformedAndOversizedPrograms) {
  struct Case {
    const char* label;
    // Each case changes one valid default file, and the message fragment shows that it was refused
    // for the intended reason and not for some other one.
    std::function<void(MzFile&)> spoil;
    const char* message;
  };
  // The numbers lie just past their limits or contradict each other. For example, 9800h paragraphs
  // fit below 640 KiB alone, but not above load segment 0810h; and a table at 1Eh with 2 entries
  // of 4 bytes ends at 26h, past the 20h-byte header.
  const std::vector<Case> cases = {
      {"min_alloc past 640 KiB", [](MzFile& m) { m.min_alloc = 0x9800; }, "not enough memory"},
      {"last page bytes over 511", [](MzFile& m) { m.fill_sizes = false, m.pages = 1, m.last_page_bytes = 600; },
       "last page"},
      {"pages past the end of the file", [](MzFile& m) { m.fill_sizes = false, m.pages = 3, m.last_page_bytes = 0; },
       "claims"},
      {"header larger than the image", [](MzFile& m) { m.fill_sizes = false, m.pages = 1, m.last_page_bytes = 16; },
       "header larger"},
      {"relocation outside the image",
       [](MzFile& m) {
         // The image is 80h bytes long, so a word at 7Fh has its first byte inside and its second
         // outside.
         m.relocation_entries = {{0x7F, 0}};
       },
       "relocation"},
      {"relocation table outside the header", [](MzFile& m) { m.relocation_table = 0x1E, m.relocations = 2; },
       "relocation table"},
  };
  for (const Case& c : cases) {
    MzFile mz;
    c.spoil(mz);
    try {
      load_program_image(mz.bytes(), PSP);
      // Reached only when no exception was thrown. An exception of another type is not caught here
      // and fails the test through GoogleTest.
      ADD_FAILURE() << c.label << ": accepted";
    } catch (const LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.label << ": " << e.what();
    }
  }
  const std::vector<std::uint8_t> truncated = {'M', 'Z', 0, 0, 1, 0};
  EXPECT_THROW(load_program_image(truncated, PSP), LoadError);
  EXPECT_THROW(load_program_image({}, PSP), LoadError);
  // Without the MZ signature this is a COM program. FF00h bytes after the 100h of the PSP fill the
  // 64 KiB segment completely, leaving no room for a stack.
  EXPECT_THROW(load_program_image(std::vector<std::uint8_t>(0xFF00, 0x90), PSP), LoadError);
}

TEST(MzLoader, TheProgramStartsWithDsAndEsAtThePspAndThePspFilledIn) {
  // At CS:IP: store DS, ES, SS, SP and CS at CS:0040h, then exit.
  const std::vector<std::uint8_t> code = {0x2E, 0x8C, 0x1E, 0x40, 0x00,   // mov cs:[40h], ds
                                          0x2E, 0x8C, 0x06, 0x42, 0x00,   // mov cs:[42h], es
                                          0x2E, 0x8C, 0x16, 0x44, 0x00,   // mov cs:[44h], ss
                                          0x2E, 0x89, 0x26, 0x46, 0x00,   // mov cs:[46h], sp
                                          0x2E, 0x8C, 0x0E, 0x48, 0x00,   // mov cs:[48h], cs
                                          0xB8, 0x00, 0x4C, 0xCD, 0x21};  // mov ax, 4C00h; int 21h
  MzFile mz;
  mz.image.assign(0x100, 0);
  // CS is 2 paragraphs above the load segment, so CS:0000 is image offset 20h. The results go to
  // CS:0040h, image offset 60h, which is past the code and still inside the image.
  std::copy(code.begin(), code.end(), mz.image.begin() + 0x20);
  mz.cs = 0x0002, mz.ip = 0, mz.ss = 0x0030, mz.sp = 0x0080;
  Machine machine(Config{}, mz.bytes());
  ASSERT_EQ(machine.run().outcome, Outcome::Exited);
  const std::uint16_t load = PSP + 0x10, cs = load + 2;
  EXPECT_EQ(machine.read_word(cs, 0x40), PSP);
  EXPECT_EQ(machine.read_word(cs, 0x42), PSP);
  EXPECT_EQ(machine.read_word(cs, 0x44), load + 0x30);
  // Nothing is pushed before SP is stored, so the header's value is seen unchanged.
  EXPECT_EQ(machine.read_word(cs, 0x46), 0x0080);
  EXPECT_EQ(machine.read_word(cs, 0x48), cs);
  // The instruction bytes are CDh 20h, which read as a little-endian word give 20CDh.
  EXPECT_EQ(machine.read_word(PSP, 0), 0x20CD) << "int 20h at PSP:0";
  EXPECT_EQ(machine.read_word(PSP, 2), MEMORY_TOP_SEGMENT);
}

TEST(ComLoader, RunsFromPsp100WithAllSegmentsAtThePspAndRetEndsTheProgram) {
  // mov ax,cs; mov bx,ds; cmp ax,bx; jne +1; ret; int3
  const std::vector<std::uint8_t> code = {0x8C, 0xC8, 0x8C, 0xDB, 0x39, 0xD8, 0x75, 0x01, 0xC3, 0xCC};
  Machine machine(Config{}, code);
  EXPECT_EQ(machine.run().outcome, Outcome::Exited);
  EXPECT_EQ(machine.exit_code(), 0);
}

}  // namespace
}  // namespace vexo::machine::test
