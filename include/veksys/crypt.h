// QELSysCrypt and QELSysDecrypt: symmetric ciphers over Base64 text, for texts exchanged with peers.
#pragma once

#include <cstdint>

#include <veksys/export.h>

// Algorithm indexes and the key bytes each requires. RC4 and Blowfish take 32 key bytes and key
// the cipher with the first 16 only (texts stored that way stay readable). RC4, Blowfish and CBC
// without a MAC are kept for the texts peers exchange; new data wants an authenticated cipher.
//   0 AES-128-CBC  key 16, vector 16    2 RC4         key 32, no vector
//   1 AES-256-CBC  key 32, vector 16    3 Blowfish-CBC key 32, vector 8
// The vector length argument is not read; the vector must hold the bytes above.

// Enciphers length bytes at data (padding non-zero: PKCS#7) and hands out the cipher text in
// Base64 without line breaks: text is a new NUL-terminated buffer (freed with free) and textLength
// its length without the NUL. Returns 0; -1 for a refused call (index, key length, a null key,
// vector or data, a text too long, a failure OpenSSL did not name); else the first code of
// OpenSSL's error queue. text and textLength change only on success. Thread-safe.
VEK_API int QELSysCrypt(int algorithm, const unsigned char* key, uint32_t keyLength, const unsigned char* iv,
                        uint32_t ivLength, const unsigned char* data, uint32_t length, unsigned char*& text,
                        uint32_t& textLength, int padding);

// Decodes length bytes of Base64 text at data and deciphers them: text is a new zero-filled buffer
// (freed with free) holding textLength plain bytes and at least one zero after them. Results as for
// QELSysCrypt; text is null and textLength 0 on every failure. The caller's text is never changed.
// Thread-safe.
VEK_API int QELSysDecrypt(int algorithm, const unsigned char* key, uint32_t keyLength, const unsigned char* iv,
                          uint32_t ivLength, const unsigned char* data, uint32_t length, unsigned char*& text,
                          uint32_t& textLength, int padding);
