// DOS services (interrupt 21h) as the program uses them. Failure is the carry flag alone.
#pragma once

#include <stdint.h>

struct FarPointer {
  uint16_t segment;
  uint16_t offset;
};

// Writes one character to standard output.
void dos_display_char(char c);

// Writes the text before the terminating "$" to standard output.
void dos_display_string(const char* text);

// Opens a file for reading; false on failure.
bool dos_open_read(const char* name, uint16_t& handle);

// Reads up to count bytes; false on failure, otherwise bytes_read tells how many came.
bool dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t& bytes_read);

// Closes a handle; false on failure.
bool dos_close(uint16_t handle);

FarPointer dos_get_vector(uint8_t vector);

// Points the vector at segment:offset.
void dos_set_vector(uint8_t vector, FarPointer handler);

[[noreturn]] void dos_exit(uint8_t return_code);
