#include "output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "image_io.hpp"

namespace vexo::picture {
namespace {

// 0, or the errno of the failure.
int write_whole(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

void write_all_or_nothing(const std::filesystem::path& folder, const std::vector<OutputFile>& files) {
  std::vector<std::filesystem::path> temporaries;
  auto discard = [&] {
    for (const auto& t : temporaries) ::unlink(t.c_str());
  };
  for (const OutputFile& file : files) {
    std::string pattern = (folder / ("." + file.name + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      const int error = errno;
      discard();
      throw PictureError("cannot write " + (folder / file.name).string() + ": " + std::strerror(error));
    }
    temporaries.emplace_back(pattern);
    int error = write_whole(fd, file.bytes);
    // mkstemp makes the file private; the results are ordinary files.
    if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
      discard();
      throw PictureError("cannot write " + (folder / file.name).string() + ": " + std::strerror(error));
    }
  }
  for (size_t i = 0; i < files.size(); ++i)
    if (::rename(temporaries[i].c_str(), (folder / files[i].name).c_str()) != 0) {
      const int error = errno;
      // The files already renamed stay; the rest are discarded.
      for (size_t j = i; j < temporaries.size(); ++j) ::unlink(temporaries[j].c_str());
      throw PictureError("cannot write " + (folder / files[i].name).string() + ": " + std::strerror(error));
    }
}

}  // namespace vexo::picture
