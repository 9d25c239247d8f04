// Things other than regular files (devices, FIFOs, sockets) made at an output's name, for the
// tests of what a tool may replace, and what is at a name, to compare a folder before and after.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace vexo::test {

enum class NonRegular { Device, Fifo, Socket };

// Makes it at path. A device needs the right to make one (root, outside most containers): where
// that is missing the test is marked skipped, and the caller returns when IsSkipped().
inline void make_non_regular(const std::filesystem::path& path, NonRegular kind) {
  int made = -1;
  switch (kind) {
    case NonRegular::Device:
      // The numbers of /dev/null: whatever writes through it by mistake goes nowhere.
      made = ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3));
      if (made != 0) GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno) << ")";
      return;
    case NonRegular::Fifo: made = ::mkfifo(path.c_str(), 0666); break;
    case NonRegular::Socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      made = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      ::close(fd);
      break;
    }
  }
  ASSERT_EQ(made, 0) << path << ": " << std::strerror(errno);
}

// What the name itself holds: "file", "folder", "link", "device", "FIFO", "socket" or "nothing".
inline std::string kind_at(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "nothing";
  if (S_ISREG(info.st_mode)) return "file";
  if (S_ISDIR(info.st_mode)) return "folder";
  if (S_ISLNK(info.st_mode)) return "link";
  if (S_ISFIFO(info.st_mode)) return "FIFO";
  if (S_ISSOCK(info.st_mode)) return "socket";
  return "device";
}

}  // namespace vexo::test
