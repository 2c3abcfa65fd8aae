// What the two halves of the file streams share: the result of a failed layer call, UTF-16 views,
// and the HTTP client hook of a download (http/client/http_client_factory.h).
#pragma once

#include <string_view>

#include <veksys/export.h>
#include <veksys/httpclient.h>
#include <veksys/syserrors.h>
#include <veksys/unicodestring.h>

#include "http/client/http_client_factory.h"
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

}  // namespace vek
