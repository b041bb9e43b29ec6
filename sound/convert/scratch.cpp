#include "sound/convert/scratch.h"

#include <algorithm>

namespace zapis::sound {
namespace {

// Samples read back at once.
constexpr std::size_t chunk_samples = 16384;

}  // namespace

// The samples go in as 32-bit floats, as the pass made them. 16 bits would
// halve the file but not serve every sound: normalising a quiet one lifts it
// by up to 60 dB, and 16-bit rounding lifted so far lies above the 8-bit
// step. 4 bytes a sample at 32000 Hz is 128 KB a second, at most 128 MiB for
// the longest sound the board takes.
Scratch::Scratch(const std::vector<std::filesystem::path>& folders, std::uint64_t limit)
    : limit_(limit) {
  for (const std::filesystem::path& folder : folders) {
    if (folder.empty()) continue;
    created_ = file_io::create_scratch(folder);
    if (created_.file != file_io::no_file) return;
  }
}

Scratch::~Scratch() {
  let_go();
}

void Scratch::take(std::span<const float> samples) {
  if (!kept()) return;
  count_ += samples.size();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(samples.data()),
                                            samples.size_bytes());
  if (count_ > limit_ || file_io::write(created_.file, bytes) != 0) let_go();
}

PassEnd Scratch::replay(SampleSink& sink, const std::function<bool()>& stop_requested,
                        const std::function<void(std::uint64_t)>& samples_read) {
  if (!kept() || !file_io::seek(created_.file, 0)) return PassEnd::failed;
  std::vector<float> chunk(chunk_samples);
  const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(chunk.data()),
                                      chunk.size() * sizeof(float));
  for (std::uint64_t read = 0; read < count_;) {
    if (stop_requested && stop_requested()) return PassEnd::stopped;
    const std::size_t n = file_io::read(created_.file, bytes) / sizeof(float);
    if (n == 0) return PassEnd::failed;
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, count_ - read));
    sink.take(std::span<const float>(chunk.data(), take));
    read += take;
    if (samples_read) samples_read(read);
  }
  return PassEnd::done;
}

void Scratch::let_go() {
  if (created_.file == file_io::no_file) return;
  file_io::close(created_.file);
  if (!created_.path.empty()) file_io::remove(created_.path);
  created_.file = file_io::no_file;
}

}  // namespace zapis::sound
