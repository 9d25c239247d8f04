// The FAT12 image writer: boot sector, two allocation tables, root folder, files.
#include "disk/fat12.hpp"

#include <algorithm>
#include <set>

namespace vexo::disk {
namespace {

// Boot sector fields, by offset (the BIOS parameter block of DOS 4 and later).
constexpr std::size_t JUMP = 0x00;
constexpr std::size_t OEM_NAME = 0x03;
constexpr std::size_t BYTES_PER_SECTOR = 0x0B;
constexpr std::size_t SECTORS_PER_CLUSTER = 0x0D;
constexpr std::size_t RESERVED_SECTORS = 0x0E;
constexpr std::size_t FAT_COUNT = 0x10;
constexpr std::size_t ROOT_ENTRIES = 0x11;
constexpr std::size_t TOTAL_SECTORS = 0x13;
constexpr std::size_t MEDIA = 0x15;
constexpr std::size_t FAT_SECTORS = 0x16;
constexpr std::size_t SECTORS_PER_TRACK = 0x18;
constexpr std::size_t HEADS = 0x1A;
constexpr std::size_t DRIVE_NUMBER = 0x24;
constexpr std::size_t EXTENDED_SIGNATURE = 0x26;
constexpr std::size_t VOLUME_SERIAL = 0x27;
constexpr std::size_t VOLUME_LABEL = 0x2B;
constexpr std::size_t FILE_SYSTEM_TYPE = 0x36;
constexpr std::size_t BOOT_CODE = 0x3E;
constexpr std::size_t BOOT_SIGNATURE = 0x1FE;

// Says that the serial, label and file system type fields after it are filled in.
constexpr std::uint8_t EXTENDED_BOOT_RECORD = 0x29;
// put16 stores the low byte first, so the sector ends in 55 AA, the mark a BIOS looks for.
constexpr std::uint16_t BOOT_SECTOR_MAGIC = 0xAA55;
constexpr std::uint16_t BOOT_LOAD_ADDRESS = 0x7C00;
// DiskFormat::first_data_sector() counts the two tables with a 2 of its own; the two numbers must
// agree, or the root folder and the data area would no longer meet.
constexpr int FAT_COPIES = 2;

// Directory entry fields, by offset.
constexpr std::size_t ENTRY_NAME = 0x00;
constexpr std::size_t ENTRY_ATTRIBUTES = 0x0B;
constexpr std::size_t ENTRY_CREATED_TIME = 0x0E;
constexpr std::size_t ENTRY_CREATED_DATE = 0x10;
constexpr std::size_t ENTRY_ACCESSED_DATE = 0x12;
constexpr std::size_t ENTRY_WRITTEN_TIME = 0x16;
constexpr std::size_t ENTRY_WRITTEN_DATE = 0x18;
constexpr std::size_t ENTRY_FIRST_CLUSTER = 0x1A;
constexpr std::size_t ENTRY_SIZE = 0x1C;

constexpr std::uint8_t ATTRIBUTE_ARCHIVE = 0x20;
constexpr std::uint8_t ATTRIBUTE_VOLUME_LABEL = 0x08;

// Allocation table values: the first data cluster is number 2; a chain ends with FFFh.
constexpr int FIRST_CLUSTER = 2;
constexpr std::uint16_t END_OF_CHAIN = 0xFFF;

// The boot program, loaded by the BIOS at 0000h:7C00h: prints the message after it with the
// BIOS teletype call, waits for a key and asks the BIOS to boot again (interrupt 19h).
constexpr std::uint8_t MESSAGE_LOW = 0, MESSAGE_HIGH = 0;  // placeholders for the message's address
constexpr std::size_t MESSAGE_ADDRESS_AT = 12;             // where in the code they are
// The jumps are relative to the byte after them: jz at 18 goes to 20 + 9 = 29, the wait, and jmp
// at 27 goes to 29 - 14 = 15, the lodsb. Adding or removing an instruction means working out both
// again, along with the array size and MESSAGE_ADDRESS_AT.
constexpr std::array<std::uint8_t, 35> BOOT_PROGRAM{
    0xFA,                             // cli
    0x31, 0xC0,                       // xor ax, ax
    0x8E, 0xD8,                       // mov ds, ax
    0x8E, 0xD0,                       // mov ss, ax
    0xBC, 0x00,        0x7C,          // mov sp, 7C00h
    0xFB,                             // sti
    0xBE, MESSAGE_LOW, MESSAGE_HIGH,  // mov si, message
    0xFC,                             // cld
    0xAC,                             // next: lodsb
    0x84, 0xC0,                       //   test al, al
    0x74, 0x09,                       //   jz wait
    0xB4, 0x0E,                       //   mov ah, 0Eh (teletype output)
    0xBB, 0x07,        0x00,          //   mov bx, 0007h (page 0, grey)
    0xCD, 0x10,                       //   int 10h
    0xEB, 0xF2,                       //   jmp next
    0x31, 0xC0,                       // wait: xor ax, ax (read a key)
    0xCD, 0x16,                       //   int 16h
    0xCD, 0x19,                       //   int 19h (boot again)
};
// Holds the patch position to the code: the byte before the address must be the opcode of mov si,
// or the message's address would overwrite some other instruction.
static_assert(BOOT_PROGRAM[MESSAGE_ADDRESS_AT - 1] == 0xBE);
// 62 + 35 = 97, so the text follows the last instruction directly.
constexpr std::size_t MESSAGE_AT = BOOT_CODE + BOOT_PROGRAM.size();

// Low byte first, as the PC reads it. Bits above the lowest 16 are dropped without a word, so
// callers must pass values that fit.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  put16(out, at, value & 0xFFFF);
  put16(out, at + 2, value >> 16);
}

// Pads with spaces up to the width and cuts longer text silently; a caller that must not lose
// characters checks the length beforehand, as label_name does for the label.
void put_text(std::vector<std::uint8_t>& out, std::size_t at, std::string_view text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

// Characters DOS takes in a short name besides letters and digits.
constexpr std::string_view NAME_PUNCTUATION = "!#$%&'()-@^_`{}~";

// Lower case, the space and the dot are refused. label_name lets the space through by itself, and
// directory_name relies on the dot being refused to catch a second one.
bool name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || NAME_PUNCTUATION.find(c) != std::string_view::npos;
}

// Seven bits of years since 1980, four of month, five of day: 25 December 2026 is 46 * 512 + 12 *
// 32 + 25 = 23961, or 5D99h. The fields are not masked, so the date must have passed check_time,
// or one would spill into the next.
std::uint16_t dos_date(const DosTime& t) {
  return static_cast<std::uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
}

// Five bits of hour, six of minute, five of half seconds: 12:00:00 gives 6000h, and an odd second
// is rounded down.
std::uint16_t dos_time(const DosTime& t) {
  return static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}

// 2107 is 1980 + 127, the last year that seven bits hold.
void check_time(const DosTime& t) {
  if (t.year < 1980 || t.year > 2107 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 ||
      t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59) {
    throw UserError("the time stamp is not one the diskette can hold");
  }
}

// Writes one 32-byte entry with the same stamp for creation, access and writing. Bytes it does not
// set keep the zeros of the new image. The name must already be packed to 11 characters.
void put_entry(std::vector<std::uint8_t>& out, std::size_t at, const std::array<char, 11>& name,
               std::uint8_t attributes, const DosTime& time, int first_cluster, std::uint32_t size) {
  std::copy(name.begin(), name.end(), out.begin() + static_cast<std::ptrdiff_t>(at + ENTRY_NAME));
  out[at + ENTRY_ATTRIBUTES] = attributes;
  put16(out, at + ENTRY_CREATED_TIME, dos_time(time));
  put16(out, at + ENTRY_CREATED_DATE, dos_date(time));
  put16(out, at + ENTRY_ACCESSED_DATE, dos_date(time));
  put16(out, at + ENTRY_WRITTEN_TIME, dos_time(time));
  put16(out, at + ENTRY_WRITTEN_DATE, dos_date(time));
  put16(out, at + ENTRY_FIRST_CLUSTER, static_cast<std::uint32_t>(first_cluster));
  put32(out, at + ENTRY_SIZE, size);
}

// Twelve bits per cluster, two clusters in three bytes, low nibble first.
void set_cluster(std::vector<std::uint8_t>& out, std::size_t table, int cluster, std::uint16_t value) {
  // Each pair of clusters shares three bytes. With cluster 2 pointing to 3 and cluster 3 to 4, the
  // pair starts at byte 3 and reads 03 40 00: cluster 2 takes byte 3 and the low half of byte 4,
  // cluster 3 the high half of byte 4 and byte 5.
  const std::size_t at = table + static_cast<std::size_t>(cluster) * 3 / 2;
  if (cluster % 2 == 0) {
    out[at] = static_cast<std::uint8_t>(value);
    // The masks here and below keep the neighbour's half of the shared byte, so entries can be set
    // in any order.
    out[at + 1] = static_cast<std::uint8_t>((out[at + 1] & 0xF0) | (value >> 8));
  } else {
    out[at] = static_cast<std::uint8_t>((out[at] & 0x0F) | (value << 4));
    out[at + 1] = static_cast<std::uint8_t>(value >> 4);
  }
}

void write_boot_sector(std::vector<std::uint8_t>& out, const DiskFormat& f, const Volume& volume) {
  // The zero is counted but not written: the image starts out zeroed, so the byte after the text
  // already ends it. Text up to 412 characters fits below the signature.
  const std::size_t message_end = MESSAGE_AT + volume.boot_message.size() + 1;  // with its zero
  if (message_end > BOOT_SIGNATURE) throw UserError("the boot message is too long for the boot sector");
  for (char c : volume.boot_message) {
    // A zero inside the text would end the printing early, since the boot program stops at the
    // first one.
    if (c == 0 || static_cast<unsigned char>(c) > 0x7F) throw UserError("the boot message must be ASCII");
  }
  // jmp short to the boot program, then nop.
  out[JUMP] = 0xEB;
  // A short jump counts from the byte after its two, so 3Eh - 2 = 3Ch lands on the boot code.
  out[JUMP + 1] = static_cast<std::uint8_t>(BOOT_CODE - 2);
  out[JUMP + 2] = 0x90;
  put_text(out, OEM_NAME, "VEXO", 8);
  put16(out, BYTES_PER_SECTOR, SECTOR_BYTES);
  out[SECTORS_PER_CLUSTER] = static_cast<std::uint8_t>(f.sectors_per_cluster);
  put16(out, RESERVED_SECTORS, 1);
  out[FAT_COUNT] = FAT_COPIES;
  put16(out, ROOT_ENTRIES, static_cast<std::uint32_t>(f.root_entries));
  put16(out, TOTAL_SECTORS, static_cast<std::uint32_t>(f.total_sectors()));
  out[MEDIA] = f.media;
  put16(out, FAT_SECTORS, static_cast<std::uint32_t>(f.fat_sectors));
  put16(out, SECTORS_PER_TRACK, static_cast<std::uint32_t>(f.sectors_per_track));
  put16(out, HEADS, static_cast<std::uint32_t>(f.heads));
  out[DRIVE_NUMBER] = 0x00;  // the first diskette drive
  out[EXTENDED_SIGNATURE] = EXTENDED_BOOT_RECORD;
  put32(out, VOLUME_SERIAL, volume.serial);
  put_text(out, VOLUME_LABEL, volume.label, 11);
  put_text(out, FILE_SYSTEM_TYPE, "FAT12", 8);
  std::copy(BOOT_PROGRAM.begin(), BOOT_PROGRAM.end(), out.begin() + BOOT_CODE);
  // Must follow the copy of the program, which would put the zero placeholders back. The program
  // sets DS to 0, so the address is the full 7C00h + 61h = 7C61h.
  put16(out, BOOT_CODE + MESSAGE_ADDRESS_AT, BOOT_LOAD_ADDRESS + MESSAGE_AT);
  std::copy(volume.boot_message.begin(), volume.boot_message.end(), out.begin() + MESSAGE_AT);
  put16(out, BOOT_SIGNATURE, BOOT_SECTOR_MAGIC);
}

// The label goes into the root folder from here and into the boot sector through put_text; both
// pad with spaces to 11, so the two agree.
std::array<char, 11> label_name(std::string_view label) {
  if (label.empty() || label.size() > 11) throw UserError("a volume label has 1 to 11 characters");
  std::array<char, 11> name;
  name.fill(' ');
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (!name_character(label[i]) && label[i] != ' ') throw UserError("the volume label has a character DOS refuses");
    name[i] = label[i];
  }
  return name;
}

}  // namespace

