// Playing samples through the system's sound output: 8-bit unsigned mono at
// 32000 Hz, the board's own format, so a sound is heard exactly as the board
// will play it. player.cpp keeps one playback per process (module state, as
// the serial channel keeps its port); output_linux.cpp (PulseAudio) and
// output_win32.cpp (waveOut) give it the output. Knows nothing of files or
// the board: it plays what it is given.
//
// Every call returns at once: the output is opened, written and drained on
// a thread of the player's own, so a window that plays never stops
// answering, and a sound server that does not answer is given up after
// open_bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zapis::audio {

inline constexpr unsigned sample_rate = 32000;

// How long the sound output may take to open (a sound server that takes the
// connection and never answers) before the playback is given up: long enough
// for a busy desktop's server, short enough that the operator is told.
inline constexpr std::chrono::milliseconds open_bound{3000};

enum class State {
  idle,      // nothing was played yet
  opening,   // the output is being opened
  playing,   // the samples are going out
  finished,  // every sample has been heard
  stopped,   // stop() ended it; nothing more is heard
  failed,    // no sound output, or it broke off: `reason` says why
};

struct Progress {
  State state = State::idle;
  std::uint64_t heard = 0;  // samples heard so far (as the output reports them)
  std::uint64_t total = 0;  // samples given to play
  // For failed, one line for the operator in Russian: "Нет вывода звука:
  // звуковой сервер не найден (Connection refused)".
  std::string reason;
};

// Starts playing `samples`, stopping first whatever plays (as stop() does).
// Returns at once; progress() says how it goes. An output that has not opened
// within `bound` makes the playback failed. No samples: finished at once.
void play(std::vector<std::uint8_t> samples, std::chrono::milliseconds bound = open_bound);

// Ends the playback: the output drops what it holds, so nothing more is heard
// once this returns (it waits at most a few tens of milliseconds for the
// output to do so). Nothing when nothing plays.
void stop();

// Where the playback stands now. A playback still opening past its bound
// turns failed here.
Progress progress();

// True while a playback is opening or playing.
bool playing();

}  // namespace zapis::audio
