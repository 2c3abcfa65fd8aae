// The URL cracker over the Internet layer's splitter, and the lower-casing of header names.
#include <veksys/httptools.h>

#include <cstdlib>
#include <cstring>

#include "platform/inet/url_split.h"

namespace {

bool AskedByPointer(const char* text, DWORD length) { return length != 0 && text == nullptr; }

bool AnyPartByPointer(const URL_COMPONENTSA& parts) {
  return AskedByPointer(parts.lpszScheme, parts.dwSchemeLength) ||
         AskedByPointer(parts.lpszHostName, parts.dwHostNameLength) ||
         AskedByPointer(parts.lpszUserName, parts.dwUserNameLength) ||
         AskedByPointer(parts.lpszPassword, parts.dwPasswordLength) ||
         AskedByPointer(parts.lpszUrlPath, parts.dwUrlPathLength) ||
         AskedByPointer(parts.lpszExtraInfo, parts.dwExtraInfoLength);
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cases the name of the line [line, end): the text before its first ':'; a line without
// ':' is a value (a folded continuation) and stays.
void LowerName(char* line, const char* end) {
  char* colon = static_cast<char*>(std::memchr(line, ':', static_cast<size_t>(end - line)));
  if (colon == nullptr) return;
  for (char* c = line; c < colon; ++c) *c = LowerAscii(*c);
}

}  // namespace

int VEKSysCrackUrl(const char* url, DWORD length, DWORD mode, URL_COMPONENTSA* parts) {
  if (url == nullptr || parts == nullptr) return E_INVALIDARG;
  if (mode == 0) return vek::platform::SplitUrl(url, length, parts);
  // The coded copy is released before returning: pointers into it would dangle.
  if (AnyPartByPointer(*parts)) return E_INVALIDARG;
  char* coded = nullptr;
  const int result = VEKSysCodeUrl(url, &coded, mode);
  if (result < 0) return result;
  const HRESULT split = vek::platform::SplitUrl(coded, std::strlen(coded), parts);
  std::free(coded);
  return split;
}

void VEKHttpLowerHeaderNames(char* headers) {
  if (headers == nullptr) return;
  char* const end = headers + std::strlen(headers);
  char* lineEnd = static_cast<char*>(std::memchr(headers, '\n', static_cast<size_t>(end - headers)));
  if (lineEnd == nullptr) {
    LowerName(headers, end);  // one header line without a line end
    return;
  }
  for (char* line = lineEnd + 1; line < end;) {
    char* next = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    char* stop = next != nullptr ? next : end;
    LowerName(line, stop);
    line = next != nullptr ? next + 1 : end;
  }
}
