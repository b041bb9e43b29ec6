// Numbers as the operator's lines write them: the same in the windows and on
// the command line, whatever the C locale.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zapis {

// A decimal comma, `places` digits after it, and no minus before a value
// that rounds to zero; `plus` puts "+" before a value above zero ("+5,0").
std::string decimal(double value, int places, bool plus = false);

// The form of a word that agrees with the number `n` before it: `one` after
// 1, 21, 101..., `few` after 2-4, 22-24..., `many` after 0, 5-20, 25-30...
// ("1 плата записана", "3 платы записаны", "11 плат записаны").
std::string_view agreeing(std::uint64_t n, std::string_view one, std::string_view few,
                          std::string_view many);

// "1 блок", "3 блока", "326 блоков": the noun agrees with the number.
std::string blocks_text(std::uint64_t n);

// "45 с", "1 мин 48 с", "1 ч 2 мин 5 с", to the nearest second; a time
// below zero reads as "0 с".
std::string duration_text(std::chrono::duration<double> time);

// `line` as a window's log shows it: the space between a number and its
// unit becomes a no-break space (U+00A0): "4,00 с", "303 блока", "-15,5
// LUFS", "пик -1,3 дБTP", "(усиление +5,0 дБ)", "32000 Гц", "1 кан.", "(0 %)",
// so that a log wrapping its lines never starts one with a unit. For the
// screen only: the command line's output and the record keep plain spaces.
std::string units_kept(std::string_view line);

}  // namespace zapis
