// Sound-file access on POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "sound/file_io.h"

namespace zapis::sound::file_io {

namespace {

Problem classify(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return Problem::not_found;
    case EACCES:
    case EPERM:
      return Problem::no_access;
    case EISDIR:
      return Problem::is_folder;
    case ENXIO:  // a FIFO or socket without the other side
    case ENODEV:
      return Problem::not_regular;
    default:
      return Problem::other;
  }
}

Opened failed(Problem problem, int os_code, int fd = -1) {
  if (fd >= 0) ::close(fd);
  return {no_file, problem, os_code};
}

}  // namespace

Opened open_for_reading(const std::string& path) {
  // O_NONBLOCK: a FIFO of that name would otherwise hold the open until a
  // writer came, for ever, with the port already held.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return failed(classify(errno), errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(Problem::other, errno, fd);
  // A folder opens for reading here, unlike on Windows; it is no sound file.
  if (S_ISDIR(st.st_mode)) return failed(Problem::is_folder, 0, fd);
  if (!S_ISREG(st.st_mode)) return failed(Problem::not_regular, 0, fd);
  // POSIX opens have no share modes, so a shared lock stands in for
  // Windows' read sharing: a program that locks the file to change it keeps
  // us out, and we keep it out; our own second open of the file (the same
  // sound as both messages) is let in.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    const int e = errno;
    return failed(e == EWOULDBLOCK ? Problem::busy : Problem::other, e, fd);
  }
  // Reads from here on may wait for the disk as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return {fd, Problem::none, 0};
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

bool seek(Handle file, std::uint64_t offset) {
  return ::lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

void close(Handle file) {
  if (file != no_file) ::close(static_cast<int>(file));
}

Created create_beside(const std::string& final_path) {
  const std::filesystem::path target(final_path);
  const std::string stem = target.filename().string() + ".zapis-";
  // The suffix only has to differ from any left by another run; O_EXCL makes
  // the open itself the test, so two programs cannot take the same name.
  auto seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      static_cast<unsigned long long>(::getpid()) << 32;
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%06llx", (seed >> 40) & 0xFFFFFF);
    const std::string path = (target.parent_path() / (stem + suffix)).string();
    // 0666 less the umask: the finished file gets the rights any new file of
    // the user's would.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) return {fd, Problem::none, 0, path};
    const int e = errno;
    if (e == EEXIST) continue;
    switch (e) {
      case ENOENT:
      case ENOTDIR:
        return {no_file, Problem::not_found, e, {}};
      case EACCES:
      case EPERM:
      case EROFS:
        return {no_file, Problem::no_access, e, {}};
      default:
        return {no_file, Problem::other, e, {}};
    }
  }
  return {no_file, Problem::other, EEXIST, {}};
}

int write(Handle file, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(static_cast<int>(file), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 ? errno : ENOSPC;
    }
  }
  return 0;
}

int commit(Handle file, const std::string& temp_path, const std::string& final_path) {
  // Without the flush a crash soon after the rename could leave the new name
  // on a file whose data never reached the disk.
  int e = ::fsync(static_cast<int>(file)) == 0 ? 0 : errno;
  if (::close(static_cast<int>(file)) != 0 && e == 0) e = errno;
  if (e != 0) return e;
  return ::rename(temp_path.c_str(), final_path.c_str()) == 0 ? 0 : errno;
}

void remove(const std::string& path) {
  ::unlink(path.c_str());
}

std::string os_text(int os_code) {
  return std::system_category().message(os_code);
}

}  // namespace zapis::sound::file_io
