/*
 * Computes MD5 through the Windows CryptoAPI: the constructor opens a provider and an MD5 hash,
 * update() feeds bytes into that hash, and hex() reads the value of a duplicate as hex.
 */
#include <windows.h>
// wincrypt.h after windows.h.
#include <wincrypt.h>

#include <stdexcept>

#include "cli/upload/digest.h"

namespace zapis::cli {

// The provider and the running hash; hex() finishes a duplicate, so the
// hash goes on.
struct Md5::State {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  // A handle left at zero was never acquired; the hash is destroyed before the provider that made
  // it.
  ~State() {
    if (hash) CryptDestroyHash(hash);
    if (provider) CryptReleaseContext(provider, 0);
  }
};

Md5::Md5() : state_(std::make_unique<State>()) {
  if (!CryptAcquireContextW(&state_->provider, nullptr, nullptr, PROV_RSA_FULL,
                            CRYPT_VERIFYCONTEXT) ||
      !CryptCreateHash(state_->provider, CALG_MD5, 0, 0, &state_->hash))
    throw std::runtime_error("MD5 is not available: error " + std::to_string(GetLastError()));
}
Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

void Md5::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty())
    CryptHashData(state_->hash, bytes.data(), static_cast<DWORD>(bytes.size()), 0);
}

std::string Md5::hex() const {
  HCRYPTHASH copy = 0;
  // If either CryptoAPI call fails, the result is an empty string rather than a digest.
  if (!CryptDuplicateHash(state_->hash, nullptr, 0, &copy)) return {};
  BYTE digest[16] = {};
  DWORD size = sizeof digest;
  const BOOL got = CryptGetHashParam(copy, HP_HASHVAL, digest, &size, 0);
  CryptDestroyHash(copy);
  if (!got) return {};
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  // High nibble first: byte 0x3c becomes "3c", so the 16 bytes make 32 digits.
  for (const BYTE b : digest) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace zapis::cli
