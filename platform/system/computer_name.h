// GetComputerNameA: the name of this computer as the usage records and file names carry it.
#pragma once

#include <string>

#include <veksys/export.h>

namespace vek::platform {

// The host name (gethostname) up to its first '.', cut to 15 characters, the length of a
// Windows computer name. false, with name empty and the last error set, when it cannot be read.
// Thread-safe.
VEK_API bool ComputerName(std::string& name);

// Test hook: ComputerName reads hostName (copied) in place of gethostname's answer; null goes
// back to the system.
VEK_API void SetHostNameForTest(const char* hostName);

}  // namespace vek::platform
