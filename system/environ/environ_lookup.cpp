// QELGetEnvInt and its sources: the process environment, the application frame's environment
// and, for VEKInstallPath, the installation directory.
#include <veksys/environ.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <veksys/unicodestring.h>

#include "platform/system/environ.h"
#include "system/environ/environ_lookup.h"

namespace {

std::atomic<vek::ApplicationEnvironmentLookup> g_applicationLookup{nullptr};

bool FromApplication(const char* name, VEKUnicodeString& value) {
  const vek::ApplicationEnvironmentLookup lookup = g_applicationLookup.load(std::memory_order_acquire);
  return lookup != nullptr && lookup(name, value);
}

// The installation directory when name is VEKInstallPath and the library's file is named, else null.
const char* InstallationValue(const char* name) {
  if (std::strcmp(name, "VEKInstallPath") != 0) return nullptr;
  const char* path = QELGetMainInstallPath();
  // An unnamed library gives no directory; an empty value counts as absent here as well.
  return path == nullptr || path[0] == '\0' ? nullptr : path;
}

bool FromInstallation(const char* name, VEKUnicodeString& value) {
  const char* path = InstallationValue(name);
  if (path == nullptr) return false;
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

namespace {

bool IsAscii(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void AssignUtf8(const VEKUnicodeString& text, std::string& out) {
  size_t size = 0;
  text.ConvertToUTF8(nullptr, &size);
  out.resize(size + 1);
  text.ConvertToUTF8(out.data(), &size);
  out.resize(size);
}

// ASCII comes out of QELGetEnvInt's trip through the UTF-16 string unchanged; other bytes take
// the same trip, so that both answer the same bytes.
void AsAfterTheTrip(std::string& value) {
  if (IsAscii(value)) return;
  VEKUnicodeString wide;
  wide.BuildFromUTF8(value.data(), value.size());
  AssignUtf8(wide, value);
}

}  // namespace

namespace vek {

bool ConfigurationValueUtf8(const char* name, bool inProcess, std::string& value) {
  if (name == nullptr) return false;
  if (inProcess && name[0] != '\0' && !value.empty()) {
    AsAfterTheTrip(value);
    return true;
  }
  VEKUnicodeString found;
  if (FromApplication(name, found)) {
    AssignUtf8(found, value);
    return true;
  }
  const char* path = InstallationValue(name);
  if (path == nullptr) return false;
  value.assign(path);
  AsAfterTheTrip(value);
  return true;
}

bool ConfigurationValueUtf8(const char* name, std::string* value) {
  std::string own;
  std::string& text = value != nullptr ? *value : own;
  const bool inProcess = name != nullptr && name[0] != '\0' && vek::platform::GetEnvironmentValue(name, &text);
  return ConfigurationValueUtf8(name, inProcess, text);
}

}  // namespace vek

bool QELGetEnvInt(const char* name, VEKUnicodeString* value) {
  if (name == nullptr) return false;
  VEKUnicodeString found;
  if (!_QELGetEnvironmentVariableFromOS(name, found) && !FromApplication(name, found) &&
      !FromInstallation(name, found))
    return false;
  if (value != nullptr) *value = found;
  return true;
}
