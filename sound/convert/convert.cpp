#include "sound/convert/convert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/numbers.h"
#include "base/reasons.h"
#include "base/utf8_path.h"
#include "sound/convert/board_writer.h"
#include "sound/convert/decode.h"
#include "sound/convert/resample.h"
#include "sound/convert/scratch.h"
#include "sound/convert/voice.h"
#include "sound/file_io.h"
#include "sound/sound_files.h"
#include "sound/wav.h"

namespace zapis::sound {
namespace {

constexpr const char* text_not_sound = "Не звуковой файл: ";
constexpr const char* text_read_failed = "Ошибка чтения файла: ";
constexpr const char* text_no_audio = "Нет звука: ";
constexpr const char* text_silent = ": звук почти беззвучный (";
constexpr const char* text_silent_peak = "пик ";
constexpr const char* text_silent_nothing = "сплошная тишина";
constexpr const char* text_silent_end = "); укажите --gain, если так и нужно";
constexpr const char* text_rate = ": частота ";
constexpr const char* text_rate_bounds = " Гц, можно от 1000 до 768000 Гц";
constexpr const char* text_no_folder = "Папка не найдена: ";
constexpr const char* text_folder_denied = "Нет доступа к папке: ";
constexpr const char* text_write_failed = "Не удалось записать файл: ";
// A file written again (lower, or from the input once more) starts over at
// its beginning; a system that cannot go back there gets this said.
constexpr const char* text_no_rewind = "не удаётся вернуться к началу файла";
constexpr const char* text_interrupted = "Преобразование прервано: ";
constexpr const char* text_unchanged = " не изменён";
constexpr const char* text_cut_short_at = " на ";
constexpr const char* text_seconds = " с";
constexpr const char* text_non_finite = "отсчётов Inf/NaN заменено нулём: ";
constexpr const char* text_db = " дБ";
constexpr const char* text_replaced = "Файл заменён другим, пока шло преобразование: ";
constexpr const char* text_replaced_end = "; новый файл оставлен как есть";
constexpr const char* text_chained = "Несколько звуков подряд в одном файле Ogg: ";
constexpr const char* text_chained_end = "; сохраните их одним звуком";

// The reason in brackets as the operator reads it; `detail` keeps it as the
// system or the library gave it.
std::string bracketed(const std::string& reason) {
  return " (" + russian_reason(reason) + ")";
}
constexpr const char* text_gain = " (усиление ";
constexpr const char* text_clipped = "; ограничено отсчётов: ";
constexpr const char* text_voice_mark = " (речь)";
// Times the voice preparation writes its sound again, each a little lower,
// should the 8-bit rounding and its dither have lifted the true peak over
// its ceiling.
constexpr int most_voice_writes = 4;

double to_db(double linear) {
  return linear > 0 ? 20 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

double from_db(double db) {
  return std::pow(10.0, db / 20);
}

ConvertResult failure(ConvertError error, std::string line, std::string detail = {}) {
  ConvertResult r;
  r.error = error;
  r.line = std::move(line);
  r.detail = std::move(detail);
  return r;
}

// The file being written, removed unless it was put in place.
class NewFile {
 public:
  explicit NewFile(file_io::Created created) : created_(std::move(created)) {}
  ~NewFile() {
    if (created_.file == file_io::no_file) return;
    file_io::close(created_.file);
    file_io::remove(created_.path);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  file_io::Handle handle() const { return created_.file; }
  // 0, or what file_io::commit gives; either way the handle is closed.
  int put_in_place_of(const std::filesystem::path& final_path,
                      const std::optional<file_io::Identity>& replaces) {
    const int e = file_io::commit(created_.file, created_.path, final_path, replaces);
    created_.file = file_io::no_file;
    if (e != 0) file_io::remove(created_.path);
    return e;
  }

 private:
  file_io::Created created_;
};

// The input, open for the whole conversion so nobody changes it between the
// two passes (file_io keeps writers out).
class Input {
 public:
  explicit Input(file_io::Handle file) : file_(file) {}
  ~Input() { file_io::close(file_); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  file_io::Handle handle() const { return file_; }

 private:
  file_io::Handle file_;
};

// The first pass: the peak, and where the sound rises above the trim level.
// Whole chunks at a time: the peak loop has nothing else in it, and the loud
// samples are looked for from the ends of each chunk only.
class Survey final : public SampleSink {
 public:
  Survey(float trim_level, bool find_loud, Scratch* keep, SampleSink* also)
      : trim_level_(trim_level), find_loud_(find_loud), keep_(keep), also_(also) {}

  void take(std::span<const float> samples) override {
    if (keep_) keep_->take(samples);
    if (also_) also_->take(samples);
    float m = peak_;
    for (const float x : samples) m = std::max(m, std::fabs(x));
    peak_ = m;
    if (find_loud_) {
      auto loud = [&](float x) { return std::fabs(x) > trim_level_; };
      const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
      if (last != samples.rend()) {
        last_loud_ = count_ + static_cast<std::uint64_t>(samples.rend() - last) - 1;
        if (!any_loud())
          first_loud_ =
              count_ + static_cast<std::uint64_t>(
                           std::find_if(samples.begin(), samples.end(), loud) - samples.begin());
      }
    }
    count_ += samples.size();
  }

  float peak() const { return peak_; }
  std::uint64_t count() const { return count_; }
  bool any_loud() const { return first_loud_ <= last_loud_; }
  std::uint64_t first_loud() const { return first_loud_; }
  std::uint64_t last_loud() const { return last_loud_; }

 private:
  float trim_level_;
  bool find_loud_;
  Scratch* keep_;
  SampleSink* also_;
  float peak_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t first_loud_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t last_loud_ = 0;
};

// The fraction done, as the caller is told it: each pass has its share of
// the whole, and a fraction goes out only when it has moved a step on, so
// a window repaints its bar a hundred times at most and never backwards.
class Progress {
 public:
  explicit Progress(const std::function<void(double)>& told) : told_(told) {}

  bool wanted() const { return static_cast<bool>(told_); }
  // The next pass fills [from, to] of the whole.
  void pass(double from, double to) {
    from_ = from;
    to_ = to;
  }
  // `done` of the current pass, 0 to 1.
  void at(double done) {
    const double whole = from_ + (to_ - from_) * std::clamp(done, 0.0, 1.0);
    if (whole >= last_ + step) tell(whole);
  }
  void finished() {
    if (last_ < 1) tell(1);
  }

 private:
  static constexpr double step = 0.01;

  void tell(double whole) {
    last_ = whole;
    if (told_) told_(whole);
  }

  const std::function<void(double)>& told_;
  double from_ = 0;
  double to_ = 1;
  double last_ = 0;
};

// The WAV walk over the open input, for what libsndfile keeps to itself: a
// data chunk that declares more than the file holds.
bool wav_cut_short(file_io::Handle file) {
  FileSource source(file);
  const bool cut = inspect_wav(source).cut_short;
  return file_io::seek(file, 0) && cut;
}

ConvertResult too_long(const std::filesystem::path& output, std::uint64_t samples) {
  WavInfo info;
  info.verdict = Verdict::too_long;
  info.blocks = blocks_of(samples);
  ConvertResult r = failure(ConvertError::too_long, refusal_line(utf8(output.filename()), info));
  r.blocks = info.blocks;
  return r;
}

ConvertResult write_failed(const std::filesystem::path& output, const std::string& detail) {
  return failure(ConvertError::write_failed, text_write_failed + utf8(output) + bracketed(detail),
                 detail);
}

// Where the new file goes: through a symbolic link (or a chain of them) to
// its target, so that the link stays a link; `output` itself otherwise. A
// link to nothing yet leads to the file it names. A loop is left as it is,
// and the write then fails as the system says.
std::filesystem::path written_path(const std::filesystem::path& output) {
  constexpr int most_links = 40;  // as many as Linux follows
  std::filesystem::path p = output;
  std::error_code ec;
  for (int i = 0; i < most_links && std::filesystem::is_symlink(p, ec); ++i) {
    const std::filesystem::path to = std::filesystem::read_symlink(p, ec);
    if (ec) return output;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p;
}

// Where the new file may go: its folder must be there, and `output` (or what
// a link there leads to) a regular file or nothing. A device, a FIFO or a
// socket would be replaced by a file when the new one is put in place.
std::optional<ConvertResult> output_problem(const std::filesystem::path& output,
                                            const std::filesystem::path& written) {
  std::error_code ec;
  const std::filesystem::path folder = written.parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
    return failure(ConvertError::output_folder_missing, text_no_folder + utf8(folder));
  const std::filesystem::file_status st = std::filesystem::status(written, ec);
  if (std::filesystem::is_directory(st))
    return failure(ConvertError::write_failed, describe(FileProblem::is_folder, utf8(output)));
  if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st))
    return failure(ConvertError::write_failed, describe(FileProblem::not_regular, utf8(output)));
  return std::nullopt;
}

ConvertResult not_created(const file_io::Created& c, const std::filesystem::path& output,
                          const std::filesystem::path& written) {
  std::filesystem::path folder = written.parent_path();
  std::error_code ec;
  if (folder.empty()) folder = std::filesystem::current_path(ec);
  const std::string detail = file_io::os_text(c.os_code);
  switch (c.problem) {
    case FileProblem::not_found:
      return failure(ConvertError::output_folder_missing, text_no_folder + utf8(folder), detail);
    case FileProblem::no_access:
      return failure(ConvertError::output_folder_denied, text_folder_denied + utf8(folder), detail);
    case FileProblem::name_too_long:
      return failure(ConvertError::write_failed, describe(FileProblem::name_too_long, utf8(output)),
                     detail);
    default:
      return write_failed(output, detail);
  }
}

// One conversion, as a list of steps; each gives the failure that ends it,
// or nothing. What a step leaves (the open input, the new file, the scratch
// file) is let go by the destructors, so an early end removes the new file.
class Conversion {
 public:
  Conversion(const std::filesystem::path& input, const std::filesystem::path& output,
             const ConvertOptions& options)
      : input_(input),
        output_(output),
        written_(written_path(output)),
        options_(options),
        input_text_(utf8(input)),
        input_name_(utf8(input.filename())),
        progress_(options.progress) {}

  // The input opened and a decoder found for it.
  std::optional<ConvertResult> open_input() {
    const file_io::Opened opened = file_io::open_for_reading(input_);
    if (opened.file == file_io::no_file)
      return failure(opened.problem == FileProblem::not_found ? ConvertError::input_missing
                                                              : ConvertError::input_unreadable,
                     describe(opened.problem, input_text_),
                     opened.os_code ? file_io::os_text(opened.os_code) : std::string{});
    source_.emplace(opened.file);
    if (is_chained_ogg(source_->handle()))
      return failure(ConvertError::chained, text_chained + input_text_ + text_chained_end);
    cut_short_ = wav_cut_short(source_->handle());
    input_bytes_ = file_io::remaining(source_->handle());
    decoder_ = open_decoder(source_->handle(), input_name_);
    if (!decoder_.decoder)
      return failure(ConvertError::not_sound,
                     text_not_sound + input_text_ + bracketed(decoder_.reason), decoder_.reason);
    return std::nullopt;
  }

  // What the header says, before a sample is decoded: a rate no sound has,
  // nothing in it, or (unless trimming may shorten it) more than the board
  // takes.
  std::optional<ConvertResult> judge_header() const {
    const int rate = decoder_.decoder->sample_rate();
    if (rate < lowest_rate || rate > highest_rate)
      return failure(ConvertError::unusable_rate,
                     input_name_ + text_rate + std::to_string(rate) + text_rate_bounds);
    const std::optional<std::uint64_t> frames = decoder_.decoder->frames();
    if (!frames) return std::nullopt;
    if (*frames == 0) return failure(ConvertError::no_audio, text_no_audio + input_text_);
    const double samples = static_cast<double>(*frames) * board_rate / rate;
    if (!options_.trim && samples >= static_cast<double>(max_board_samples) + 1)
      return too_long(output_, static_cast<std::uint64_t>(samples));
    return std::nullopt;
  }

  // The new file beside the output.
  std::optional<ConvertResult> open_output() {
    if (auto problem = output_problem(output_, written_)) return problem;
    const file_io::Created created = file_io::create_beside(written_);
    if (created.file == file_io::no_file) return not_created(created, output_, written_);
    target_.emplace(created);
    return std::nullopt;
  }

  // The gain and the stretch to keep: from the options, or from a first
  // pass over the sound when the peak or the trim needs one.
  std::optional<ConvertResult> plan() {
    if (options_.gain_db) gain_ = static_cast<float>(from_db(*options_.gain_db));
    if (!surveyed()) return std::nullopt;
    scratch_ = std::make_unique<Scratch>(scratch_folders(), max_board_samples);
    std::optional<VoiceProbe> probe;
    if (options_.voice) probe.emplace();
    Survey survey(static_cast<float>(from_db(trim_threshold_db)), options_.trim, scratch_.get(),
                  probe ? &*probe : nullptr);
    progress_.pass(0, 0.5);
    const PassResult pass =
        run_pass(*decoder_.decoder, survey, options_.stop_requested, decoding_progress());
    if (pass.end != PassEnd::done) return broke_off(pass);
    first_pass_ = pass;
    if (survey.count() == 0) return failure(ConvertError::no_audio, text_no_audio + input_text_);
    if (normalizing()) {
      const double peak_db = to_db(survey.peak());
      if (!(peak_db >= silence_threshold_db)) return silent(peak_db, pass.non_finite);
      gain_ = static_cast<float>(from_db(target_peak_db) / survey.peak());
    }
    if (options_.voice) {
      const double peak_db = to_db(survey.peak());
      if (!(peak_db >= silence_threshold_db)) return silent(peak_db, pass.non_finite);
      // A sound too short for the loudness gate (under 0.4 s) is brought
      // to the working level by its peak instead.
      pre_gain_ = probe->pre_gain();
      if (pre_gain_ == 0.0f) pre_gain_ = static_cast<float>(from_db(-20.0) / survey.peak());
    }
    keep_to_ = survey.count();
    if (options_.trim && survey.any_loud()) {
      const auto margin = static_cast<std::uint64_t>(board_rate * trim_margin.count() / 1000);
      keep_from_ = survey.first_loud() > margin ? survey.first_loud() - margin : 0;
      keep_to_ = std::min(survey.count(), survey.last_loud() + 1 + margin);
    }
    if (keep_to_ - keep_from_ > max_board_samples) return too_long(output_, keep_to_ - keep_from_);
    return std::nullopt;
  }

  // The samples into the new file: from what the first pass kept, or
  // decoded (again) from the input.
  std::optional<ConvertResult> write() {
    if (options_.voice) return write_voice();
    writer_.emplace(target_->handle(), gain_, options_.dither, keep_from_, keep_to_);
    progress_.pass(surveyed() ? 0.5 : 0, 1);
    if (scratch_ && scratch_->kept()) {
      const PassEnd end = scratch_->replay(*writer_, options_.stop_requested, replay_progress());
      scratch_.reset();
      if (end == PassEnd::stopped) return broke_off({.end = end});
      if (end == PassEnd::done) return finish_file();
      // The kept samples did not all come back: start the file again from
      // the input.
      if (!file_io::seek(target_->handle(), 0)) return write_failed(output_, text_no_rewind);
      writer_.emplace(target_->handle(), gain_, options_.dither, keep_from_, keep_to_);
    }
    scratch_.reset();
    if (surveyed()) {
      decoder_.decoder.reset();
      if (!file_io::seek(source_->handle(), 0))
        return broke_off(
            {.end = PassEnd::failed, .reason = "the file cannot be read from its start"});
      decoder_ = open_decoder(source_->handle(), input_name_);
      if (!decoder_.decoder) return broke_off({.end = PassEnd::failed, .reason = decoder_.reason});
    }
    const PassResult pass =
        run_pass(*decoder_.decoder, *writer_, options_.stop_requested, decoding_progress());
    if (pass.end != PassEnd::done) return broke_off(pass);
    if (!first_pass_) first_pass_ = pass;
    return finish_file();
  }

  // The new file in place of the output.
  ConvertResult put_in_place() {
    // The input is let go first: Windows replaces no file that is open, and
    // the output may be the input itself.
    decoder_.decoder.reset();
    source_.reset();
    if (const int e = target_->put_in_place_of(written_, options_.replaces); e != 0)
      return e == file_io::replaced_meanwhile
                 ? failure(ConvertError::output_replaced,
                           text_replaced + utf8(output_) + text_replaced_end)
                 : write_failed(output_, file_io::os_text(e));
    ConvertResult r;
    r.seconds = static_cast<double>(writer_->kept()) / board_rate;
    r.blocks = blocks_of(writer_->kept());
    r.peak_db = to_db(writer_->peak());
    r.gain_db = options_.voice ? to_db(pre_gain_ * makeup_ * trim_) : to_db(gain_);
    r.voice = options_.voice;
    r.level = writer_->level();
    r.clipped = writer_->clipped();
    r.non_finite = first_pass_->non_finite;
    r.cut_short = cut_short_ || first_pass_->cut_short;
    progress_.finished();
    return r;
  }

 private:
  bool normalizing() const { return !options_.voice && !options_.gain_db && !options_.keep_level; }
  bool surveyed() const { return normalizing() || options_.voice || options_.trim; }

  // The voice preparation's two passes over what the first one kept: the
  // look that sets the make-up gain, then the writing, once more a little
  // lower for each time the true peak of the samples written came out over
  // the ceiling (which the limiter's margin makes rare). The look keeps what
  // the high-pass and the compressor made in a scratch file of its own, so
  // the writing runs only the limiter and after; without that file, the
  // writing runs the whole chain from the input.
  std::optional<ConvertResult> write_voice() {
    std::optional<VoiceAnalysis> analysis;
    std::unique_ptr<Scratch> prepared;
    progress_.pass(0.5, 0.65);
    if (auto failed = pass_again([&]() -> SampleSink& {
          prepared.reset();
          if (scratch_) prepared = std::make_unique<Scratch>(scratch_folders(), max_board_samples);
          return analysis.emplace(pre_gain_, prepared.get());
        }))
      return failed;
    makeup_ = analysis->makeup();
    std::optional<VoiceChain> chain;
    for (int write = 1;; ++write) {
      progress_.pass(0.65, 1);
      const auto start = [&]() -> SampleSink& {
        chain.reset();
        writer_.emplace(target_->handle(), 1.0f, options_.dither, keep_from_, keep_to_);
        return chain.emplace(*writer_, pre_gain_, makeup_, trim_);
      };
      if (write > 1 && !file_io::seek(target_->handle(), 0))
        return write_failed(output_, text_no_rewind);
      bool written = false;
      if (prepared && prepared->kept()) {
        chain.reset();
        writer_.emplace(target_->handle(), 1.0f, options_.dither, keep_from_, keep_to_);
        chain.emplace(*writer_, analysis->silence(), makeup_, trim_);
        const PassEnd end =
            prepared->replay(*chain, options_.stop_requested, progress_of(prepared->count()));
        if (end == PassEnd::stopped) return broke_off({.end = end});
        written = end == PassEnd::done;
        if (!written) {
          prepared.reset();
          if (!file_io::seek(target_->handle(), 0)) return write_failed(output_, text_no_rewind);
        }
      }
      if (!written)
        if (auto failed = pass_again(start)) return failed;
      chain->finish();
      if (auto failed = finish_file()) return failed;
      const double over = writer_->level().true_peak - voice_ceiling_dbtp;
      if (!(over > 0) || write == most_voice_writes) return std::nullopt;
      trim_ *= static_cast<float>(from_db(-over - 0.05));
    }
  }

  // The whole sound once more into the sink `start` makes: from what the
  // first pass kept, or decoded anew when it kept nothing, or when the kept
  // samples fail midway (then `start` is called again for a fresh sink).
  std::optional<ConvertResult> pass_again(const std::function<SampleSink&()>& start) {
    if (scratch_ && scratch_->kept()) {
      const PassEnd end = scratch_->replay(start(), options_.stop_requested, replay_progress());
      if (end == PassEnd::stopped) return broke_off({.end = end});
      if (end == PassEnd::done) return std::nullopt;
    }
    scratch_.reset();
    decoder_.decoder.reset();
    if (!file_io::seek(source_->handle(), 0))
      return broke_off(
          {.end = PassEnd::failed, .reason = "the file cannot be read from its start"});
    decoder_ = open_decoder(source_->handle(), input_name_);
    if (!decoder_.decoder) return broke_off({.end = PassEnd::failed, .reason = decoder_.reason});
    const PassResult pass =
        run_pass(*decoder_.decoder, start(), options_.stop_requested, decoding_progress());
    if (pass.end != PassEnd::done) return broke_off(pass);
    return std::nullopt;
  }

  // The output's own folder first: it is on the disk the sound goes to
  // anyway, where the system's temporary folder may be held in memory.
  std::vector<std::filesystem::path> scratch_folders() const {
    if (!options_.scratch_folder.empty()) return {options_.scratch_folder};
    std::error_code ec;
    std::filesystem::path folder = written_.parent_path();
    if (folder.empty()) folder = ".";
    return {folder, std::filesystem::temp_directory_path(ec)};
  }

  // How far a pass over the decoder is: by the frames the header declares,
  // or by the bytes read of the input where it declares none. Empty when
  // nobody asked.
  std::function<void(std::uint64_t)> decoding_progress() {
    if (!progress_.wanted()) return {};
    const std::optional<std::uint64_t> declared = decoder_.decoder->frames();
    if (declared && *declared > 0)
      return [this, total = static_cast<double>(*declared)](std::uint64_t frames) {
        progress_.at(static_cast<double>(frames) / total);
      };
    if (input_bytes_ == 0) return {};
    return [this, handle = source_->handle(),
            total = static_cast<double>(input_bytes_)](std::uint64_t) {
      progress_.at(1 - static_cast<double>(file_io::remaining(handle)) / total);
    };
  }

  std::function<void(std::uint64_t)> replay_progress() { return progress_of(scratch_->count()); }
  std::function<void(std::uint64_t)> progress_of(std::uint64_t count) {
    if (!progress_.wanted() || count == 0) return {};
    return [this, total = static_cast<double>(count)](std::uint64_t samples) {
      progress_.at(static_cast<double>(samples) / total);
    };
  }

  std::optional<ConvertResult> finish_file() {
    if (writer_->kept() == 0) return failure(ConvertError::no_audio, text_no_audio + input_text_);
    if (writer_->kept() > max_board_samples) return too_long(output_, writer_->kept());
    if (const auto problem = writer_->finish()) return write_failed(output_, *problem);
    return std::nullopt;
  }

  // Samples that were no numbers (a 64-bit float beyond a float's range is
  // one once read) are not silence, and the line says how many there were.
  ConvertResult silent(double peak_db, std::uint64_t non_finite) const {
    std::string peak = std::isfinite(peak_db) ? text_silent_peak + decimal(peak_db, 1) + text_db
                       : non_finite > 0       ? std::string()
                                              : std::string(text_silent_nothing);
    if (non_finite > 0)
      peak +=
          (peak.empty() ? "" : "; ") + std::string(text_non_finite) + std::to_string(non_finite);
    return failure(ConvertError::silent, input_name_ + text_silent + peak + text_silent_end);
  }

  ConvertResult broke_off(const PassResult& pass) const {
    if (pass.end == PassEnd::stopped)
      return failure(ConvertError::interrupted, text_interrupted + utf8(output_) + text_unchanged);
    return failure(ConvertError::read_failed,
                   text_read_failed + input_text_ + bracketed(pass.reason), pass.reason);
  }

  const std::filesystem::path& input_;
  const std::filesystem::path& output_;
  const std::filesystem::path written_;
  const ConvertOptions& options_;
  const std::string input_text_;
  const std::string input_name_;
  std::optional<Input> source_;
  OpenedDecoder decoder_;
  std::optional<NewFile> target_;
  std::unique_ptr<Scratch> scratch_;
  std::optional<BoardWriter> writer_;
  std::optional<PassResult> first_pass_;
  std::uint64_t input_bytes_ = 0;
  Progress progress_;
  bool cut_short_ = false;
  float gain_ = 1.0f;
  float pre_gain_ = 1.0f;
  float makeup_ = 1.0f;
  float trim_ = 1.0f;
  std::uint64_t keep_from_ = 0;
  std::uint64_t keep_to_ = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace

std::vector<std::string> result_notes(const ConvertResult& result) {
  std::vector<std::string> notes;
  if (result.cut_short)
    notes.push_back(std::string(cut_short_note) + text_cut_short_at + decimal(result.seconds, 2) +
                    text_seconds);
  if (result.non_finite > 0) notes.push_back(text_non_finite + std::to_string(result.non_finite));
  return notes;
}

std::string content_ending(const std::filesystem::path& input) {
  std::string own = utf8(input.extension());
  const file_io::Opened opened = file_io::open_for_reading(input);
  if (opened.file == file_io::no_file) return own;
  const Input source(opened.file);
  std::array<std::uint8_t, 36> head{};
  const std::size_t n = file_io::read(source.handle(), head);
  const std::string_view ending = ending_of(std::span(head).first(n));
  return ending.empty() ? own : std::string(ending);
}

std::string figures_text(const ConvertResult& result) {
  std::string s = decimal(playing_seconds(result.blocks), 2) + text_seconds + ", " +
                  blocks_text(result.blocks) + "; " + level_text(result.level);
  if (!result.voice) s += text_gain + decimal(result.gain_db, 1, true) + text_db + ")";
  if (result.clipped > 0) s += text_clipped + std::to_string(result.clipped);
  for (const std::string& note : result_notes(result)) s += "; " + note;
  return s;
}

std::string_view preparation_mark(const ConvertResult& result) {
  return result.voice ? text_voice_mark : "";
}

bool is_convertible(const std::filesystem::path& input) {
  const file_io::Opened opened = file_io::open_for_reading(input);
  if (opened.file == file_io::no_file) return false;
  const Input source(opened.file);
  return open_decoder(source.handle(), utf8(input.filename())).decoder != nullptr;
}

std::optional<ConvertResult> unreadable_input(const std::filesystem::path& input) {
  // Its own input as the output: nothing is written before the input is read.
  Conversion c(input, input, {});
  return c.open_input();
}

bool refusal_convertible(const OpenResult& refused) {
  if (refused.status != OpenStatus::refused) return false;
  switch (refused.info.verdict) {
    case Verdict::not_wav:
    case Verdict::wrong_format:
    case Verdict::unsupported_code:
      return is_convertible(refused.path);
    case Verdict::ok:
    case Verdict::too_long:
      break;
  }
  return false;
}

ConvertResult convert_sound(const std::filesystem::path& input, const std::filesystem::path& output,
                            const ConvertOptions& options) {
  Conversion c(input, output, options);
  if (auto failed = c.open_input()) return std::move(*failed);
  if (auto failed = c.judge_header()) return std::move(*failed);
  if (auto failed = c.open_output()) return std::move(*failed);
  if (auto failed = c.plan()) return std::move(*failed);
  if (auto failed = c.write()) return std::move(*failed);
  return c.put_in_place();
}

}  // namespace zapis::sound
