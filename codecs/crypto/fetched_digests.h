// The OpenSSL digests of the library, each fetched once for the process.
#pragma once

#include <openssl/evp.h>

namespace vek::crypto {

// The digest of an algorithm index (0 MD5, 1 SHA-1, 2 SHA-256, 3 SHA-512), fetched on first use
// and kept; null for another index or when the fetch fails (tried again next time). Thread-safe.
const EVP_MD* FetchedDigest(int algorithm);

inline constexpr int kDigestMd5 = 0;

}  // namespace vek::crypto
