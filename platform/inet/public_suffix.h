// Public suffixes ("com", "co.uk", "github.io"): names under which anyone may register, so that
// no cookie may be set for one. The list is libpsl's: the publicsuffix package's file when it can
// be read, else the list built into libpsl.
#pragma once

#include <string_view>

#include <veksys/export.h>

namespace vek::platform {

// True when domain (lower case, no leading '.') is a public suffix of either section of the list.
// Thread-safe.
VEK_API bool IsPublicSuffix(std::string_view domain);

}  // namespace vek::platform
