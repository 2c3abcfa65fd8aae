// Stand-in for the usage sender library QELSysIRDriver: keeps the name and the content of each
// usage file it is handed; the test-only entry points read and clear them.
#include <veksys/export.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/path_map.h"

namespace {

std::mutex s_lock;
std::vector<std::string> s_names;
std::vector<std::string> s_contents;

}  // namespace

extern "C" VEK_API void QELSysIRDriverSendMessageProcedureUsageSilent(const char* fileName) {
  // The name comes in the library's Windows form.
  vek::platform::NativePath native;
  if (fileName != nullptr) vek::platform::MapPath(fileName, native);
  std::ifstream in(native.path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::lock_guard lock(s_lock);
  s_names.emplace_back(fileName != nullptr ? fileName : "");
  s_contents.push_back(content.str());
}

// The count of files handed over; name and content of the i-th (nothing past the count).
extern "C" VEK_API int IRDriverTestCount() {
  std::lock_guard lock(s_lock);
  return static_cast<int>(s_names.size());
}

extern "C" VEK_API void IRDriverTestFile(int i, std::string* name, std::string* content) {
  std::lock_guard lock(s_lock);
  if (i < 0 || static_cast<size_t>(i) >= s_names.size()) return;
  *name = s_names[size_t(i)];
  *content = s_contents[size_t(i)];
}

extern "C" VEK_API void IRDriverTestClear() {
  std::lock_guard lock(s_lock);
  s_names.clear();
  s_contents.clear();
}
