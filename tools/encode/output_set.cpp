#include "output_set.hpp"

#include <unistd.h>

#include <fstream>

#include "encode_error.hpp"

namespace vexo::encode {

OutputSet::OutputSet(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (!std::filesystem::is_directory(folder_, ec)) {
    throw EncodeError(folder_.string() + ": cannot use it as the output folder");
  }
}

OutputSet::~OutputSet() { discard(); }

void OutputSet::add(const std::string& name, const Writer& writer) {
  Pending file{folder_ / ("." + name + ".tmp-" + std::to_string(::getpid())), folder_ / name};
  pending_.push_back(file);
  try {
    writer(file.temporary);
  } catch (...) {
    discard();
    throw;
  }
}

std::vector<std::filesystem::path> OutputSet::commit() {
  // A folder in the way would make its rename fail after the others had gone through.
  for (const Pending& file : pending_) {
    std::error_code ec;
    if (std::filesystem::is_directory(file.final_path, ec)) {
      const EncodeError error(file.final_path.string() + ": is a folder, cannot replace it with a file");
      discard();
      throw error;
    }
  }
  std::vector<std::filesystem::path> done;
  for (const Pending& file : pending_) {
    std::error_code ec;
    std::filesystem::rename(file.temporary, file.final_path, ec);
    if (ec) {
      const EncodeError error(file.final_path.string() + ": cannot put it in place (" + ec.message() + ")");
      discard();
      throw error;
    }
    done.push_back(file.final_path);
  }
  pending_.clear();
  return done;
}

void OutputSet::discard() {
  for (const Pending& file : pending_) {
    std::error_code ec;
    std::filesystem::remove(file.temporary, ec);
  }
  pending_.clear();
}

void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw EncodeError(path.string() + ": writing failed");
}

}  // namespace vexo::encode
