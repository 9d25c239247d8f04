// Loading MZ and COM programs: header checks, relocations and the memory they are given.
#include "vexo/machine/program_image.hpp"

#include <algorithm>
#include <string>

namespace vexo::machine {
namespace {

constexpr std::size_t MZ_HEADER_BYTES = 28;
constexpr std::uint32_t PSP_PARAGRAPHS = 0x10;
constexpr std::size_t COM_MAX_BYTES = 0x10000 - 0x100 - 2;  // room for the zero word on the stack

std::uint16_t word_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t paragraphs_for(std::size_t bytes) { return static_cast<std::uint32_t>((bytes + 15) / 16); }

ProgramImage load_com(std::span<const std::uint8_t> file, std::uint16_t psp) {
  if (file.empty()) throw LoadError("empty program file");
  if (file.size() > COM_MAX_BYTES)
    throw LoadError(".COM image of " + std::to_string(file.size()) + " bytes does not fit in one segment");
  if (psp + 0x1000u > MEMORY_TOP_SEGMENT) throw LoadError("not enough memory for a .COM program");
  // A .COM image starts at PSP:0100h; the byte vector covers the PSP-relative offsets from 100h.
  return ProgramImage{.format = ProgramFormat::Com,
                      .bytes = {file.begin(), file.end()},
                      .psp_segment = psp,
                      .load_segment = static_cast<std::uint16_t>(psp + PSP_PARAGRAPHS),
                      .memory_top_segment = MEMORY_TOP_SEGMENT,
                      .cs = psp,
                      .ip = 0x100,
                      .ss = psp,
                      .sp = 0xFFFE};
}

ProgramImage load_mz(std::span<const std::uint8_t> file, std::uint16_t psp) {
  if (file.size() < MZ_HEADER_BYTES) throw LoadError("MZ header truncated");
  const auto last_page_bytes = word_at(file, 0x02);
  const auto pages = word_at(file, 0x04);
  const auto relocation_count = word_at(file, 0x06);
  const auto header_paragraphs = word_at(file, 0x08);
  const auto min_alloc = word_at(file, 0x0A);
  const auto max_alloc = word_at(file, 0x0C);
  const auto ss = word_at(file, 0x0E);
  const auto sp = word_at(file, 0x10);
  const auto ip = word_at(file, 0x14);
  const auto cs = word_at(file, 0x16);
  const auto relocation_offset = word_at(file, 0x18);

  if (last_page_bytes > 511)
    throw LoadError("MZ header: bytes in last page " + std::to_string(last_page_bytes) + " > 511");
  if (pages == 0) throw LoadError("MZ header: zero pages");
  const std::size_t file_bytes = std::size_t{pages} * 512 - (last_page_bytes ? 512 - last_page_bytes : 0);
  const std::size_t header_bytes = std::size_t{header_paragraphs} * 16;
  if (header_bytes < MZ_HEADER_BYTES) throw LoadError("MZ header: header shorter than 28 bytes");
  if (file_bytes > file.size())
    throw LoadError("MZ header claims " + std::to_string(file_bytes) + " bytes, the file has " +
                    std::to_string(file.size()));
  if (header_bytes > file_bytes) throw LoadError("MZ header: header larger than the image");
  if (relocation_count && std::size_t{relocation_offset} + std::size_t{relocation_count} * 4 > header_bytes)
    throw LoadError("MZ header: relocation table outside the header");

  const std::size_t image_bytes = file_bytes - header_bytes;
  const auto load_segment = static_cast<std::uint32_t>(psp) + PSP_PARAGRAPHS;
  const std::uint32_t image_paragraphs = paragraphs_for(image_bytes);
  if (load_segment + image_paragraphs + min_alloc > MEMORY_TOP_SEGMENT)
    throw LoadError("not enough memory: the program needs " +
                    std::to_string(PSP_PARAGRAPHS + image_paragraphs + min_alloc) + " paragraphs above the PSP, " +
                    std::to_string(MEMORY_TOP_SEGMENT - psp) + " are free");
  // DOS grants up to max_alloc extra paragraphs, never fewer than min_alloc.
  const std::uint32_t free_extra = MEMORY_TOP_SEGMENT - load_segment - image_paragraphs;
  const std::uint32_t extra = std::max<std::uint32_t>(min_alloc, std::min<std::uint32_t>(max_alloc, free_extra));

  ProgramImage image{.format = ProgramFormat::Mz,
                     .bytes = {file.begin() + header_bytes, file.begin() + file_bytes},
                     .psp_segment = psp,
                     .load_segment = static_cast<std::uint16_t>(load_segment),
                     .memory_top_segment = static_cast<std::uint16_t>(load_segment + image_paragraphs + extra),
                     .cs = static_cast<std::uint16_t>(load_segment + cs),
                     .ip = ip,
                     .ss = static_cast<std::uint16_t>(load_segment + ss),
                     .sp = sp};
  for (std::size_t i = 0; i < relocation_count; ++i) {
    const std::size_t entry = relocation_offset + i * 4;
    const std::size_t target = std::size_t{word_at(file, entry + 2)} * 16 + word_at(file, entry);
    if (target + 2 > image.bytes.size())
      throw LoadError("MZ relocation " + std::to_string(i) + " points outside the image");
    const auto value = static_cast<std::uint16_t>(word_at(image.bytes, target) + load_segment);
    image.bytes[target] = static_cast<std::uint8_t>(value);
    image.bytes[target + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  return image;
}

}  // namespace

ProgramImage load_program_image(std::span<const std::uint8_t> file, std::uint16_t psp_segment) {
  const bool mz = file.size() >= 2 && ((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'));
  return mz ? load_mz(file, psp_segment) : load_com(file, psp_segment);
}

}  // namespace vexo::machine
