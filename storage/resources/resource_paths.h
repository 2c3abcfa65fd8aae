// What the library's finalisation and the tests need of the install-path arrays. Internal.
#pragma once

#include <string>
#include <vector>

#include <veksys/export.h>
#include <veksys/resourcepaths.h>

namespace vek::storage {

// A slot of a caller array that is still registered, or null when none is left.
VEK_API QELSysRscInstallPathHandler* FirstRegisteredInstallPathSlot();

// Test hooks: the install directories of the process-wide array (empty without one), and the texts
// of its install-directory list (false without a list).
VEK_API std::vector<std::string> ProcessInstallDirectoriesForTest();
VEK_API bool ProcessInstallDirectoryListForTest(std::vector<std::string>& texts);

}  // namespace vek::storage
