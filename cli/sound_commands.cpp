// check and convert: the sounds judged and made without a board, their
// figures written as a Russian reader writes numbers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/utf8_path.h"
#include "cli/commands.h"
#include "serial/channel.h"
#include "sound/convert.h"

namespace zapis::cli {
namespace {

constexpr const char* text_no_folder = "Папка не найдена: ";
constexpr const char* text_convert_hint = "Преобразуйте: zapis-cli convert \"";
constexpr const char* text_seconds = " с";
constexpr const char* text_upload_about = "запись около ";
constexpr const char* text_peak = "пик ";
constexpr const char* text_silence = "тишина";
constexpr const char* text_gain = "усиление ";
constexpr const char* text_db = " дБ";
constexpr const char* text_clipped = "ограничено отсчётов: ";
constexpr const char* text_pair_upload = "Запись PPK1.WAV и PPK2.WAV: около ";
constexpr const char* text_siren_upload = "Запись SIREN.WAV: около ";

// A number as a Russian reader writes it: a decimal comma, `places` digits
// after it, and no minus before a value that rounds to zero. Independent of
// the C locale.
std::string decimal(double value, int places, bool plus = false) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
  std::string s(text, end.ptr);
  std::replace(s.begin(), s.end(), '.', ',');
  const bool zero = s.find_first_not_of("-0,") == std::string::npos;
  if (zero && s.front() == '-') s.erase(0, 1);
  if (plus && !zero && s.front() != '-') s = "+" + s;
  return s;
}

// "1 блок", "3 блока", "326 блоков": the noun agrees with the number.
std::string blocks_text(std::uint64_t n) {
  const std::uint64_t last = n % 10, last_two = n % 100;
  const char* noun = last_two >= 11 && last_two <= 14 ? "блоков"
                     : last == 1                      ? "блок"
                     : last >= 2 && last <= 4         ? "блока"
                                                      : "блоков";
  return std::to_string(n) + " " + noun;
}

std::string upload_seconds(std::initializer_list<std::uint32_t> block_counts) {
  return decimal(protocol::upload_time(block_counts).count(), 1) + text_seconds;
}

// A file's place as written in a command the operator may paste: quoted
// unless it is plain letters, digits and path marks.
std::string quoted_if_needed(const std::string& path) {
  const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '/';
  });
  return plain ? path : "\"" + path + "\"";
}

// A file refused for its format can be converted when a decoder reads it,
// whatever its name says (an MP3 renamed PPK1.wav); one refused for its
// length cannot.
bool convertible(const protocol::SoundCheck& c) {
  return c.result.status == sound::OpenStatus::refused &&
         c.result.info.verdict != sound::Verdict::too_long &&
         sound::is_convertible(utf8_path(c.result.path));
}

// On stderr, for a file an upload cannot send: why it could not be opened,
// or how to convert it.
void explain(Streams& s, const protocol::SoundCheck& c, const std::filesystem::path& dir) {
  std::error_code ec;
  if (c.result.problem != sound::FileProblem::none) {
    const auto where = std::filesystem::absolute(utf8_path(c.result.path), ec).lexically_normal();
    s.err << sound::describe(c.result.problem, utf8(where)) << '\n' << std::flush;
  }
  if (convertible(c)) {
    const auto file = utf8_path(c.result.path).lexically_normal();
    const auto target = (dir / utf8_path(std::string(c.file_name))).lexically_normal();
    s.err << text_convert_hint << utf8(file) << "\" " << quoted_if_needed(utf8(target)) << '\n'
          << std::flush;
  }
}

}  // namespace

std::filesystem::path dir_of(const Request& r) {
  return r.dir ? utf8_path(*r.dir) : std::filesystem::path(".");
}

bool folder_there(Streams& s, const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  s.err << text_no_folder << utf8(dir) << '\n' << std::flush;
  return false;
}

bool sounds_ready(Streams& s, protocol::UploadKind kind, const std::filesystem::path& dir) {
  bool ready = true;
  for (const protocol::SoundCheck& c : protocol::check_upload(kind, dir)) {
    if (c.line.empty()) continue;
    ready = false;
    s.out << c.line << '\n' << std::flush;
    explain(s, c, dir);
  }
  return ready;
}

// Each of the three files as an upload would find it, then the line's time
// for each upload whose files would all go.
int run_check(Streams& s, const Request& r) {
  const std::filesystem::path dir = dir_of(r);
  if (!folder_there(s, dir)) return exit_failed;
  bool all = true;
  std::vector<std::uint32_t> pair, siren;
  for (const auto kind : {protocol::UploadKind::messages, protocol::UploadKind::siren}) {
    for (const protocol::SoundCheck& c : protocol::check_upload(kind, dir)) {
      if (!c.line.empty()) {
        all = false;
        s.out << c.line << '\n' << std::flush;
        explain(s, c, dir);
        continue;
      }
      const auto blocks = static_cast<std::uint32_t>(c.result.info.blocks);
      (kind == protocol::UploadKind::messages ? pair : siren).push_back(blocks);
      const double seconds = static_cast<double>(c.result.info.data_bytes) / sound::board_rate;
      s.out << c.display_name << ": " << decimal(seconds, 2) << text_seconds << ", "
            << blocks_text(blocks);
      if (c.result.info.cut_short) s.out << "; " << sound::cut_short_note;
      s.out << '\n' << std::flush;
      // It would upload, but as an empty slot: not what a check is for.
      if (blocks == 0) {
        all = false;
        s.out << sound::no_blocks_line(c.display_name) << '\n' << std::flush;
      }
    }
  }
  if (pair.size() == 2) s.out << text_pair_upload << upload_seconds({pair[0], pair[1]}) << '\n';
  if (siren.size() == 1) s.out << text_siren_upload << upload_seconds({siren[0]}) << '\n';
  s.out << std::flush;
  return all ? exit_ok : exit_failed;
}

int run_convert(Streams& s, const Request& r) {
  sound::ConvertOptions options;
  options.gain_db = r.gain_db;
  options.keep_level = r.keep_level;
  options.dither = !r.no_dither;
  options.trim = r.trim;
  // Ctrl-C asks the channel to stop (catch_interrupts); here it ends the
  // conversion between two chunks, and the output stays as it was.
  options.stop_requested = [] { return serial::stop_requested(); };
  const std::filesystem::path output = utf8_path(r.output);
  const sound::ConvertResult c = sound::convert_sound(utf8_path(r.input), output, options);
  if (c.error != sound::ConvertError::none) {
    s.err << c.line << '\n' << std::flush;
    return c.error == sound::ConvertError::interrupted ? exit_interrupted : exit_failed;
  }
  const auto blocks = static_cast<std::uint32_t>(c.blocks);
  s.out << utf8(output.filename()) << ": " << decimal(c.seconds, 2) << text_seconds << ", "
        << blocks_text(blocks) << ", " << text_upload_about << upload_seconds({blocks}) << "; ";
  if (std::isfinite(c.peak_db))
    s.out << text_peak << decimal(c.peak_db, 1, true) << text_db;
  else
    s.out << text_silence;
  s.out << " (" << text_gain << decimal(c.gain_db, 1, true) << text_db << ")";
  if (c.clipped > 0) s.out << "; " << text_clipped << c.clipped;
  for (const std::string& note : sound::result_notes(c)) s.out << "; " << note;
  s.out << '\n' << std::flush;
  return exit_ok;
}

}  // namespace zapis::cli
