// The cookie record and the texts it is read from: Set-Cookie lines, their attributes and dates,
// and the records of a legacy cookie cache file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <veksys/export.h>
#include <veksys/wintypes.h>

// One stored cookie; every text owned and NUL-terminated.
struct VEKHttpCookie {
  unsigned int hash = 0;  // string hash of the domain, a leading '.' skipped
  int version = 1;
  unsigned int nameLength = 0;
  unsigned int valueLength = 0;
  unsigned int pathLength = 0;
  unsigned int domainLength = 0;
  char* url = nullptr;  // what the Internet layer is given the cookie for; null from a cache file
  char* line = nullptr;
  char* name = nullptr;
  char* value = nullptr;
  char* path = nullptr;
  char* domain = nullptr;
  unsigned char secure = 0;
  unsigned char httpOnly = 0;
  VEKHttpCookie* next = nullptr;  // cookies of one cache file before they are stored
};

namespace vek::http {

// Frees the cookie and its texts (not the ones chained after it).
VEK_API void FreeCookie(VEKHttpCookie* cookie);
// A copy of n bytes with a NUL, from the C heap; null without memory.
char* CopyText(const char* text, size_t n);

// True when word stands as an attribute of the lower-cased line: the nearest ';' or '=' before
// one of its occurrences is a ';' (or there is none) and no '=' follows it before the next ';'.
VEK_API bool HasFlagAttribute(std::string_view lowered, std::string_view word);
// The value of the attribute found by "; <name>=" or ";<name>=" in the lower-cased line, split
// as GetCookieAttr does; false when absent.
VEK_API bool FindAttribute(std::string_view lowered, std::string_view name, std::string_view* value);
// An Expires text (after its '=', spaces and quotes skipped) in RFC 1123 form read as UTC
// seconds since 1970; false for a text under 28 characters or one that is not such a date.
VEK_API bool ReadCookieExpires(std::string_view text, int64_t* seconds);
// A Max-Age value: false unless it is an optional '-' and 1 to 18 digits.
VEK_API bool ReadCookieMaxAge(std::string_view text, int64_t* seconds);

// The cookies of a cache file's text: records of "\n"-ended lines (name, value, domain and path,
// five decimal numbers, "*"), chained through next in file order; a record whose third line holds
// no '/' stops the reading, as does an incomplete one; a NUL ends the text. Null when there is
// none.
VEK_API VEKHttpCookie* ParseCookieCacheRecords(std::string_view data);

}  // namespace vek::http
