// The file name of the library's own module, as the loader knows it.
#pragma once

#include <string>

#include <veksys/export.h>

namespace vek::platform {

// Absolute Linux path of the shared object that holds this code (libveksys.so); "" when the
// loader cannot name it. Thread-safe.
VEK_API std::string OwnModuleFileName();

}  // namespace vek::platform
