// check and convert: the sounds judged and made without a board, their
// figures written as a Russian reader writes numbers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/numbers.h"
#include "base/utf8_path.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "protocol/prepare.h"
#include "serial/channel.h"
#include "sound/convert/convert.h"
#include "sound/convert/level.h"

namespace zapis::cli {
namespace {

constexpr const char* text_no_folder = "Папка не найдена: ";
constexpr const char* text_convert_hint = "Преобразуйте: zapis-cli convert ";
constexpr const char* text_seconds = " с";
constexpr const char* text_upload_about = "; запись около ";
constexpr const char* text_quieter = " тише ";
constexpr const char* text_by = " на ";
constexpr const char* text_lu = " LU";
constexpr const char* text_clipped_runs = ": звук искажён, упирается в край шкалы (мест: ";
// A message more than this quieter than the other of its pair is heard
// worse in the same corridor: the operator is told.
constexpr double quieter_warning_lu = 6.0;
constexpr const char* text_pair_upload = "Запись PPK1.WAV и PPK2.WAV: около ";
constexpr const char* text_siren_upload = "Запись SIREN.WAV: около ";
constexpr const char* text_ambiguous = ": имя неоднозначно, в папке есть ";
constexpr const char* text_original_kept = "Исходный файл сохранён: ";

std::string upload_seconds(std::initializer_list<std::uint32_t> block_counts) {
  return decimal(protocol::upload_time(block_counts).count(), 1) + text_seconds;
}

// On stderr, for a file an upload cannot send: why it could not be opened,
// or how to convert it.
void explain(Streams& s, const protocol::SoundCheck& c, const std::filesystem::path& dir) {
  if (c.result.problem != sound::FileProblem::none) {
    s.err << sound::describe(c.result.problem, utf8(absolute_of(c.result.path))) << '\n'
          << std::flush;
  }
  if (sound::refusal_convertible(c.result)) {
    const auto file = c.result.path.lexically_normal();
    const auto target = (dir / utf8_path(std::string(c.file_name))).lexically_normal();
    s.err << text_convert_hint << shell_quoted(utf8(file)) << ' ' << shell_quoted(utf8(target))
          << '\n'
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

namespace {

// The names in `dir` that differ from `name` only in ASCII letter case, for
// a file the upload cannot tell which to take of.
std::vector<std::string> same_but_case(const std::filesystem::path& dir, std::string_view name) {
  const auto lower = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string found = utf8(it->path().filename());
    if (lower(found) == lower(std::string(name))) names.push_back(found);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "PPK1.WAV: 12,40 с, 775 блоков; -15,8 LUFS, пик -1,0 дБTP": a board file's
// length and the level it will play at.
std::string length_line(std::string_view name, const sound::WavInfo& info,
                        const std::optional<sound::Level>& level) {
  std::string line = std::string(name) + ": " + decimal(sound::playing_seconds(info.blocks), 2) +
                     text_seconds + ", " + blocks_text(static_cast<std::uint32_t>(info.blocks));
  if (level) line += "; " + sound::level_text(*level);
  if (info.cut_short) (line += "; ") += sound::cut_short_note;
  return line;
}

// A sound that plays clipped: said after its figures.
void warn_clipped(Streams& s, std::string_view name, const std::optional<sound::Level>& level) {
  if (level && level->clipped_runs > 0)
    s.out << name << text_clipped_runs << level->clipped_runs << ")\n" << std::flush;
}

// "PPK2.WAV тише PPK1.WAV на 9 LU": one message of the pair much quieter
// than the other.
void warn_quieter(Streams& s, std::string_view first, const std::optional<sound::Level>& a,
                  std::string_view second, const std::optional<sound::Level>& b) {
  if (!a || !b || !std::isfinite(a->loudness) || !std::isfinite(b->loudness)) return;
  const double gap = a->loudness - b->loudness;
  if (std::fabs(gap) <= quieter_warning_lu) return;
  s.out << (gap > 0 ? second : first) << text_quieter << (gap > 0 ? first : second) << text_by
        << std::llround(std::fabs(gap)) << text_lu << '\n'
        << std::flush;
}

// Files named on the command line, each judged as the board would take it
// under a slot's name; a file it cannot take is told how to convert it, to
// a .wav beside it.
int check_files(Streams& s, const std::vector<std::string>& paths) {
  bool all = true;
  for (const std::string& given : paths) {
    const std::filesystem::path path = utf8_path(given);
    const std::string name = utf8(path.filename());
    const sound::OpenResult result = sound::check_sound_file(
        path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), name);
    if (result.status == sound::OpenStatus::opened) {
      const auto level = sound::board_file_level(result.path);
      s.out << length_line(name, result.info, level) << '\n' << std::flush;
      warn_clipped(s, name, level);
      if (result.info.blocks == 0) {
        all = false;
        s.out << sound::no_blocks_line(name) << '\n' << std::flush;
      }
      continue;
    }
    all = false;
    if (result.status == sound::OpenStatus::missing) {
      const std::string line = sound::describe(result.problem, utf8(absolute_of(path)));
      // Once: on a terminal stdout and stderr are the same screen, and the
      // line already names the whole path.
      s.out << line << '\n' << std::flush;
      continue;
    }
    s.out << sound::refusal_line(name, result.info) << '\n' << std::flush;
    if (sound::refusal_convertible(result)) {
      std::filesystem::path target = path;
      target.replace_extension(".wav");
      s.err << text_convert_hint << shell_quoted(utf8(path.lexically_normal())) << ' '
            << shell_quoted(utf8(target.lexically_normal())) << '\n'
            << std::flush;
    }
  }
  return all ? exit_ok : exit_failed;
}

}  // namespace

// Each of the three files as an upload would find it, then the line's time
// for each upload whose files would all go. A folder or files may be named
// instead of --dir, as for soxi.
int run_check(Streams& s, const Request& r) {
  std::error_code ec;
  const bool one_folder =
      r.check_paths.size() == 1 && std::filesystem::is_directory(utf8_path(r.check_paths[0]), ec);
  if (!r.check_paths.empty() && !one_folder) return check_files(s, r.check_paths);
  const std::filesystem::path dir = one_folder ? utf8_path(r.check_paths[0]) : dir_of(r);
  if (!folder_there(s, dir)) return exit_failed;
  bool all = true;
  std::vector<std::uint32_t> pair, siren;
  // The pair's levels, to compare once both are read.
  std::vector<std::pair<std::string, std::optional<sound::Level>>> messages;
  for (const auto kind : {protocol::UploadKind::messages, protocol::UploadKind::siren}) {
    for (const protocol::SoundCheck& c : protocol::check_upload(kind, dir)) {
      if (!c.line.empty()) {
        all = false;
        // Two files whose names differ only in letter case: the upload
        // takes neither, and "does not exist" would send the operator
        // looking for a file that is there twice.
        const std::vector<std::string> twins = c.result.problem == sound::FileProblem::not_found
                                                   ? same_but_case(dir, c.file_name)
                                                   : std::vector<std::string>{};
        if (twins.size() > 1) {
          std::string line = std::string(c.display_name) + text_ambiguous;
          for (std::size_t i = 0; i < twins.size(); ++i) line += (i ? ", " : "") + twins[i];
          s.out << line << '\n' << std::flush;
          continue;
        }
        if (c.result.problem == sound::FileProblem::is_folder)
          s.out << sound::describe(c.result.problem, c.display_name) << '\n' << std::flush;
        else
          s.out << c.line << '\n' << std::flush;
        explain(s, c, dir);
        continue;
      }
      const auto blocks = static_cast<std::uint32_t>(c.result.info.blocks);
      (kind == protocol::UploadKind::messages ? pair : siren).push_back(blocks);
      const auto level = sound::board_file_level(c.result.path);
      s.out << length_line(c.display_name, c.result.info, level) << '\n' << std::flush;
      warn_clipped(s, c.display_name, level);
      if (kind == protocol::UploadKind::messages)
        messages.emplace_back(std::string(c.display_name), level);
      // It would upload, but as an empty slot: not what a check is for.
      if (blocks == 0) {
        all = false;
        s.out << sound::no_blocks_line(c.display_name) << '\n' << std::flush;
      }
    }
    if (messages.size() == 2)
      warn_quieter(s, messages[0].first, messages[0].second, messages[1].first, messages[1].second);
    messages.clear();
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
  options.voice = r.voice;
  options.dither = !r.no_dither;
  options.trim = r.trim;
  // Ctrl-C asks the channel to stop (catch_interrupts); here it ends the
  // conversion between two chunks, and the output stays as it was.
  options.stop_requested = [] { return serial::stop_requested(); };
  const std::filesystem::path input = utf8_path(r.input);
  const std::filesystem::path output = utf8_path(r.output);
  // A file converted into itself (the command the refusals suggest), by its
  // name or through a link, keeps its original beside it as the window's
  // conversion does; the conversion then replaces only that file.
  std::error_code ec;
  std::optional<protocol::KeptOriginal> kept;
  if (std::filesystem::equivalent(input, output, ec)) {
    kept = protocol::keep_original(input);
    if (kept->path.empty()) {
      s.err << kept->failure << '\n' << std::flush;
      return exit_failed;
    }
    options.replaces = kept->original;
  }
  const sound::ConvertResult c = sound::convert_sound(input, output, options);
  if (c.error != sound::ConvertError::none) {
    if (kept) sound::file_io::remove(kept->path);
    s.err << c.line << '\n' << std::flush;
    return c.error == sound::ConvertError::interrupted ? exit_interrupted : exit_failed;
  }
  const auto blocks = static_cast<std::uint32_t>(c.blocks);
  s.out << utf8(output.filename()) << sound::preparation_mark(c) << ": " << sound::figures_text(c)
        << text_upload_about << upload_seconds({blocks}) << '\n';
  if (kept) s.out << text_original_kept << utf8(kept->path.filename()) << '\n';
  s.out << std::flush;
  return exit_ok;
}

}  // namespace zapis::cli
