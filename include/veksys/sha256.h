// The library's own SHA-256 and SHACAL-2, the block cipher built on its compression function.
// Both work on 32-bit words in the machine's byte order and never convert the caller's words.
#pragma once

#include <cstdint>

#include <veksys/export.h>

// Writes the SHA-256 digest of length bytes at data into digest[0..7] as the integers H0..H7
// (stored little-endian, each word's bytes read reversed against the standard digest bytes).
// A negative length or null data digests 0 bytes; a null digest does nothing. Thread-safe.
VEK_API void QELSysSHA_256(const char* data, int length, uint32_t* digest);
VEK_API void VEKIntSHA_256(const char* data, int length, uint32_t* digest);

// SHACAL-2 in CBC mode over blocks of 8 words with a 16-word key and an 8-word vector; no padding,
// whole blocks only. A count of 0 or less, or a null pointer, does nothing. input and output may be
// the same array. The key schedule is wiped before return. Thread-safe.
VEK_API void VEKCBC_SH2Enc(const uint32_t* input, uint32_t* output, int blocks, const uint32_t* iv,
                           const uint32_t* key);
VEK_API void VEKCBC_SH2Dec(const uint32_t* input, uint32_t* output, int blocks, const uint32_t* iv,
                           const uint32_t* key);
