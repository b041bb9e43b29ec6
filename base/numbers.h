// Numbers as the operator's lines write them: the same in the windows and on
// the command line, whatever the C locale.
#pragma once

#include <cstdint>
#include <string>

namespace zapis::sound {

// A decimal comma, `places` digits after it, and no minus before a value
// that rounds to zero; `plus` puts "+" before a value above zero ("+5,0").
std::string decimal(double value, int places, bool plus = false);

// "1 блок", "3 блока", "326 блоков": the noun agrees with the number.
std::string blocks_text(std::uint64_t n);

}  // namespace zapis::sound
