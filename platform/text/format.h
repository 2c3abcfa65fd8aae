// The library's printf and scanf in the Windows dialect: bounded formatting into a caller's
// buffer and scanning of a caller's text, with the Windows forms rendered and read here.
#pragma once

#include <cstdarg>
#include <cstddef>

#include <veksys/export.h>

namespace vek::platform {

// Formats like vsnprintf, in the Windows dialect: the C conversions (d i u o x X c s e E f F g G
// a A %, flags, width, precision, '*', lengths hh h l ll j z t L) plus "I64" (long long),
// "I32" (int) and "I" (ptrdiff_t/size_t); "%S" and "%ws" for UTF-16 text (const char16_t*, written
// as UTF-8), "%C" and "%wc" for one UTF-16 unit, "%hS"/"%hC" narrow text and one byte;
// "%ls"/"%lc" take Linux wchar_t; "%p" is 16
// upper-case hexadecimal digits without prefix; "%n" writes nothing. A null string prints
// "(null)". Writes at most size - 1 characters and a NUL (nothing when size is 0) and returns
// the length of the whole output; -1 for a malformed or unknown conversion (buffer then holds
// the output before it). glibc never sees the Windows forms. Thread-safe.
VEK_API int FormatV(char* buffer, size_t size, const char* format, va_list args);
VEK_API int Format(char* buffer, size_t size, const char* format, ...);
// Formats one diagnostic line as FormatV does (cut at 4 KiB) and writes it to the standard error
// stream with write(2): no allocation, no stdio lock. Nothing is written for an empty line or a
// malformed format.
VEK_API void WriteStandardErrorFormatV(const char* format, va_list args);

// The same in swprintf's dialect over UTF-16: "%s" and "%c" take UTF-16 text (const char16_t*,
// one unit), "%S"/"%C" and "%hs"/"%hc" narrow UTF-8 text ('w' UTF-16, 'l' Linux wchar_t, as
// above); widths and text precisions count UTF-16 units. Writes at most size - 1 units and a NUL
// (never half a pair) and returns the unit count of the whole output; -1 for a malformed
// conversion or null format. Thread-safe.
VEK_API int FormatWideV(char16_t* buffer, size_t size, const char16_t* format, va_list args);
VEK_API int FormatWide(char16_t* buffer, size_t size, const char16_t* format, ...);

// Scans text like vsscanf, in the same dialect: "%I64d"/"%I64u"/"%I64x" read long long, "I32" int,
// "I" ptrdiff_t/size_t; "%S" and "%ws" read a word into a char16_t buffer (UTF-8 decoded, NUL
// added; a width counts UTF-16 units, so "%NS" stores at most N units and the NUL, leaving a pair
// that does not fit), "%C"/"%wc" width units (default 1, no NUL); "%hS"/"%hC" store bytes like
// "%s"/"%c"; '*' suppresses. A width is read whole and bounds the field as in C (the caller's
// target must hold it); a width past INT_MAX ends the scan at that conversion, as a malformed one
// does, where glibc would read it as no width. Returns
// the number of fields assigned, or -1 (EOF) when the input ends before the first conversion;
// -1 as well for a null text or format. Thread-safe.
VEK_API int ScanV(const char* text, const char* format, va_list args);
VEK_API int Scan(const char* text, const char* format, ...);

}  // namespace vek::platform
