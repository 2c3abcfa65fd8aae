// The cipher table of the Base64 cipher functions and the library context of the legacy ciphers.
#include "codecs/crypto/openssl_ciphers.h"

#include <atomic>

#include <openssl/err.h>
#include <openssl/provider.h>

#include "codecs/crypto/openssl_fetch.h"

namespace vek::crypto {

namespace {

constexpr CipherChoice kChoices[] = {
    {16, 16, true},  // AES-128-CBC
    {32, 16, true},  // AES-256-CBC
    {32, 1, false},  // RC4, keyed by the first 16 bytes
    {32, 8, true},   // Blowfish-CBC, keyed by the first 16 bytes
};

// Created once and kept for the life of the process: the fetched ciphers refer to it.
OSSL_LIB_CTX* LegacyContext() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c) OSSL_PROVIDER_load(c, "legacy");
    return c;
  }();
  return context;
}

// A legacy cipher, fetched until a fetch succeeds; a failed fetch queues OpenSSL's own code, which
// the caller answers.
const EVP_CIPHER* LegacyCipher(std::atomic<EVP_CIPHER*>& slot, const char* name) {
  OSSL_LIB_CTX* context = LegacyContext();
  if (!context) return nullptr;
  return FetchOnce(slot, [&] { return EVP_CIPHER_fetch(context, name, nullptr); }, EVP_CIPHER_free);
}

}  // namespace

const CipherChoice* CipherChoiceOf(int algorithm) {
  return algorithm >= 0 && algorithm < 4 ? &kChoices[algorithm] : nullptr;
}

const EVP_CIPHER* CipherOf(int algorithm) {
  static std::atomic<EVP_CIPHER*> rc4{nullptr}, blowfish{nullptr};
  switch (algorithm) {
    case 0:
      return EVP_aes_128_cbc();
    case 1:
      return EVP_aes_256_cbc();
    case 2:
      return LegacyCipher(rc4, "RC4");
    case 3:
      return LegacyCipher(blowfish, "BF-CBC");
    default:
      return nullptr;
  }
}

int TakeQueuedError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  return code ? static_cast<int>(code) : -1;
}

}  // namespace vek::crypto
