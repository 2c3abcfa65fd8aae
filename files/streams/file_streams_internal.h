// What the two halves of the file streams share: the result of a failed layer call, UTF-16 views,
// and the HTTP client of a download with the test hook that replaces it.
#pragma once

#include <string_view>

#include <veksys/export.h>
#include <veksys/httpclient.h>
#include <veksys/syserrors.h>
#include <veksys/unicodestring.h>

#include "platform/system/errors.h"

namespace vek {

// The last error as a result; a failure that left none is still a failure.
inline HRESULT LastErrorResult() {
  const DWORD error = platform::GetLastError();
  return error != ERROR_SUCCESS ? QELConvertError(int(error), 7) : E_FAIL;
}

// The UTF-16 units of a string; empty for an empty or moved-from one.
inline std::u16string_view UnitsOf(const VEKUnicodeString& text) {
  const unsigned short* units = text.ConvertToUCChar();
  const int length = text.GetLengthInChar();
  if (units == nullptr || length <= 0) return {};
  return {reinterpret_cast<const char16_t*>(units), size_t(length)};
}

// Builds the client of one download; the file streams delete it after the request. Null means
// no client could be made (the open then fails with E_OUTOFMEMORY).
using HttpClientFactory = VEKHttpClient* (*)();

// Makes every later download build its client with factory (null: the library's own
// VEKHttpClient with no proxy and HTTP 1.1). Returns the factory it replaces. Thread-safe.
VEK_API HttpClientFactory SetFileStreamHttpClientFactory(HttpClientFactory factory);

// The client of the next download, from the installed factory.
VEKHttpClient* MakeFileStreamHttpClient();

}  // namespace vek
