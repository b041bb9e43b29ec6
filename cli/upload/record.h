// The record of a batch of boards: one CSV row a board, appended and flushed
// as soon as the board is done, so a crash or a pulled plug loses no row
// already written. A spreadsheet opens it; the MD5 of each sound lets anyone
// check later that a board got exactly the files of the batch.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zapis::cli {

// What one sound of a board's uploads put on the line: blocks acknowledged
// and the MD5 of their bytes. A sound not sent has no blocks and no MD5.
struct SoundSent {
  std::string display_name;  // "PPK1.WAV"
  std::uint64_t blocks = 0;
  std::string md5;
};

struct BoardRow {
  std::chrono::system_clock::time_point time;  // when the board's load began
  std::string port;                            // as the operator named it: "COM5"
  std::string device;                          // "/dev/ttyUSB0", "\\.\COM5"
  std::string usb_serial;                      // the adapter's serial number, if known
  std::string result;  // "записано", "ошибка: Устройство не отвечает"
  double seconds = 0;
  std::vector<SoundSent> sounds;  // in the order of protocol::sound_slots()
};

// The header row: the board's columns, then each sound's blocks and MD5 in
// the order of protocol::sound_slots(): "время,порт,устройство,серийный номер
// USB,результат,секунды,PPK1 блоков,PPK1 MD5,PPK2 блоков,PPK2 MD5,SIREN
// блоков,SIREN MD5".
std::string header_row();
inline const std::string record_header = header_row();

// "2026-12-16T14:03:27+03:00": local time with the offset from UTC.
std::string iso_local_time(std::chrono::system_clock::time_point t);

// A field as CSV writes it: quoted, with quotes doubled, when it holds a
// comma, a quote or a line break.
std::string csv_field(std::string_view text);

// A field whose text comes from outside zapis (a port's name as typed, a
// device path, an adapter's serial number, a reason the system gave), as
// CSV writes it and a spreadsheet shows it: as text, never as a formula
// (one that begins with =, +, -, @, a tab or a CR gets a leading '), and
// with every control character, and every byte that is no UTF-8, as \xNN.
std::string csv_text(std::string_view text);

// The row as one CSV line, without the line end.
std::string csv_row(const BoardRow& row);

// The file holds whole rows only: each is written at once or not at all,
// and one that could not be written (a full disk) goes with the next.
// While a run has it open, another is refused it.
class BoardRecord {
 public:
  // Opens `path` to add to, writing the header row first when the file is
  // new or empty. On failure, nullopt and the reason in `error` (UTF-8).
  static std::optional<BoardRecord> open(const std::filesystem::path& path, std::string& error);

  BoardRecord(BoardRecord&& other) noexcept;
  BoardRecord& operator=(BoardRecord&& other) noexcept;
  ~BoardRecord();

  // Adds the row, after every row that could not be written before; false,
  // with the system's reason, when they could not be written now either.
  bool append(const BoardRow& row, std::string& reason);
  bool append(const BoardRow& row) {
    std::string reason;
    return append(row, reason);
  }

  // Rows given to append that are not in the file yet.
  std::size_t rows_waiting() const { return rows_waiting_; }

 private:
  BoardRecord(std::intptr_t file, std::uint64_t end) : file_(file), end_(end) {}
  std::intptr_t file_;
  std::uint64_t end_;    // the end of the last whole row
  std::string waiting_;  // rows not yet written, line ends included
  std::size_t rows_waiting_ = 0;
};

}  // namespace zapis::cli
