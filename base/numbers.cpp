#include "base/numbers.h"

#include <algorithm>
#include <charconv>

namespace zapis::sound {

std::string decimal(double value, int places, bool plus) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
  std::string s(text, end.ptr);
  std::replace(s.begin(), s.end(), '.', ',');
  const bool zero = s.find_first_not_of("-0,") == std::string::npos;
  if (zero && s.front() == '-') s.erase(0, 1);
  if (plus && !zero && s.front() != '-') s = "+" + s;
  return s;
}

std::string blocks_text(std::uint64_t n) {
  const std::uint64_t last = n % 10, last_two = n % 100;
  const char* noun = last_two >= 11 && last_two <= 14 ? "блоков"
                     : last == 1                      ? "блок"
                     : last >= 2 && last <= 4         ? "блока"
                                                      : "блоков";
  return std::to_string(n) + " " + noun;
}

}  // namespace zapis::sound
