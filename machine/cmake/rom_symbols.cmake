# Turns the symbols of the assembled ROM (its entry points and the constants it defines) into
# C++ constants, so that the machine reads them from the ROM's source instead of a copy.
# cmake -DNM=... -DOBJECT=... -DOUTPUT=... -P rom_symbols.cmake
execute_process(COMMAND ${NM} ${OBJECT} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${listing}")
set(text "// Made by the build from rom/bios.S: its entry points (offsets in segment F000h) and the\n")
string(APPEND text "// constants it defines.\n#pragma once\n\n#include <cstdint>\n\nnamespace vexo::machine::rom {\n")
foreach(line ${lines})
  if(line MATCHES "^([0-9a-fA-F]+) [taT] ([A-Za-z_][A-Za-z0-9_]*)$")
    string(TOUPPER "${CMAKE_MATCH_2}" name)
    string(APPEND text "inline constexpr std::uint16_t ${name} = 0x${CMAKE_MATCH_1};\n")
  endif()
endforeach()
string(APPEND text "}  // namespace vexo::machine::rom\n")
file(WRITE ${OUTPUT} "${text}")
