// play: a sound heard as the board will play it, with how far it has got on
// the terminal; Ctrl-C stops it at once.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "audio/player.h"
#include "base/numbers.h"
#include "base/utf8_path.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/progress.h"
#include "protocol/listen.h"

namespace zapis::cli {
namespace {

constexpr const char* text_listening = "Прослушивание ";
constexpr const char* text_as_converted = " (как после преобразования)";
constexpr const char* text_seconds = " с";
constexpr const char* text_stopped = "Прослушивание прервано";

// How often the line is redrawn and Ctrl-C looked for: quick enough that a
// stop is at once to the ear.
constexpr std::chrono::milliseconds poll_interval{20};

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A file named on the command line is converted, where it must be, as the
// sound of the slot its name says (SIREN.* the siren), and as a message
// otherwise.
protocol::SoundSlot slot_of_file(const std::filesystem::path& file) {
  const std::string stem = lower(utf8(file.stem()));
  if (stem == "siren") return protocol::SoundSlot::siren;
  if (stem == "ppk2") return protocol::SoundSlot::ppk2;
  return protocol::SoundSlot::ppk1;
}

// The line of the sound being heard, drawn over itself on a terminal.
class PlayLine {
 public:
  explicit PlayLine(Streams& s) : s_(s) {}
  ~PlayLine() { clear(); }
  PlayLine(const PlayLine&) = delete;
  PlayLine& operator=(const PlayLine&) = delete;

  void draw(std::uint64_t heard, std::uint64_t total) {
    if (!s_.err_is_terminal) return;
    const int columns = s_.columns ? s_.columns() : 0;
    const std::string text = play_progress_text(heard, total, audio::sample_rate, columns);
    std::string line = "\r" + text;
    if (shown_ > text.size()) line += std::string(shown_ - text.size(), ' ') + "\r" + text;
    s_.err << line << std::flush;
    shown_ = text.size();
  }

  // Leaves the last drawing on its line and moves on.
  void end() {
    if (shown_ == 0) return;
    s_.err << '\n' << std::flush;
    shown_ = 0;
  }

  void clear() {
    if (shown_ == 0) return;
    s_.err << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
    shown_ = 0;
  }

 private:
  Streams& s_;
  std::size_t shown_ = 0;
};

}  // namespace

int run_play(Streams& s, const Request& r) {
  const std::string which = lower(r.input);
  protocol::SamplesToPlay sound;
  std::string name;
  const protocol::ListenHooks hooks{[] { return interrupted(); }, {}};
  if (which == "ppk1" || which == "ppk2" || which == "siren") {
    const auto slot = which == "ppk1"   ? protocol::SoundSlot::ppk1
                      : which == "ppk2" ? protocol::SoundSlot::ppk2
                                        : protocol::SoundSlot::siren;
    const std::filesystem::path dir = dir_of(r);
    if (!folder_there(s, dir)) return exit_failed;
    name = std::string(protocol::names_of(slot).display_name);
    sound = protocol::slot_samples_to_play(slot, dir, hooks);
  } else {
    const std::filesystem::path file = utf8_path(r.input);
    name = utf8(file.filename());
    sound = protocol::samples_to_play(file, slot_of_file(file), hooks);
  }
  if (interrupted()) {
    s.err << text_stopped << '\n' << std::flush;
    return exit_interrupted;
  }
  if (sound.samples.empty()) {
    s.err << sound.line << '\n' << std::flush;
    return exit_failed;
  }
  const double seconds = static_cast<double>(sound.samples.size()) / audio::sample_rate;
  s.out << text_listening << name << (sound.converted ? text_as_converted : "") << ": "
        << decimal(seconds, 2) << text_seconds << '\n'
        << std::flush;

  audio::play(std::move(sound.samples));
  PlayLine line(s);
  for (;;) {
    if (interrupted()) {
      audio::stop();
      line.clear();
      s.err << text_stopped << '\n' << std::flush;
      return exit_interrupted;
    }
    const audio::Progress p = audio::progress();
    switch (p.state) {
      case audio::State::failed:
        line.clear();
        s.err << p.reason << '\n' << std::flush;
        return exit_failed;
      case audio::State::finished:
      case audio::State::stopped:
        line.draw(p.total, p.total);
        line.end();
        return p.state == audio::State::finished ? exit_ok : exit_interrupted;
      case audio::State::idle:
      case audio::State::opening:
        break;
      case audio::State::playing:
        line.draw(p.heard, p.total);
        break;
    }
    std::this_thread::sleep_for(poll_interval);
  }
}

}  // namespace zapis::cli