std::array<char, 11> directory_name(std::string_view name) {
  // Splits at the first dot. In "A.B.C" the extension becomes "B.C", whose dot is no name
  // character, so the name is refused; "VEXO" without a dot is fine, "VEXO." and ".EXE" are not.
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  const auto valid = [](std::string_view part, std::size_t most) {
    return part.size() <= most && std::all_of(part.begin(), part.end(), name_character);
  };
  if (base.empty() || !valid(base, 8) || !valid(extension, 3) || (dot != std::string_view::npos && extension.empty())) {
    throw UserError("\"" + std::string(name) + "\" is not an upper-case DOS 8.3 file name");
  }
  std::array<char, 11> entry;
  entry.fill(' ');
  std::copy(base.begin(), base.end(), entry.begin());
  // The extension starts at position 8 however short the base is, which is how the dot can be left
  // out.
  std::copy(extension.begin(), extension.end(), entry.begin() + 8);
  return entry;
}

// Checks the time, label, names and space before the image is allocated; the boot message is
// checked as its sector is written. Clusters are then handed out from 2 upwards in the order of
// the files.
std::vector<std::uint8_t> fat12_image(const DiskFormat& format, const Volume& volume, std::span<const DiskFile> files) {
  check_time(volume.time);
  const std::array<char, 11> label = label_name(volume.label);
  // The label takes the first root entry, so a 720 KB diskette holds at most 111 files.
  if (files.size() + 1 > static_cast<std::size_t>(format.root_entries)) {
    throw UserError("too many files for the diskette's root folder");
  }
  std::set<std::array<char, 11>> names;
  std::size_t clusters_needed = 0;
  for (const DiskFile& file : files) {
    // Compares the packed names, as DOS sees them, and directory_name throws here on a bad one.
    if (!names.insert(directory_name(file.name)).second) throw UserError(file.name + " is given twice");
    // Rounds up for each file by itself, as no two share a cluster: at 1024 bytes a cluster, 1
    // byte takes one, 1025 take two, and an empty file none.
    clusters_needed += (file.bytes.size() + format.cluster_bytes() - 1) / format.cluster_bytes();
  }
  if (clusters_needed > static_cast<std::size_t>(format.clusters())) {
    std::size_t bytes = 0;
    for (const DiskFile& file : files) bytes += file.bytes.size();
    // The total can be below the capacity and still not fit, because the room left in each file's
    // last cluster is lost.
    throw UserError("the files (" + std::to_string(bytes) + " bytes) do not fit on a " +
                    std::to_string(format.kilobytes) + " KB diskette, which holds " +
                    std::to_string(format.clusters() * format.cluster_bytes()) + " bytes");
  }

  std::vector<std::uint8_t> out(format.image_bytes(), 0);
  write_boot_sector(out, format, volume);
  const std::size_t first_table = SECTOR_BYTES;
  // For 720 KB the root folder starts at 512 * 7 = 3584 and the data at 512 * 14 = 7168, after
  // seven sectors of entries.
  const std::size_t root = SECTOR_BYTES * (1 + FAT_COPIES * format.fat_sectors);
  const std::size_t data = SECTOR_BYTES * format.first_data_sector();

  // Entries 0 and 1 belong to no cluster. The first holds the media byte under a high nibble of F:
  // F9h gives FF9h, so the table begins F9 FF FF.
  set_cluster(out, first_table, 0, static_cast<std::uint16_t>(0xF00 | format.media));
  set_cluster(out, first_table, 1, END_OF_CHAIN);
  put_entry(out, root, label, ATTRIBUTE_VOLUME_LABEL, volume.time, 0, 0);
  int next = FIRST_CLUSTER;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const DiskFile& file = files[i];
    const int count = static_cast<int>((file.bytes.size() + format.cluster_bytes() - 1) / format.cluster_bytes());
    // An empty file has no cluster: its entry says 0.
    const int first = count > 0 ? next : 0;
    put_entry(out, root + (i + 1) * DIRECTORY_ENTRY_BYTES, directory_name(file.name), ATTRIBUTE_ARCHIVE, volume.time,
              first, static_cast<std::uint32_t>(file.bytes.size()));
    for (int c = 0; c < count; ++c) {
      // Each cluster names the next one and the last gets FFFh: a file of three clusters from 2 on
      // is stored as 3, 4, FFFh.
      set_cluster(out, first_table, next + c, c + 1 < count ? static_cast<std::uint16_t>(next + c + 1) : END_OF_CHAIN);
    }
    // Cluster 2 lies at the start of the data area, hence the subtraction. The rest of a file's
    // last cluster stays zero.
    std::copy(file.bytes.begin(), file.bytes.end(),
              out.begin() + static_cast<std::ptrdiff_t>(data + (next - FIRST_CLUSTER) * format.cluster_bytes()));
    next += count;
  }
  const std::size_t table_bytes = SECTOR_BYTES * format.fat_sectors;
  // Done after the loop, when the first table holds every chain; a set_cluster call after this
  // would leave the copies different.
  std::copy_n(out.begin() + first_table, table_bytes,
              out.begin() + static_cast<std::ptrdiff_t>(first_table + table_bytes));
  return out;
}

}  // namespace vexo::disk
