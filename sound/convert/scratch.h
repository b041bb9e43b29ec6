// Where the first pass of a conversion keeps its samples for the second, so
// that a sound is decoded and resampled once: a file on disk, read back in
// chunks, so memory stays flat whatever the sound's length.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "sound/convert/resample.h"
#include "sound/file_io.h"

namespace zapis::sound {

class Scratch final : public SampleSink {
 public:
  // Makes the file in the first of `folders` that takes a new file
  // (file_io::create_scratch: 0600, no name, never left behind). It keeps
  // at most `limit` samples: a longer pass lets it go. The file is gone
  // when the Scratch is destroyed, whatever happened.
  Scratch(const std::vector<std::filesystem::path>& folders, std::uint64_t limit);
  ~Scratch() override;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Keeps `samples`; on a failed write (a full disk) or past the limit the
  // file is let go, and kept() turns false.
  void take(std::span<const float> samples) override;

  // Whether every sample taken so far is in the file.
  bool kept() const { return created_.file != file_io::no_file; }

  // The samples taken so far.
  std::uint64_t count() const { return count_; }

  // Hands `sink` every sample kept, in order. `stop_requested` (may be
  // empty) is asked before each chunk, and `samples_read` (may be empty)
  // told after each one how many of count() have gone to the sink. failed
  // when the file gave back fewer than went in; the sink then has only part
  // of them.
  PassEnd replay(SampleSink& sink, const std::function<bool()>& stop_requested,
                 const std::function<void(std::uint64_t)>& samples_read = {});

 private:
  void let_go();

  file_io::Created created_;
  std::uint64_t limit_;
  std::uint64_t count_ = 0;
};

}  // namespace zapis::sound
