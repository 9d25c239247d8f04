// The DOS services (interrupt 21h) a program here uses, over the host folder that stands for the disk.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "machine_impl.hpp"

namespace vexo::machine {
namespace {

constexpr std::uint16_t ERROR_FILE_NOT_FOUND = 0x02;
constexpr std::uint16_t ERROR_PATH_NOT_FOUND = 0x03;
constexpr std::uint16_t ERROR_TOO_MANY_OPEN_FILES = 0x04;
constexpr std::uint16_t ERROR_ACCESS_DENIED = 0x05;
constexpr std::uint16_t ERROR_INVALID_HANDLE = 0x06;
constexpr std::uint16_t ERROR_INVALID_ACCESS = 0x0C;
constexpr std::uint16_t FIRST_FILE_HANDLE = 5;
constexpr std::uint16_t LAST_FILE_HANDLE = 19;
constexpr std::size_t MAX_NAME_BYTES = 128;
constexpr std::size_t MAX_STRING_BYTES = 0x10000;

// A plain 8.3 name: 1-8 name characters, optionally a dot and 1-3 extension characters.
bool is_plain_dos_name(const std::string& name) {
  const auto dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::string::npos && ext.empty())) return false;
  auto valid = [](unsigned char c) {
    return c > 0x20 && c != 0x7F &&
           std::string_view("\"*+,./:;<=>?[\\]|").find(static_cast<char>(c)) == std::string_view::npos;
  };
  return std::all_of(base.begin(), base.end(), valid) && std::all_of(ext.begin(), ext.end(), valid);
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace

std::optional<std::uint16_t> Machine::Impl::take_injected(DosCall call) {
  for (auto it = dos.injected.begin(); it != dos.injected.end(); ++it) {
    if (it->call != call) continue;
    if (it->skip > 0) {
      --it->skip;
      return std::nullopt;
    }
    const std::uint16_t error = it->error;
    dos.injected.erase(it);
    return error;
  }
  return std::nullopt;
}

void Machine::Impl::console_write(std::uint8_t byte) {
  if (console.size() >= config.max_console_bytes) {
    finish(Outcome::Error, "more than " + std::to_string(config.max_console_bytes) +
                               " bytes of console output, the most a run keeps, " + where());
    return;
  }
  console += static_cast<char>(byte);
  if (config.console_on_screen) teletype(byte);
}

void Machine::Impl::dos_call() {
  const std::uint32_t ds = reg(UC_X86_REG_DS);
  const std::uint32_t dx = reg(UC_X86_REG_DX);
  switch (ah()) {
    case 0x02: {
      const auto c = static_cast<std::uint8_t>(dx);
      console_write(c);
      set_reg(UC_X86_REG_AL, c);
      return;
    }
    case 0x09: {
      std::size_t i = 0;
      for (; i < MAX_STRING_BYTES; ++i) {
        const std::uint8_t c = peek8(linear(ds, dx + i));
        if (c == '$') break;
        console_write(c);
      }
      if (i == MAX_STRING_BYTES) finish(Outcome::Error, "DOS 09h string without '$' " + where());
      set_reg(UC_X86_REG_AL, '$');
      return;
    }
    case 0x25: {
      const std::uint32_t entry = al() * 4u;
      poke16(entry, static_cast<std::uint16_t>(dx));
      poke16(entry + 2, static_cast<std::uint16_t>(ds));
      return;
    }
    case 0x35: {
      const std::uint32_t entry = al() * 4u;
      set_reg(UC_X86_REG_BX, peek16(entry));
      set_reg(UC_X86_REG_ES, peek16(entry + 2));
      return;
    }
    case 0x3D: dos_open(); return;
    case 0x3E: dos_close(); return;
    case 0x3F: dos_read(); return;
    case 0x4C:
      exit_code = al();
      finish(Outcome::Exited, "");
      return;
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "unsupported DOS function %02Xh ", ah());
      finish(Outcome::Error, text + where());
      return;
    }
  }
}

namespace {

void dos_fail(Machine::Impl& m, std::uint16_t error) {
  m.set_reg(UC_X86_REG_AX, error);
  m.set_flag(FLAG_CARRY, true);
}

void dos_succeed(Machine::Impl& m, std::uint16_t ax) {
  m.set_reg(UC_X86_REG_AX, ax);
  m.set_flag(FLAG_CARRY, false);
}

}  // namespace

void Machine::Impl::dos_open() {
  if (const auto error = take_injected(DosCall::Open)) return dos_fail(*this, *error);
  std::string name;
  const std::uint32_t ds = reg(UC_X86_REG_DS);
  const std::uint32_t dx = reg(UC_X86_REG_DX);
  for (std::size_t i = 0; i < MAX_NAME_BYTES; ++i) {
    const std::uint8_t c = peek8(linear(ds, dx + i));
    if (c == 0) break;
    name += static_cast<char>(c);
  }
  // The host directory is the whole disk: no drives, no directories, no way out of it.
  if (name.find_first_of(":\\/") != std::string::npos || name.find("..") != std::string::npos)
    return dos_fail(*this, ERROR_PATH_NOT_FOUND);
  if ((al() & 0x07) != 0) return dos_fail(*this, (al() & 0x07) <= 2 ? ERROR_ACCESS_DENIED : ERROR_INVALID_ACCESS);
  if (!is_plain_dos_name(name)) return dos_fail(*this, ERROR_FILE_NOT_FOUND);

  std::error_code ec;
  std::optional<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(config.directory, ec)) {
    if (entry.is_regular_file(ec) && upper(entry.path().filename().string()) == upper(name)) {
      found = entry.path();
      break;
    }
  }
  if (!found) return dos_fail(*this, ERROR_FILE_NOT_FOUND);
  std::uint16_t handle = FIRST_FILE_HANDLE;
  while (dos.open.contains(handle)) ++handle;
  if (handle > LAST_FILE_HANDLE) return dos_fail(*this, ERROR_TOO_MANY_OPEN_FILES);
  std::ifstream in(*found, std::ios::binary);
  if (!in) return dos_fail(*this, ERROR_ACCESS_DENIED);
  dos.open[handle].data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  dos_succeed(*this, handle);
}

void Machine::Impl::dos_read() {
  if (const auto error = take_injected(DosCall::Read)) return dos_fail(*this, *error);
  const auto file = dos.open.find(static_cast<std::uint16_t>(reg(UC_X86_REG_BX)));
  if (file == dos.open.end()) return dos_fail(*this, ERROR_INVALID_HANDLE);
  OpenFile& f = file->second;
  const std::size_t wanted = reg(UC_X86_REG_CX) & 0xFFFF;
  const std::size_t count = std::min(wanted, f.data.size() - f.position);
  const std::uint32_t buffer = linear(reg(UC_X86_REG_DS), reg(UC_X86_REG_DX));
  poke(buffer, {f.data.data() + f.position, count});
  f.position += count;
  dos_succeed(*this, static_cast<std::uint16_t>(count));
}

void Machine::Impl::dos_close() {
  if (const auto error = take_injected(DosCall::Close)) return dos_fail(*this, *error);
  if (dos.open.erase(static_cast<std::uint16_t>(reg(UC_X86_REG_BX))) == 0) return dos_fail(*this, ERROR_INVALID_HANDLE);
  dos_succeed(*this, reg(UC_X86_REG_AX) & 0xFFFF);
}

}  // namespace vexo::machine
