#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/reasons.h"
#include "cli/upload/record_file.h"

namespace zapis::cli::record_file {
namespace {

constexpr const char* text_not_regular = "не обычный файл";

std::string reason_of(int code) {
  return russian_reason(std::system_category().message(code));
}

// Why a thing that is there is no record: a folder, or a FIFO, a terminal,
// a device, a socket.
std::string not_a_record(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? reason_of(EISDIR) : text_not_regular;
}

}  // namespace

Opened open_held(const std::filesystem::path& path) {
  Opened opened;
  // Only a regular file takes rows: a FIFO would wait for a reader before
  // it even opened, a terminal would show them and keep nothing. Looked at
  // before it is opened, and opened without waiting, so nothing that
  // appears there meanwhile can hold the run up; and looked at again once
  // open, for what is open is what gets the rows.
  struct stat there {};
  if (::stat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
    opened.reason = not_a_record(there);
    return opened;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    opened.reason = reason_of(errno);
    return opened;
  }
  struct stat opened_st {};
  if (::fstat(fd, &opened_st) != 0 || !S_ISREG(opened_st.st_mode)) {
    opened.reason = S_ISREG(opened_st.st_mode) ? reason_of(errno) : not_a_record(opened_st);
    ::close(fd);
    return opened;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Advisory, but every zapis-cli asks for it: a second batch given the
  // same record is refused instead of writing a second header into it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    opened.held_elsewhere = code == EWOULDBLOCK;
    opened.reason = reason_of(code);
    return opened;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    opened.reason = reason_of(errno);
    ::close(fd);
    return opened;
  }
  opened.file = fd;
  opened.size = static_cast<std::uint64_t>(st.st_size);
  return opened;
}

bool write_whole(Handle file, std::uint64_t at, std::string_view bytes, std::string& reason) {
  const int fd = static_cast<int>(file);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = reason_of(n < 0 ? errno : ENOSPC);
      // What part of the row got in goes again: the next row must not be
      // glued to a fragment.
      while (::ftruncate(fd, static_cast<off_t>(at)) != 0 && errno == EINTR) {
      }
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // On the disk, not only in the system's cache: a pulled plug or a crash
  // afterwards loses no row already reported as written.
  ::fdatasync(fd);
  return true;
}

void close(Handle file) {
  if (file != no_file) ::close(static_cast<int>(file));
}

}  // namespace zapis::cli::record_file
