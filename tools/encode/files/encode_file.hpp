// The encoder's file layer: a sound file in, the block files and a preview file out.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "encode/core/encoder.hpp"

namespace vexo::encode {

struct FileJob {
  std::filesystem::path input;
  std::filesystem::path output_folder = ".";
  bool preview = true;
  // A vexo.exe to copy into the output folder with the new recording in place; empty for none.
  std::filesystem::path program;
  EncodeOptions options;
};

struct FileReport {
  EncodedRecording recording;
  std::string warning;  // about the input (that it is truncated), or empty
  std::vector<std::filesystem::path> written;
};

// Reads, encodes and writes block1.bin .. block5.bin (and preview.wav, and vexo.exe); all
// files or none. The program to copy is checked before anything else is done.
// Throws UserError (output::OutputError for the files written) with a message for the user.
FileReport encode_file(const FileJob& job);

}  // namespace vexo::encode
