// Numbers as the operator's lines write them, the same in every window and
// on the command line.
#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/numbers.h"

namespace zapis {
namespace {

TEST(Numbers, DecimalsTakeACommaAndNoMinusForZero) {
  const struct {
    double value;
    int places;
    bool plus;
    const char* text;
  } cases[] = {
      {2.0, 2, false, "2,00"},    {12.345, 1, false, "12,3"}, {-1.04, 1, false, "-1,0"},
      {-0.04, 1, false, "0,0"},   {-0.0, 2, false, "0,00"},   {8.0, 1, true, "+8,0"},
      {-90.26, 1, true, "-90,3"}, {0.01, 1, true, "0,0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decimal(c.value, c.places, c.plus), c.text) << c.value << " to " << c.places;
}

TEST(Numbers, TheNounAgreesWithTheBlockCount) {
  const struct {
    std::uint64_t n;
    const char* text;
  } cases[] = {{0, "0 блоков"},     {1, "1 блок"},      {3, "3 блока"},
               {11, "11 блоков"},   {14, "14 блоков"},  {21, "21 блок"},
               {112, "112 блоков"}, {122, "122 блока"}, {65535, "65535 блоков"}};
  for (const auto& c : cases) EXPECT_EQ(blocks_text(c.n), c.text);
}

// Every time shown in words, from a tip's upload estimate to a batch's
// board: one format, past an hour too (a pair of the longest sounds takes
// more than one on the line).
TEST(Numbers, DurationsReadInHoursMinutesAndSeconds) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0.2, "0 с"},
               {44.6, "45 с"},
               {60, "1 мин 0 с"},
               {108, "1 мин 48 с"},
               {3599.4, "59 мин 59 с"},
               {3600, "1 ч 0 мин 0 с"},
               {3725, "1 ч 2 мин 5 с"},
               {5848, "1 ч 37 мин 28 с"},
               {-3, "0 с"}};
  for (const auto& c : cases)
    EXPECT_EQ(duration_text(std::chrono::duration<double>(c.seconds)), c.text) << c.seconds;
}

// What a window's log shows: each number held to its unit by a no-break
// space, every other space as it was.
TEST(Numbers, ALogLineKeepsEachNumberWithItsUnit) {
  const std::string nb = "\xc2\xa0";
  const struct {
    const char* line;
    std::string shown;
  } cases[] = {
      {"SIREN.WAV преобразован: 4,00 с, 250 блоков; -15,5 LUFS, пик -1,3 дБTP (усиление +5,0 дБ)",
       "SIREN.WAV преобразован: 4,00" + nb + "с, 250" + nb + "блоков; -15,5" + nb +
           "LUFS, пик -1,3" + nb + "дБTP (усиление +5,0" + nb + "дБ)"},
      {"PPK2.WAV скопирован из ready.wav: 0,05 с, 3 блока",
       "PPK2.WAV скопирован из ready.wav: 0,05" + nb + "с, 3" + nb + "блока"},
      {"SIREN.WAV: формат 16 бит, 1 кан., 32000 Гц",
       "SIREN.WAV: формат 16" + nb + "бит, 1" + nb + "кан., 32000" + nb + "Гц"},
      {"SIREN.WAV: записано 0 из 40 блоков (0 %); 10 мин 00 с",
       "SIREN.WAV: записано 0 из 40" + nb + "блоков (0" + nb + "%); 10" + nb + "мин 00" + nb + "с"},
      // No number, or a word that only looks like a unit: as it was.
      {"Подключено к COM5 с платой", "Подключено к COM5 с платой"},
      {"Записей: 5 пара сообщений, 2 сирены", "Записей: 5 пара сообщений, 2 сирены"},
      {"1,5,2 с; 3, с", "1,5,2 с; 3, с"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(units_kept(c.line), c.shown) << c.line;
}

}  // namespace
}  // namespace zapis
