/*
 * Writes the batch record as CSV. iso_local_time formats a time with its UTC offset, found by
 * turning the local and UTC calendar fields into seconds. csv_field and csv_text quote fields and
 * keep them from being read as formulas, and csv_row lays a BoardRow out in sound_slots() order.
 * BoardRecord owns the open file and the offset past its last whole row, and append writes any
 * rows still waiting together with the new one at that offset.
 */
#include "cli/upload/record.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/upload/record_file.h"
#include "protocol/sound_slots.h"

namespace zapis::cli {
namespace {

constexpr const char* text_held = "его пишет другой запуск zapis-cli";

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long days_from_civil(int y, int m, int d) {
  // Years are counted from March, so February and any leap day end the year; 1970-01-01 gives era
  // 4, yoe 369, doy 306 and doe 135080, and 4·146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<long>(era) * 146097 + doe - 719468;
}

long seconds_of(const std::tm& tm) {
  return days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) * 86400L +
         tm.tm_hour * 3600L + tm.tm_min * 60L + tm.tm_sec;
}

}  // namespace

std::string iso_local_time(std::chrono::system_clock::time_point t) {
  const std::time_t when = std::chrono::system_clock::to_time_t(t);
  const std::tm local = local_calendar(when);
  // The offset is local minus UTC, field by field: strftime's %z gives a
  // zone's name instead on Windows.
  const long offset_minutes = (seconds_of(local) - seconds_of(utc_calendar(when))) / 60;
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string header_row() {
  std::string row = "время,порт,устройство,серийный номер USB,результат,секунды";
  for (const protocol::SlotNames& names : protocol::sound_slots()) {
    const std::string column(names.column);
    row += "," + column + " блоков," + column + " MD5";
  }
  return row;
}

std::string csv_field(std::string_view text) {
  // A field with no comma, quote, CR or LF passes unchanged; otherwise a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string csv_text(std::string_view text) {
  // A spreadsheet takes a cell beginning so as a formula, and one beginning
  // with a tab or a CR, once trimmed, as well.
  const bool formula =
      !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  return csv_field((formula ? "'" : "") + printable(text));
}

std::string csv_row(const BoardRow& row) {
  char seconds[32];
  // One decimal place: 92.34 s is written as 92.3.
  std::snprintf(seconds, sizeof seconds, "%.1f", row.seconds);
  // The time, the counts and the digests are zapis's own; every other field
  // came from outside.
  std::string line = csv_field(iso_local_time(row.time)) + "," + csv_text(row.port) + "," +
                     csv_text(row.device) + "," + csv_text(row.usb_serial) + "," +
                     csv_text(row.result) + "," + seconds;
  for (const protocol::SlotNames& names : protocol::sound_slots()) {
    const SoundSent* sent = nullptr;
    // When two sounds share a slot's name, the last one counts; a slot with no sound or with zero
    // blocks gets two empty fields.
    for (const SoundSent& s : row.sounds)
      if (s.display_name == names.display_name) sent = &s;
    line += ",";
    if (sent && sent->blocks > 0)
      line += std::to_string(sent->blocks) + "," + sent->md5;
    else
      line += ",";
  }
  return line;
}

std::optional<BoardRecord> BoardRecord::open(const std::filesystem::path& path,
                                             std::string& error) {
  const record_file::Opened opened = record_file::open_held(path);
  if (opened.file == record_file::no_file) {
    // A file held by another run gets the fixed message; any other failure gives the reason
    // open_held reported.
    error = opened.held_elsewhere ? text_held : opened.reason;
    return std::nullopt;
  }
  BoardRecord record(opened.file, opened.size);
  // Only an empty file gets text_file_start(), the header and a line end at offset 0; a non-empty
  // file keeps its size as end_.
  if (opened.size == 0) {
    const std::string header =
        std::string(text_file_start()) + std::string(record_header) + std::string(text_line_end());
    if (!record_file::write_whole(record.file_, 0, header, error)) return std::nullopt;
    record.end_ = header.size();
  }
  return record;
}

BoardRecord::BoardRecord(BoardRecord&& other) noexcept
    : file_(std::exchange(other.file_, record_file::no_file)),
      end_(other.end_),
      waiting_(std::move(other.waiting_)),
      rows_waiting_(other.rows_waiting_) {}

BoardRecord& BoardRecord::operator=(BoardRecord&& other) noexcept {
  if (this != &other) {
    // This object's own file is closed before it takes the other's.
    record_file::close(file_);
    file_ = std::exchange(other.file_, record_file::no_file);
    end_ = other.end_;
    waiting_ = std::move(other.waiting_);
    rows_waiting_ = other.rows_waiting_;
  }
  return *this;
}

BoardRecord::~BoardRecord() {
  record_file::close(file_);
}

bool BoardRecord::append(const BoardRow& row, std::string& reason) {
  // Rows pile up in waiting_ until a write succeeds, and each attempt writes all of them at end_;
  // after a failure, end_ stays put and the rows go again with the next append.
  waiting_ += csv_row(row) + std::string(text_line_end());
  ++rows_waiting_;
  if (!record_file::write_whole(file_, end_, waiting_, reason)) return false;
  end_ += waiting_.size();
  waiting_.clear();
  rows_waiting_ = 0;
  return true;
}

}  // namespace zapis::cli
