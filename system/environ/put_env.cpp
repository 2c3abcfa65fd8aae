// QELSysPutEnv: "NAME=value" texts written through the one environment writer.
#include <veksys/environ.h>

#include <new>
#include <string>
#include <string_view>

#include <veksys/encodingviews.h>
#include <veksys/unicodestring.h>

#include "platform/system/environ.h"

int QELSysPutEnv(const VEKUnicodeString& assignment) {
  try {
    QEL::internal::OptimizedBuffer<char, 32> buffer;
    const char* text = nullptr;
    unsigned int length = 0;
    QEL::UCS::internal::_GetStringAs(text, length, assignment, buffer);
    if (text == nullptr) return -1;
    const std::string_view utf8(text, length);
    const size_t equals = utf8.find('=');
    if (equals == std::string_view::npos || equals == 0) return -1;
    const std::string name(utf8.substr(0, equals));
    const std::string value(utf8.substr(equals + 1));
    // As with the C runtime's putenv, an empty value removes the variable.
    return vek::platform::SetEnvironmentValue(name.c_str(), value.empty() ? nullptr : value.c_str()) ? 0 : -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}
