#include "base/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zapis {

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

std::string duration_text(std::chrono::duration<double> time) {
  const auto total = static_cast<long long>(std::llround(std::max(0.0, time.count())));
  std::string text;
  if (total >= 3600) text += std::to_string(total / 3600) + " ч ";
  if (total >= 60) text += std::to_string(total / 60 % 60) + " мин ";
  return text + std::to_string(total % 60) + " с";
}

}  // namespace zapis
