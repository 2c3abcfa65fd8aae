// The four ciphers of the Base64 cipher functions and where OpenSSL finds them.
#pragma once

#include <cstdint>

#include <openssl/evp.h>

namespace vek::crypto {

struct CipherChoice {
  uint32_t keyLength;  // key bytes the caller must pass
  int blockSize;       // bytes of room the output buffers keep beyond the input
  bool readsVector;
};

// The choice for an algorithm index 0..3, or null outside it.
const CipherChoice* CipherChoiceOf(int algorithm);

// The cipher of an index 0..3. AES comes from the host's default library context; RC4 and
// Blowfish from a context of our own holding OpenSSL's legacy provider, so the host's default
// context never gains the legacy ciphers. Null, with OpenSSL's error queued, when unavailable.
const EVP_CIPHER* CipherOf(int algorithm);

// The first code of this thread's OpenSSL error queue, narrowed to an int, or -1 when it is empty;
// the queue is left empty.
int TakeQueuedError();

}  // namespace vek::crypto
