// Sound-file access on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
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

// What create_beside adds to a name: "." before it, this and six hex digits
// after it.
constexpr std::string_view made_beside_mark = ".zapis-";
constexpr std::size_t suffix_length = 6;
// The longest file name the common file systems take, in bytes.
constexpr std::size_t longest_name = 255;

// `name` cut so that "." + it + the mark and suffix still make a name the
// system takes, at the start of a UTF-8 character.
std::string short_name(std::string name) {
  const std::size_t room = longest_name - 1 - made_beside_mark.size() - suffix_length;
  if (name.size() <= room) return name;
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

Identity identity_from(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Whether `path` still names the file open as `fd`, links not followed.
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat open_one {
  }, named{};
  return ::fstat(fd, &open_one) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open_one.st_dev == named.st_dev && open_one.st_ino == named.st_ino;
}

// The rights a new file of the user's gets. Reading the umask sets it, so
// it is set straight back.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

Opened failed(Problem problem, int os_code, int fd = -1) {
  if (fd >= 0) ::close(fd);
  return {no_file, problem, os_code};
}

}  // namespace

Opened open_for_reading(const std::filesystem::path& path) {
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

std::optional<Identity> identity_of(Handle file) {
  struct stat st {};
  if (::fstat(static_cast<int>(file), &st) != 0) return std::nullopt;
  return identity_from(st);
}

std::optional<Identity> identity_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_from(st);
}

void remove_left_behind(const std::filesystem::path& folder) {
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    if (!is_made_beside(e->d_name)) continue;
    const std::filesystem::path path = folder / e->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st {};
    // The lock is the writer's: taken, nobody writes the file any more. The
    // name is looked at again under the lock, so that only the file locked
    // goes.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        still_named(fd, path))
      ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

Created create_beside(const std::filesystem::path& final_path) {
  const std::filesystem::path name = final_path.filename();
  // A name the system cannot take would be found out only when the new
  // file is put in place, after all the work.
  if (name.native().size() > longest_name)
    return {no_file, Problem::name_too_long, ENAMETOOLONG, {}};
  remove_left_behind(final_path.parent_path());
  // Appended piece by piece: GCC 12 takes "." + a temporary + ... at -O3 for
  // overlapping copies and warns (-Wrestrict), though nothing overlaps.
  std::string stem = ".";
  stem += short_name(name.native());
  stem += made_beside_mark;
  // The suffix only has to differ from any left by another run; O_EXCL makes
  // the open itself the test, so two programs cannot take the same name.
  auto seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      static_cast<unsigned long long>(::getpid()) << 32;
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%06llx", (seed >> 40) & 0xFFFFFF);
    const std::filesystem::path path = final_path.parent_path() / (stem + suffix);
    // 0600: until it is put in place the file may hold a whole decoded
    // sound, which is nobody else's to read; commit gives it its rights.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) {
      // Another program's sweep may find the name before the lock is taken:
      // if it holds the file, or has removed it, that file is lost to us,
      // and the next name is tried.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, path))
        return {fd, Problem::none, 0, path};
      ::close(fd);
      continue;
    }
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
      case ENAMETOOLONG:
        return {no_file, Problem::name_too_long, e, {}};
      default:
        return {no_file, Problem::other, e, {}};
    }
  }
  return {no_file, Problem::other, EEXIST, {}};
}

Created create_scratch(const std::filesystem::path& folder) {
  Created c = create_beside(folder / "pass");
  // Unlinked at once: the open file lives on until it is closed, and the
  // system frees it then, however the program ends.
  if (c.file != no_file) ::unlink(c.path.c_str());
  c.path.clear();
  return c;
}

bool is_made_beside(std::string_view name) {
  return name.size() > 1 + made_beside_mark.size() + suffix_length && name[0] == '.' &&
         name.substr(name.size() - suffix_length - made_beside_mark.size(),
                     made_beside_mark.size()) == made_beside_mark;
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

namespace {

// The flush before the move: without it a crash soon after could leave the
// new name on a file whose data never reached the disk.
int flush(int fd, mode_t mode) {
  ::fchmod(fd, mode);
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Closes `fd` after the move, so that the lock holds until the file has
// its name and no sweep can take it between the two.
int closed(int fd, int e) {
  if (::close(fd) != 0 && e == 0) e = errno;
  return e;
}

}  // namespace

int commit(Handle file, const std::filesystem::path& temp_path,
           const std::filesystem::path& final_path, const std::optional<Identity>& expected) {
  const int fd = static_cast<int>(file);
  // The file was made 0600; it gets the rights of the one it replaces, or
  // those the user's umask gives a new file.
  struct stat old {};
  const mode_t mode = ::stat(final_path.c_str(), &old) == 0 && S_ISREG(old.st_mode)
                          ? old.st_mode & 07777
                          : new_file_mode();
  if (const int e = flush(fd, mode); e != 0) return closed(fd, e);
  if (expected && identity_at(final_path) != expected) return closed(fd, replaced_meanwhile);
  const int e = ::rename(temp_path.c_str(), final_path.c_str()) == 0 ? 0 : errno;
  return closed(fd, e);
}

int commit_new(Handle file, const std::filesystem::path& temp_path,
               const std::filesystem::path& final_path) {
  const int fd = static_cast<int>(file);
  if (const int e = flush(fd, new_file_mode()); e != 0) return closed(fd, e);
  int e = 0;
#ifdef RENAME_NOREPLACE
  e = ::renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0
          ? 0
          : errno;
  if (e != EINVAL && e != ENOSYS) return closed(fd, e == EEXIST ? name_taken : e);
#endif
  // A file system without the move that never replaces: a second name made
  // the same way, then the first one dropped.
  e = ::link(temp_path.c_str(), final_path.c_str()) == 0 ? 0 : errno;
  if (e == 0) ::unlink(temp_path.c_str());
  return closed(fd, e == EEXIST ? name_taken : e);
}

void remove(const std::filesystem::path& path) {
  ::unlink(path.c_str());
}

std::string os_text(int os_code) {
  return std::system_category().message(os_code);
}

}  // namespace zapis::sound::file_io
