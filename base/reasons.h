// The reasons the system and the libraries give, in English, as an operator
// reads them: the common ones in Russian, any other as it was given.
#pragma once

#include <string>
#include <string_view>

namespace zapis {

// Looks the text up in a fixed table of English system and library messages and returns its
// Russian line, or the given text unchanged when nothing matches.
inline std::string russian_reason(std::string_view given) {
  struct Known {
    std::string_view english, russian;
  };
  // Several English texts share one Russian line ("Access is denied" and "Access denied"); the
  // order of entries does not matter, since a match must cover the whole text.
  static constexpr Known known[] = {
      {"No such file or directory", "нет такого файла или папки"},
      {"Permission denied", "нет доступа"},
      {"Operation not permitted", "действие не разрешено"},
      {"No space left on device", "на диске нет места"},
      {"Disk quota exceeded", "превышена квота диска"},
      {"File too large", "файл слишком велик"},
      {"Read-only file system", "диск только для чтения"},
      {"Is a directory", "это папка"},
      {"Not a directory", "это не папка"},
      {"File name too long", "слишком длинное имя файла"},
      {"Too many open files", "открыто слишком много файлов"},
      {"Input/output error", "ошибка ввода-вывода"},
      {"Device or resource busy", "устройство занято"},
      {"Resource temporarily unavailable", "ресурс временно недоступен"},
      {"Text file busy", "файл занят"},
      {"No such device", "нет такого устройства"},
      {"Illegal seek", "по файлу нельзя перемещаться (это не обычный файл)"},
      {"Interrupted system call", "прервано сигналом"},
      {"Format not recognised", "формат не распознан"},
      // PulseAudio's own texts, for a sound output that cannot be had.
      {"Connection refused", "соединение отвергнуто"},
      {"Connection terminated", "соединение разорвано"},
      {"Invalid server", "неверный адрес сервера"},
      {"Timeout", "время ожидания истекло"},
      {"No such entity", "нет такого устройства"},
      {"The system cannot find the file specified", "нет такого файла"},
      {"The system cannot find the path specified", "нет такой папки"},
      {"Access is denied", "нет доступа"},
      {"Access denied", "нет доступа"},
      {"There is not enough space on the disk", "на диске нет места"},
      {"The process cannot access the file because it is being used by another process",
       "файл занят другой программой"},
  };
  // Trailing dots, spaces and line ends are dropped for the comparison only: "Permission
  // denied.\r\n" matches "Permission denied".
  std::string_view text = given;
  while (!text.empty() &&
         (text.back() == '.' || text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  // A whole-text match that folds only ASCII capitals, so "permission DENIED" matches, while a
  // text with extra words before or after does not.
  const auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  };
  for (const Known& k : known)
    if (same(text, k.english)) return std::string(k.russian);
  // The untrimmed text, so a message not in the table keeps its own dot and line end.
  return std::string(given);
}

}  // namespace zapis
