// MD5 of the bytes sent to a board, for the record of a batch: the same
// digest md5sum prints for the file's data, so a row can be checked against
// the sounds. digest_posix.cpp uses libmd, digest_win32.cpp the system's
// CryptoAPI (advapi32), so the Windows program stays one file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zapis::cli {

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  // 32 lower-case hex digits of what update() was given so far; may be asked
  // again after more updates.
  std::string hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zapis::cli
