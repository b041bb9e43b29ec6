// The sound output on Windows: waveOut from winmm, a system DLL, so the
// programs stay single files. Under Wine it reaches PulseAudio through
// Wine's own driver. Runs on the player's thread.
#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "audio/output.h"
#include "audio/player.h"

namespace zapis::audio {
namespace {

constexpr const char* text_no_device = "нет устройства вывода звука";
constexpr const char* text_refused = "устройство вывода не приняло звук";

// Five buffers of 20 ms: about 100 ms queued, as on Linux, so a stop drops
// at most that and the position is that close to what is heard.
constexpr std::size_t buffer_count = 5;
constexpr std::size_t buffer_samples = sample_rate / 50;
// How often a wait looks again at the buffers and at a stop.
constexpr DWORD poll_ms = 5;

std::string reason_for(MMRESULT result) {
  const bool none = result == MMSYSERR_BADDEVICEID || result == MMSYSERR_NODRIVER ||
                    result == WAVERR_BADFORMAT || result == MMSYSERR_NOTENABLED;
  return std::string(text_no_output) + (none ? text_no_device : text_refused) + " (код " +
         std::to_string(result) + ")";
}

class WaveOutput final : public Output {
 public:
  WaveOutput(HWAVEOUT device, HANDLE done) : device_(device), done_(done) {
    for (std::size_t i = 0; i < buffer_count; ++i) {
      data_[i].resize(buffer_samples);
      WAVEHDR& h = headers_[i];
      h.lpData = reinterpret_cast<LPSTR>(data_[i].data());
      h.dwBufferLength = 0;
      // Marked done, so the first writes find every buffer free.
      h.dwFlags = WHDR_DONE;
    }
  }

  ~WaveOutput() override {
    waveOutReset(device_);
    for (WAVEHDR& h : headers_)
      if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(device_, &h, sizeof h);
    waveOutClose(device_);
    CloseHandle(done_);
  }
  WaveOutput(const WaveOutput&) = delete;
  WaveOutput& operator=(const WaveOutput&) = delete;

  bool write(std::span<const std::uint8_t> samples) override {
    while (!samples.empty()) {
      WAVEHDR* free_one = nullptr;
      // The event is set as each buffer comes back; the poll covers a
      // driver that sets it once for several.
      while ((free_one = free_header()) == nullptr) WaitForSingleObject(done_, poll_ms);
      const std::size_t n = std::min(samples.size(), buffer_samples);
      if (free_one->dwFlags & WHDR_PREPARED)
        waveOutUnprepareHeader(device_, free_one, sizeof *free_one);
      const auto index = static_cast<std::size_t>(free_one - headers_.data());
      std::copy_n(samples.begin(), n, data_[index].begin());
      free_one->dwBufferLength = static_cast<DWORD>(n);
      free_one->dwFlags = 0;
      if (waveOutPrepareHeader(device_, free_one, sizeof *free_one) != MMSYSERR_NOERROR)
        return false;
      if (waveOutWrite(device_, free_one, sizeof *free_one) != MMSYSERR_NOERROR) return false;
      written_ += n;
      samples = samples.subspan(n);
    }
    return true;
  }

  std::uint64_t heard() override {
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(device_, &time, sizeof time) != MMSYSERR_NOERROR ||
        time.wType != TIME_SAMPLES)
      return 0;
    // The count is 32 bits wide: past 2^32 samples (37 hours) it wraps, far
    // beyond the longest sound the board takes.
    return std::min<std::uint64_t>(time.u.sample, written_);
  }

  void drain(const std::atomic<bool>& stop) override {
    while (!stop && !all_done()) WaitForSingleObject(done_, poll_ms);
  }

  void discard() override { waveOutReset(device_); }

 private:
  WAVEHDR* free_header() {
    for (WAVEHDR& h : headers_)
      if (h.dwFlags & WHDR_DONE) return &h;
    return nullptr;
  }

  bool all_done() const {
    for (const WAVEHDR& h : headers_)
      if (!(h.dwFlags & WHDR_DONE)) return false;
    return true;
  }

  HWAVEOUT device_;
  HANDLE done_;
  std::array<WAVEHDR, buffer_count> headers_{};
  std::array<std::vector<std::uint8_t>, buffer_count> data_;
  std::uint64_t written_ = 0;
};

}  // namespace

Opened open_output() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = sample_rate;
  format.wBitsPerSample = 8;
  format.nBlockAlign = 1;
  format.nAvgBytesPerSec = sample_rate;
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HWAVEOUT device = nullptr;
  const MMRESULT result = waveOutOpen(&device, WAVE_MAPPER, &format,
                                      reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT);
  if (result != MMSYSERR_NOERROR) {
    CloseHandle(done);
    return {nullptr, reason_for(result)};
  }
  return {std::make_unique<WaveOutput>(device, done), {}};
}

}  // namespace zapis::audio
