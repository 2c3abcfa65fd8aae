// The user's folders and name: home (HOME, else the password database), the XDG documents and
// desktop folders (created when missing), the login name. Answers are in Windows form.
#pragma once

#include <string>

#include <veksys/export.h>

namespace vek::platform {

// Each answers "" with the last error set when the folder cannot be found or created. Thread-safe.
VEK_API std::string HomeDirectoryPath();
// The same folder as a Linux path: HOME when absolute, else the password database.
VEK_API std::string NativeHomeDirectory();
VEK_API std::string DocumentsDirectoryPath();
VEK_API std::string DesktopDirectoryPath();

// The login name of the effective user from getpwuid_r; "" with the last error set.
VEK_API std::string UserLoginName();

// The Linux path of an XDG user folder: key (e.g. "XDG_DOCUMENTS_DIR") from the environment, then
// from $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else fallback under home. Exported
// for the tests.
VEK_API std::string XdgUserDirectory(const char* key, const char* fallback);

}  // namespace vek::platform
