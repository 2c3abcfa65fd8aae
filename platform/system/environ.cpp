// The environment's reader and writer over getenv, setenv and unsetenv, serialised by one lock,
// and the test table that can stand in for the process environment.
#include "platform/system/environ.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

extern char** environ;

namespace vek::platform {
namespace {

// Constant-initialised: usable by the load-time readers whatever the order of construction.
std::mutex g_lock;
std::map<std::string, std::string>* g_table = nullptr;  // under g_lock

bool ValidName(const char* name) { return name != nullptr && name[0] != '\0' && std::strchr(name, '=') == nullptr; }

}  // namespace

bool GetEnvironmentValue(const char* name, std::string* value) {
  if (name == nullptr || name[0] == '\0') return false;
  try {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_table != nullptr) {
      const auto found = g_table->find(name);
      if (found == g_table->end()) return false;
      if (value != nullptr) *value = found->second;
      return true;
    }
    const char* text = std::getenv(name);
    if (text == nullptr) return false;
    if (value != nullptr) value->assign(text);  // copied under the lock: a writer may free it next
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool GetEnvironmentValues(const char* const* names, size_t count, std::string* values, bool* defined) {
  constexpr size_t kMaxNames = 16;  // the callers read a handful; a longer list is read in parts
  if (count > kMaxNames)
    return GetEnvironmentValues(names, kMaxNames, values, defined) &&
           GetEnvironmentValues(names + kMaxNames, count - kMaxNames, values + kMaxNames, defined + kMaxNames);
  size_t lengths[kMaxNames];
  for (size_t i = 0; i < count; ++i) {
    defined[i] = false;
    if (names[i] == nullptr || names[i][0] == '\0') return false;
    lengths[i] = std::strlen(names[i]);
  }
  try {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_table != nullptr) {
      for (size_t i = 0; i < count; ++i) {
        const auto found = g_table->find(names[i]);
        if (found == g_table->end()) continue;
        values[i] = found->second;
        defined[i] = true;
      }
      return true;
    }
    // Most entries are told apart from every name by their first byte.
    uint64_t firstBytes[4] = {};
    for (size_t i = 0; i < count; ++i) {
      const auto c = static_cast<unsigned char>(names[i][0]);
      firstBytes[c >> 6] |= uint64_t{1} << (c & 63);
    }
    size_t left = count;
    for (char** entry = environ; left != 0 && entry != nullptr && *entry != nullptr; ++entry) {
      const char* text = *entry;
      const auto c = static_cast<unsigned char>(text[0]);
      if ((firstBytes[c >> 6] & (uint64_t{1} << (c & 63))) == 0) continue;
      for (size_t i = 0; i < count; ++i) {
        if (defined[i] || text[1] != names[i][1] || std::strncmp(text, names[i], lengths[i]) != 0 ||
            text[lengths[i]] != '=')
          continue;
        values[i].assign(text + lengths[i] + 1);  // copied under the lock: a writer may free it next
        defined[i] = true;
        --left;
        break;
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    for (size_t i = 0; i < count; ++i) defined[i] = false;
    return false;
  }
}

bool SetEnvironmentValue(const char* name, const char* value) {
  if (!ValidName(name)) return false;
  try {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_table != nullptr) {
      if (value == nullptr)
        g_table->erase(name);
      else
        (*g_table)[name] = value;
      return true;
    }
    return (value == nullptr ? ::unsetenv(name) : ::setenv(name, value, 1)) == 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::vector<std::string> EnvironmentSnapshot() {
  std::vector<std::string> entries;
  try {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_table != nullptr) {
      for (const auto& [name, value] : *g_table) entries.push_back(name + "=" + value);
    } else {
      for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
    }
  } catch (const std::bad_alloc&) {
    entries.clear();
  }
  return entries;
}

unsigned long long EnvironmentCount(const char* name, unsigned long long fallback) {
  std::string setting;
  if (!GetEnvironmentValue(name, &setting) || setting.empty() || setting[0] < '0' || setting[0] > '9') return fallback;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(setting.c_str(), &end, 10);
  if (*end != '\0' || errno != 0) return fallback;
  return value;
}

void SetEnvironmentForTest(std::map<std::string, std::string>* table) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_table = table;
}

}  // namespace vek::platform
