// Helpers the driver core's files share: texts for the caller, header-block look-ups and the
// process-wide time-outs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <veksys/export.h>

#include "http/server/http_internal.h"  // CopyText

class VEKUnicodeString;

namespace vek::http {

struct ProcessTimeouts {
  unsigned int connect = 0, send = 0, receive = 0;
};
ProcessTimeouts GetProcessTimeouts();

VEK_API std::string Utf8Of(const VEKUnicodeString& text);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// The lower-cased host of an absolute URL (no user information, no port).
VEK_API std::string HostOf(std::string_view url);
// An answer the caller learns as -status: outside 200 to 399, except the switch of a WebSocket
// upgrade (kind 'Z'), which is what that request asked for.
inline bool IsFailedAnswer(int status, char kind) {
  return (status < 200 || status > 399) && !(status == 101 && kind == 'Z');
}
// The occurrence-th line (from 0) of block that starts with name (exact bytes), or null.
const char* FindLineStart(const char* block, size_t length, std::string_view name, size_t occurrence);
// True when a line starts with name; the first such line's value (to its line end) into *value.
bool FirstHeaderValue(const char* block, size_t length, std::string_view name, std::string_view* value);

}  // namespace vek::http
