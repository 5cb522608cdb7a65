// Random bytes and HMAC-SHA-256 from Windows' cryptography API (CNG).
#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform.h"

namespace orvanta::platform {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 && !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                                   static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("the system's random source cannot be read");
  return out;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    throw std::runtime_error("HMAC-SHA-256 is not available");
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32];
  const bool ok =
      BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0,
                                      reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                                      static_cast<ULONG>(key.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                                    static_cast<ULONG>(message.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) throw std::runtime_error("HMAC-SHA-256 failed");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

}  // namespace orvanta::platform
