// Sound-file access on POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sound/file_io.h"

namespace zapis::sound::file_io {

Handle open_exclusive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return no_file;
  struct stat st {};
  // A folder opens for reading here, unlike on Windows; it is no sound file.
  // POSIX opens have no share modes, so an exclusive lock stands in for
  // Windows' share mode 0: a program that locks the file keeps us out, and
  // we keep out those that lock.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return no_file;
  }
  return fd;
}

std::size_t read(Handle file, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(static_cast<int>(file), out.data() + done, out.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

std::uint64_t remaining(Handle file) {
  struct stat st {};
  const off_t pos = ::lseek(static_cast<int>(file), 0, SEEK_CUR);
  if (pos < 0 || ::fstat(static_cast<int>(file), &st) != 0 || st.st_size < pos) return 0;
  return static_cast<std::uint64_t>(st.st_size - pos);
}

bool skip(Handle file, std::uint64_t count) {
  const std::uint64_t left = remaining(file);
  const std::uint64_t step = count < left ? count : left;
  ::lseek(static_cast<int>(file), static_cast<off_t>(step), SEEK_CUR);
  return count <= left;
}

void close(Handle file) {
  if (file != no_file) ::close(static_cast<int>(file));
}

}  // namespace zapis::sound::file_io
