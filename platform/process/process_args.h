// The calling process's own argument vector, as the kernel keeps it in /proc/self/cmdline.
#pragma once

#include <string>
#include <vector>

#include <veksys/export.h>

namespace vek::platform {

// Fills arguments with the process's arguments (program name first), already split, as the bytes
// the process was started with. False, with arguments empty, when they cannot be read. Thread-safe.
VEK_API bool ReadProcessArguments(std::vector<std::string>& arguments);

}  // namespace vek::platform
