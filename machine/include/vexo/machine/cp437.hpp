// Code page 437, the PC's character set, as Unicode and UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexo::machine {

// Unicode for one code page 437 byte as the screen shows it (00h as a space, 01h-1Fh as the
// screen's symbols, 0FFh as a no-break space).
char32_t cp437_to_unicode(std::uint8_t byte);

// The bytes as UTF-8, each byte converted on its own (control bytes included).
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace vexo::machine
