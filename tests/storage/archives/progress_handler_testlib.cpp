// Stand-in for the progress library "QELSysProgressHandler": a window-style progress object whose
// calls are recorded as lines that the test-only entry point ProgressTestLog hands out.
#include <veksys/export.h>

#include <mutex>
#include <string>

namespace {

std::mutex s_lock;
std::string s_log;
int s_object = 0;

void Record(const std::string& line) {
  std::lock_guard guard(s_lock);
  s_log += line + "\n";
}

const char* Kind(const void* handle) { return handle == &s_object ? "ui" : handle ? "other" : "null"; }

}  // namespace

extern "C" VEK_API int QELSysProgressHandlerCreateUIW(void** handle, const char16_t* title, int steps) {
  std::string text;
  for (const char16_t* c = title; c && *c; ++c) text += *c < 0x80 ? static_cast<char>(*c) : '?';
  Record("create " + text + " " + std::to_string(steps));
  if (handle) *handle = &s_object;
  return 0;
}

extern "C" VEK_API int QELSysProgressHandlerUpdate(void* handle, int done) {
  Record(std::string("update ") + Kind(handle) + " " + std::to_string(done));
  return 0;
}

extern "C" VEK_API int QELSysProgressHandlerDelete(void** handle) {
  Record(std::string("delete ") + (handle ? Kind(*handle) : "no address"));
  if (handle) *handle = nullptr;
  return 0;
}

// Test-only: the lines so far, then cleared.
extern "C" VEK_API void ProgressTestLog(std::string* out) {
  std::lock_guard guard(s_lock);
  *out = s_log;
  s_log.clear();
}
