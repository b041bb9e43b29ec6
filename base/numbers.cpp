/*
 * Formats numbers, counts and times the way the operator's Russian lines write them, whatever the
 * C locale. units_kept walks a finished line once, remembering where each word began, and at every
 * space asks is_number about the word before it and starts_with_unit about the text after it.
 */
#include "base/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zapis {

std::string decimal(double value, int places, bool plus) {
  char text[32];
  // to_chars ignores the locale, so the separator is always '.', which the next line turns into a
  // comma.
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
  std::string s(text, end.ptr);
  std::replace(s.begin(), s.end(), '.', ',');
  // A value with only sign, zeros and comma left rounded to zero: -0.04 at one place gives "-0,0",
  // which becomes "0,0" and never gets a plus.
  const bool zero = s.find_first_not_of("-0,") == std::string::npos;
  if (zero && s.front() == '-') s.erase(0, 1);
  if (plus && !zero && s.front() != '-') s = "+" + s;
  return s;
}

std::string_view agreeing(std::uint64_t n, std::string_view one, std::string_view few,
                          std::string_view many) {
  const std::uint64_t last = n % 10, last_two = n % 100;
  // 11 to 14 take the many form whatever the last digit: 112 gives many, 21 one, 23 few.
  if (last_two >= 11 && last_two <= 14) return many;
  if (last == 1) return one;
  if (last >= 2 && last <= 4) return few;
  return many;
}

std::string blocks_text(std::uint64_t n) {
  return std::to_string(n) + " " + std::string(agreeing(n, "блок", "блока", "блоков"));
}

std::string duration_text(std::chrono::duration<double> time) {
  // Rounds to whole seconds first, so 3724.6 s becomes 3725 and reads "1 ч 2 мин 5 с"; minutes
  // show whenever hours do, even as "0 мин".
  const auto total = static_cast<long long>(std::llround(std::max(0.0, time.count())));
  std::string text;
  if (total >= 3600) text += std::to_string(total / 3600) + " ч ";
  if (total >= 60) text += std::to_string(total / 60 % 60) + " мин ";
  return text + std::to_string(total % 60) + " с";
}

namespace {

// The units the lines give their numbers, as a word of their own.
constexpr std::string_view units[] = {"с",      "мс",   "мин", "ч",    "блок", "блока",
                                      "блоков", "LUFS", "дБ",  "дБTP", "дБFS", "Гц",
                                      "кГц",    "кан.", "бит", "байт", "%"};

// A number as the lines write one: a sign, digits, a decimal comma.
bool is_number(std::string_view word) {
  if (!word.empty() && (word.front() == '-' || word.front() == '+')) word.remove_prefix(1);
  if (word.empty() || word.front() < '0' || word.front() > '9') return false;
  bool comma = false;
  for (const char c : word) {
    // One comma at most, and not as the last character: "5," and "1,2,3" are not numbers.
    if (c == ',' && !comma && word.back() != ',') {
      comma = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// Whether `rest` starts with a unit that ends there or before punctuation.
bool starts_with_unit(std::string_view rest) {
  for (const std::string_view unit : units) {
    if (!rest.starts_with(unit)) continue;
    const std::string_view after = rest.substr(unit.size());
    // Checking the character after the match keeps "блок" from matching inside "блока" and "дБ"
    // inside "дБTP"; the loop goes on to the longer unit.
    if (after.empty() || std::string_view(" ,;:)").find(after.front()) != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace

std::string units_kept(std::string_view line) {
  constexpr std::string_view no_break = "\xc2\xa0";  // U+00A0 in UTF-8
  std::string out;
  out.reserve(line.size() + 16);
  std::size_t word = 0;  // where the word before the space starts
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' && is_number(line.substr(word, i - word)) &&
        starts_with_unit(line.substr(i + 1))) {
      out += no_break;
    } else {
      out += c;
    }
    // A word also starts after '(', so in "(0 %)" the "0" is seen as a number and joined to "%".
    if (c == ' ' || c == '(') word = i + 1;
  }
  return out;
}

}  // namespace zapis
