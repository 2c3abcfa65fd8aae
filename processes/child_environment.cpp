// The environment of a child started with a custom environment, over the user's default block.
#include <veksys/unicodestring.h>

#include "platform/system/user_info.h"
#include "processes/command_line.h"
#include "processes/start_process.h"

namespace vek::processes {

namespace {

// An entry without '=' counts as all name, since find then returns npos.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Folds ASCII letters alone, so "Path" equals "PATH" while the bytes of any other UTF-8 letter
// must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace

std::vector<std::string> MergeEnvironment(const VEKUnicodeString* customEnvironment) {
  std::vector<std::string> merged;
  // The array must end with an empty string; a null pointer means no custom entries.
  for (const VEKUnicodeString* entry = customEnvironment; entry != nullptr && !entry->IsEmpty(); ++entry) {
    merged.push_back(Utf8Of(UnitsOf(*entry)));
  }
  // Taken before defaults are appended, so these are compared with custom entries and not with one
  // another.
  const size_t custom = merged.size();
  std::vector<std::string> defaults;
  if (!platform::DefaultUserEnvironment(defaults)) return merged;
  for (std::string& entry : defaults) {
    bool replaced = false;
    // With custom "PATH=a", the default "Path=b" is dropped.
    for (size_t i = 0; i < custom && !replaced; ++i) replaced = SameName(NameOf(merged[i]), NameOf(entry));
    if (!replaced) merged.push_back(std::move(entry));
  }
  return merged;
}

}  // namespace vek::processes
