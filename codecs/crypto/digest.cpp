// The digest interface over OpenSSL's EVP digests, each fetched once for the process, and the
// one-shot HMAC-SHA-1.
#include <veksys/digest.h>

#include <atomic>
#include <climits>
#include <cstdlib>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "codecs/crypto/fetched_digest.h"
#include "codecs/crypto/openssl_fetch.h"

namespace {

constexpr HRESULT kNoHandle = -1;
constexpr size_t kDigestBufferSize = 64;  // the largest digest, SHA-512

EVP_MD_CTX* ContextOf(void** handle) { return handle ? static_cast<EVP_MD_CTX*>(*handle) : nullptr; }

void Release(void** handle) {
  EVP_MD_CTX_free(ContextOf(handle));
  *handle = nullptr;
}

const EVP_MD* DigestOf(int algorithm) {
  if (algorithm < 0 || algorithm > 3) return nullptr;
  return vek::crypto::FetchedDigest(static_cast<vek::crypto::DigestKind>(algorithm));
}

}  // namespace

namespace vek::crypto {

// An explicit fetch, kept: the EVP_sha256() style would look the provider up again at every
// initialisation.
const EVP_MD* FetchedDigest(DigestKind kind) {
  static constexpr const char* kNames[] = {"MD5", "SHA1", "SHA256", "SHA512"};
  static std::atomic<EVP_MD*> slots[4];
  const int k = static_cast<int>(kind);
  return FetchOnce(slots[k], [k] { return EVP_MD_fetch(nullptr, kNames[k], nullptr); }, EVP_MD_free);
}

}  // namespace vek::crypto

HRESULT QELSysHash_Init(int algorithm, void** handle) {
  if (!handle) return E_FAIL;
  *handle = nullptr;
  const EVP_MD* md = DigestOf(algorithm);
  if (!md) return E_FAIL;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) return E_FAIL;
  if (EVP_DigestInit_ex(context, md, nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return E_FAIL;
  }
  *handle = context;
  return S_OK;
}

HRESULT QELSysHash_Update(void** handle, const void* data, uint32_t length) {
  EVP_MD_CTX* context = ContextOf(handle);
  if (!context) return E_FAIL;
  if ((!data && length) || EVP_DigestUpdate(context, data, length) != 1) {
    Release(handle);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT QELSysHash_Final(void** handle, unsigned char** digest, uint32_t* length) {
  EVP_MD_CTX* context = ContextOf(handle);
  if (!context) return kNoHandle;
  if (digest) *digest = nullptr;
  auto* buffer = static_cast<unsigned char*>(std::malloc(kDigestBufferSize));
  unsigned int produced = 0;
  const bool done = buffer && digest && length && EVP_DigestFinal_ex(context, buffer, &produced) == 1;
  Release(handle);
  if (!done) {
    std::free(buffer);
    return E_FAIL;
  }
  *digest = buffer;
  *length = produced;
  return S_OK;
}

HRESULT QELSysHash_Digest(int algorithm, const void* data, uint32_t length, unsigned char** digest,
                          uint32_t* digestLength) {
  if (digest) *digest = nullptr;  // no buffer is handed out on any failure
  void* handle = nullptr;
  HRESULT hr = QELSysHash_Init(algorithm, &handle);
  if (SUCCEEDED(hr)) hr = QELSysHash_Update(&handle, data, length);
  if (FAILED(hr)) return hr;
  return QELSysHash_Final(&handle, digest, digestLength);
}

int QELSysHmac(const char* key, uint64_t keyLength, const void* data, uint64_t dataLength, unsigned char*& digest,
               uint32_t& digestLength) {
  digestLength = 0;
  digest = static_cast<unsigned char*>(std::calloc(1, kDigestBufferSize));
  // HMAC takes the key length as an int and the data length whole: a narrowed length would give
  // the MAC of other bytes as a success.
  if (!digest || keyLength > INT_MAX || dataLength > SIZE_MAX || (!key && keyLength) || (!data && dataLength))
    return -1;
  static const unsigned char kNothing = 0;
  const EVP_MD* sha1 = DigestOf(1);
  unsigned int produced = 0;
  if (!sha1 || !HMAC(sha1, key ? static_cast<const void*>(key) : &kNothing, static_cast<int>(keyLength),
                     data ? static_cast<const unsigned char*>(data) : &kNothing, static_cast<size_t>(dataLength),
                     digest, &produced))
    return -1;
  digestLength = produced;
  return 0;
}
