// Digests (MD5, SHA-1, SHA-256, SHA-512) in one call or incrementally, and a one-shot HMAC with
// SHA-1, computed by OpenSSL. Buffers handed out are the caller's, freed with free.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/wintypes.h>

// Algorithm indexes: 0 MD5 (16 bytes), 1 SHA-1 (20), 2 SHA-256 (32), 3 SHA-512 (64). MD5 and SHA-1
// serve the callers and stored sums that already use them; new uses want SHA-256 or SHA-512.

// Sets *handle to null, then starts a digest and stores its handle there: S_OK; E_FAIL for an
// index outside 0..3, a null handle address or when OpenSSL cannot start. One thread at a time
// uses a handle.
VEK_API HRESULT QELSysHash_Init(int algorithm, void** handle);

// Feeds length bytes. E_FAIL for a null handle; a failed update (null data with a length above 0
// included) frees the handle and sets it to null.
VEK_API HRESULT QELSysHash_Update(void** handle, const void* data, uint32_t length);

// Finishes: always frees the handle and sets it to null; on S_OK *digest is a new 64-byte buffer
// holding *length (16, 20, 32 or 64) digest bytes. -1 (0xFFFFFFFF) for a null handle; E_FAIL, with
// *digest null and nothing handed out, when the digest cannot be finished or an output is null.
VEK_API HRESULT QELSysHash_Final(void** handle, unsigned char** digest, uint32_t* length);

// Init, Update and Final on a handle of its own: the first failure, else S_OK. Thread-safe.
VEK_API HRESULT QELSysHash_Digest(int algorithm, const void* data, uint32_t length, unsigned char** digest,
                                  uint32_t* digestLength);

// HMAC-SHA-1 of dataLength bytes under the key: digest becomes a new 64-byte buffer at once (the
// caller's in every case, null only when it cannot be had), then receives the 20-byte MAC and
// digestLength 20. 0 on success; -1 on failure (digestLength 0): a key above INT_MAX bytes, a null
// key or data with a length above 0, or OpenSSL's refusal. Thread-safe.
VEK_API int QELSysHmac(const char* key, uint64_t keyLength, const void* data, uint64_t dataLength,
                       unsigned char*& digest, uint32_t& digestLength);
