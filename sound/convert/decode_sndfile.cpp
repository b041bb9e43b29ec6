// libsndfile behind the decoder interface, reading through our own file
// handle: sf_open takes a path in the ANSI code page on Windows, which cannot
// spell every folder name, and our handle also keeps writers out while the
// conversion reads the file twice.
#include <sndfile.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "sound/convert/decode.h"

namespace zapis::sound {
namespace {

// libsndfile seeks back and forth in the header and wants a position and a
// length; file_io has absolute seeks only, so both are kept here.
struct VirtualFile {
  file_io::Handle file;
  sf_count_t size;
  sf_count_t position = 0;
};

VirtualFile& of(void* user) {
  return *static_cast<VirtualFile*>(user);
}

sf_count_t vio_length(void* user) {
  return of(user).size;
}

sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
  VirtualFile& f = of(user);
  const sf_count_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.size : 0;
  const sf_count_t to = base + offset;
  if (to < 0 || !file_io::seek(f.file, static_cast<std::uint64_t>(to))) return -1;
  f.position = to;
  return to;
}

sf_count_t vio_read(void* out, sf_count_t count, void* user) {
  VirtualFile& f = of(user);
  if (count <= 0) return 0;
  const std::size_t n = file_io::read(
      f.file, std::span(static_cast<std::uint8_t*>(out), static_cast<std::size_t>(count)));
  f.position += static_cast<sf_count_t>(n);
  return static_cast<sf_count_t>(n);
}

sf_count_t vio_write(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t vio_tell(void* user) {
  return of(user).position;
}

SF_VIRTUAL_IO virtual_io{vio_length, vio_seek, vio_read, vio_write, vio_tell};

class SndfileDecoder final : public Decoder {
 public:
  // The file state must stay where libsndfile was given it, so it is made
  // first and the handle opened on it after.
  explicit SndfileDecoder(file_io::Handle file)
      : file_{file, static_cast<sf_count_t>(file_io::remaining(file))} {
    sndfile_ = sf_open_virtual(&virtual_io, SFM_READ, &info_, &file_);
  }
  ~SndfileDecoder() override {
    if (sndfile_) sf_close(sndfile_);
  }
  SndfileDecoder(const SndfileDecoder&) = delete;
  SndfileDecoder& operator=(const SndfileDecoder&) = delete;

  bool opened() const { return sndfile_ != nullptr; }
  int channels() const override { return info_.channels; }
  int sample_rate() const override { return info_.samplerate; }
  std::optional<std::uint64_t> frames() const override {
    // libsndfile says SF_COUNT_MAX where the length is not known.
    if (info_.frames < 0 || info_.frames == SF_COUNT_MAX) return std::nullopt;
    return static_cast<std::uint64_t>(info_.frames);
  }

  std::size_t read(std::span<float> out) override {
    const auto frames = static_cast<sf_count_t>(out.size() / static_cast<std::size_t>(channels()));
    const sf_count_t got = sf_readf_float(sndfile_, out.data(), frames);
    if (got <= 0 && sf_error(sndfile_) != SF_ERR_NO_ERROR) failure_ = sf_strerror(sndfile_);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

  std::string failure() const override { return failure_; }

 private:
  VirtualFile file_;
  SF_INFO info_{};
  SNDFILE* sndfile_ = nullptr;
  std::string failure_;
};

}  // namespace

OpenedDecoder open_sndfile_decoder(file_io::Handle file) {
  auto decoder = std::make_unique<SndfileDecoder>(file);
  if (!decoder->opened()) return {nullptr, sf_strerror(nullptr)};
  if (decoder->channels() < 1 || decoder->sample_rate() < 1)
    return {nullptr, "no channels or no sample rate"};
  return {std::move(decoder), {}};
}

}  // namespace zapis::sound
