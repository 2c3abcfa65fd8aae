// The EVP digests of the library, each fetched once for the process.
#pragma once

#include <openssl/types.h>

namespace vek::crypto {

enum class DigestKind { Md5 = 0, Sha1 = 1, Sha256 = 2, Sha512 = 3 };

// The kept digest, or null when OpenSSL cannot provide it (its error queued; tried again next time).
const EVP_MD* FetchedDigest(DigestKind kind);

}  // namespace vek::crypto
