// QELGetEnvInt's lookup with the value in UTF-8, for the library's own readers of settings that
// want bytes, not a UTF-16 string.
#pragma once

#include <string>

#include <veksys/export.h>

namespace vek {

// What QELGetEnvInt finds for name, in UTF-8: true and *value on a hit, false otherwise (then
// *value may have changed). Thread-safe.
VEK_API bool ConfigurationValueUtf8(const char* name, std::string* value);

// The same for a caller that has read name's process-environment value itself: inProcess says
// whether name is defined there, and value holds that value on entry and the answer on exit.
VEK_API bool ConfigurationValueUtf8(const char* name, bool inProcess, std::string& value);

}  // namespace vek
