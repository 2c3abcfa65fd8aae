// The library's own tables of the supported code pages: which pages exist, their lead bytes
// (the character-length rule of CharNextExA) and the sizes of their characters. Internal.
#pragma once

namespace vek::strings {

constexpr unsigned int kUTF8CodePage = 65001;

// The pages a converter accepts (IsValidCodePage): 65001 and the pages that convert through ICU.
bool IsSupportedCodePage(unsigned int codePage);

// True for the double-byte pages 932, 936, 949 and 950.
bool IsDoubleByteCodePage(unsigned int codePage);

// Bytes of the character at p (p < end) in a legacy page: 0 on a NUL; 2 on a lead byte followed by a
// trail byte or by the end; 1 otherwise (a lead byte before any other byte, the NUL included, stands
// alone, as ICU decodes it). Reads nothing at or after end.
int CharLengthAt(unsigned int codePage, const char* p, const char* end);

// The longest character in bytes as the runtime reports it (MB_CUR_MAX): 4 for UTF-8, 2 for the
// double-byte pages, 1 for the others.
int RuntimeMaxCharSize(unsigned int codePage);

}  // namespace vek::strings
