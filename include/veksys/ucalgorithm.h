// UTF-8/16/32 conversions over raw buffers and the text hashes of the string library.
// Nothing here allocates memory or keeps state; every function is thread-safe.
#pragma once

#include <cstddef>

#include "veksys/export.h"

class QELSysCodePage;

namespace QELSysUCAlgorithm {

// Trusting conversions: the caller gives enough room (1 unit or code point per UTF-8 byte, 3 bytes or
// 1 code point per UTF-16 unit, 2 units or 4 bytes per code point). Each returns the end of what it wrote
// and writes no terminator; nothing is read outside [begin, end). Every UTF-8 decoding here takes well-formed
// text exactly and turns each maximal ill-formed subpart (Unicode chapter 3) into one U+FFFD, never taking a
// byte that cannot continue the sequence. A high surrogate pairs only with a following low surrogate;
// otherwise it stands alone.
namespace unchecked {

VEK_API unsigned short* utf8to16(const char* begin, const char* end, unsigned short* out);
VEK_API char16_t* utf8to16(const char* begin, const char* end, char16_t* out);
VEK_API unsigned int* utf8to32(const char* begin, const char* end, unsigned int* out);
VEK_API char* utf16to8(const unsigned short* begin, const unsigned short* end, char* out);
VEK_API char* utf16to8(const char16_t* begin, const char16_t* end, char* out);
VEK_API unsigned int* utf16to32(const unsigned short* begin, const unsigned short* end, unsigned int* out);
VEK_API unsigned int* utf16to32(const char16_t* begin, const char16_t* end, unsigned int* out);
VEK_API unsigned short* utf32to16(const unsigned int* begin, const unsigned int* end, unsigned short* out);
VEK_API char16_t* utf32to16(const unsigned int* begin, const unsigned int* end, char16_t* out);
VEK_API char* utf32to8(const unsigned int* begin, const unsigned int* end, char* out);

}  // namespace unchecked

// Converts count UTF-16 units into out (capacity bytes) and returns the bytes written; a character that
// does not fit whole is left unconsumed. With a null out nothing is written and the bytes the whole source
// needs are returned. source and count advance past what was consumed; source becomes null when count
// reaches 0. 0xFFFFFFFF when source is null or count is negative.
VEK_API unsigned int ConvertUTF16ToUTF8(const unsigned short*& source, int& count, char* out, unsigned int capacity);

// The same from count UTF-8 bytes into at most capacity units; returns the units written (or needed for a
// null out). Ill-formed input decodes as in the trusting conversions (a U+FFFD per maximal subpart).
VEK_API unsigned int ConvertUTF8ToUTF16(const char*& source, int& count, unsigned short* out, unsigned int capacity);

// 64-bit forms of the two above: count and capacity are taken as 32-bit values, the remaining count and the
// result come back sign-extended (error (size_t)-1). A count of (size_t)-1 means up to the terminating NUL.
VEK_API size_t ConvertUCS2ToUTF8(const unsigned short*& source, size_t& count, char* out, size_t capacity);
VEK_API size_t ConvertUTF8ToUCS2(const char*& source, size_t& count, unsigned short* out, size_t capacity);

// Reference-converter decoding limited to UCS-2 (characters above U+FFFF become '?'). out holds n units;
// n = (size_t)-1 means up to the terminating NUL; a null source converts nothing. Returns 0; -1 for a null out;
// -2 when the source ends inside a sequence; -3 when the output is full. *outCount (when not null) gets the
// units written, except on -1.
VEK_API int ConvertUTF8ToUCS2Legacy(const char* source, size_t n, unsigned short* out, int* outCount);

// Byte length (1 to 4) of the first character of p when it is fully valid UTF-8 within n bytes; 0 when the
// first byte is NUL; -1 for a null p, n = 0 or an invalid character. n = (size_t)-1: up to the NUL.
VEK_API int CharUTF8Len(const char* p, size_t n);

// 0 when the n bytes from p are fully valid UTF-8 (also for n = 0), -1 otherwise (also for a null p with
// n > 0). n = (size_t)-1: up to the NUL. p is not changed.
VEK_API int IsUTF8(const char*& p, size_t n);

// Sampled hashes of older callers: n is taken as a signed 32-bit count; a long text (400 elements or more)
// uses every (n / 64)-th element. Bit 31 of the result is clear. Empty or null text: 0 for HashV2MBCS, 1 for
// HashV2UCS2.
VEK_API unsigned int HashV2MBCS(const char* text, size_t n);
VEK_API unsigned int HashV2UCS2(const unsigned short* units, size_t n);
VEK_API unsigned int HashV2UCS2(const char16_t* units, size_t n);

// h = seed, then h = h * 37 + u over the UTF-16 units u of the text (32-bit, wrapping, no bit cleared).
// n is an exact count of units or bytes. For valid UTF-8, HashV3FromUTF8 equals HashV3FromUCS2 of the same
// text in UTF-16; for any bytes it hashes the units of the UTF-8 decoding above, so a narrow text and its UTF-16
// form hash alike. A null text gives the seed.
VEK_API unsigned int HashV3FromUCS2(const unsigned short* units, size_t n, unsigned int seed);
VEK_API unsigned int HashV3FromUCS2(const char16_t* units, size_t n, unsigned int seed);
VEK_API unsigned int HashV3FromUTF8(const char* bytes, size_t n, unsigned int seed);

// The V3 hash of narrow text in a code page (a null codePage: the environment converter), converted through a
// fixed 256-unit scratch area; a null text gives the seed. The Optimistic form hashes the leading ASCII bytes
// directly. n is an exact count of bytes.
VEK_API unsigned int HashV3FromMBCS(const char* text, size_t n, unsigned int seed, const QELSysCodePage* codePage);
VEK_API unsigned int HashV3FromMBCSOptimistic(const char* text, size_t n, unsigned int seed,
                                              const QELSysCodePage* codePage);

}  // namespace QELSysUCAlgorithm
