// Paths and UTF-8 text, both ways. The program speaks UTF-8 throughout; a
// path made from or read as a plain string would go through the ANSI code
// page on Windows, which cannot hold every folder name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zapis {

inline std::string utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return {s.begin(), s.end()};
}

inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// `p` as a message names it: whole and without "." or "..", or as given
// when the working folder cannot be read to complete it.
inline std::filesystem::path absolute_of(const std::filesystem::path& p) {
  std::error_code ec;
  const auto a = std::filesystem::absolute(p, ec);
  return (ec ? p : a).lexically_normal();
}

}  // namespace zapis
