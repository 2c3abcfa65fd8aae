// Conversions between the Windows legacy code pages and UTF-16 through ICU converters, with the
// MultiByteToWideChar / WideCharToMultiByte contracts the code-page converters rely on.
#pragma once

namespace vek::platform {

// True for the code pages that convert through ICU: 437, 874, 932, 936, 949, 950, 1250 to 1258.
bool IsIcuCodePage(unsigned int codePage);

// Decodes length bytes (-1: up to and including the NUL) into at most capacity units; capacity 0
// only measures. Returns the units written (or needed), 0 for an unknown page, no input or too
// little room. Bytes the page does not define become U+FFFD. Thread-safe (a converter per thread).
// On 437 and 932 the control bytes 1A, 1C and 7F are themselves, and 437's E6 is U+00B5, as on Windows.
int CodePageToUTF16(unsigned int codePage, const char* source, int length, unsigned short* destination,
                    int capacity);

// Encodes length units (-1: up to and including the NUL) into at most capacity bytes; capacity 0
// only measures. Every character the page lacks (default-ignorable ones included) and every lone surrogate
// becomes "?". Results as above.
int UTF16ToCodePage(unsigned int codePage, const unsigned short* source, int length, char* destination,
                    int capacity);

}  // namespace vek::platform
