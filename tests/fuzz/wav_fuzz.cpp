// libFuzzer target for the WAV walk: memory in, walk, read every block.
#include <array>
#include <cstddef>
#include <cstdint>

#include "sound/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zapis::sound::MemorySource src(std::span(data, size));
  const auto info = zapis::sound::inspect_wav(src);
  if (info.verdict == zapis::sound::Verdict::ok) {
    std::array<std::uint8_t, zapis::sound::block_size> block{};
    for (std::uint64_t i = 0; i < info.blocks; ++i)
      if (src.read(block) != block.size()) __builtin_trap();  // a block promised but not there
  }
  return 0;
}
