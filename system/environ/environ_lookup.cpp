// QELGetEnvInt and its sources: the process environment, the application frame's environment
// and, for VEKInstallPath, the installation directory.
#include <veksys/environ.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <veksys/unicodestring.h>

#include "platform/system/environ.h"

namespace {

std::atomic<vek::ApplicationEnvironmentLookup> g_applicationLookup{nullptr};

bool FromApplication(const char* name, VEKUnicodeString& value) {
  const vek::ApplicationEnvironmentLookup lookup = g_applicationLookup.load(std::memory_order_acquire);
  return lookup != nullptr && lookup(name, value);
}

bool FromInstallation(const char* name, VEKUnicodeString& value) {
  if (std::strcmp(name, "VEKInstallPath") != 0) return false;
  const char* path = QELGetMainInstallPath();
  // An unnamed library gives no directory; an empty value counts as absent here as well.
  if (path == nullptr || path[0] == '\0') return false;
  value.BuildFromUTF8(path, std::strlen(path));
  return true;
}

}  // namespace

namespace vek {

ApplicationEnvironmentLookup SetApplicationEnvironmentLookup(ApplicationEnvironmentLookup lookup) {
  return g_applicationLookup.exchange(lookup, std::memory_order_acq_rel);
}

}  // namespace vek

bool _QELGetEnvironmentVariableFromOS(const char* name, VEKUnicodeString& value) {
  if (name == nullptr || name[0] == '\0') return false;
  // Linux keeps the environment as bytes; they are UTF-8 like the name, so no wide round trip.
  std::string text;
  if (!vek::platform::GetEnvironmentValue(name, &text) || text.empty()) return false;
  value.BuildFromUTF8(text.data(), text.size());
  return true;
}

bool QELGetEnvInt(const char* name, VEKUnicodeString* value) {
  if (name == nullptr) return false;
  VEKUnicodeString found;
  if (!_QELGetEnvironmentVariableFromOS(name, found) && !FromApplication(name, found) &&
      !FromInstallation(name, found))
    return false;
  if (value != nullptr) *value = found;
  return true;
}
