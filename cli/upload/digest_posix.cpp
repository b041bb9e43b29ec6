#include <md5.h>

#include "cli/upload/digest.h"

namespace zapis::cli {

struct Md5::State {
  MD5_CTX context;
};

Md5::Md5() : state_(std::make_unique<State>()) {
  MD5Init(&state_->context);
}
Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

void Md5::update(std::span<const std::uint8_t> bytes) {
  MD5Update(&state_->context, bytes.data(), bytes.size());
}

std::string Md5::hex() const {
  // MD5End finishes the context it is given; a copy keeps ours going.
  MD5_CTX copy = state_->context;
  char text[MD5_DIGEST_STRING_LENGTH];
  return MD5End(&copy, text);
}

}  // namespace zapis::cli
