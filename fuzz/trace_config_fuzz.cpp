// The trace configuration's short form: any text parses to 0 or -1 without crashing, and every
// call it makes names a stream and an option code the manager knows. Recording callbacks, no files.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "trace/trace_manager.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

int OnStream(int mode, const char* stream, const char* channel, void*) {
  Check(stream != nullptr && stream[0] != '\0');
  Check(mode >= 0 && mode <= 8);
  Check(channel == nullptr || std::strlen(channel) < 512);
  return 0;
}

int OnOption(const char* stream, int code, int, void*) {
  Check(stream != nullptr && stream[0] != '\0');
  Check(code == 4 || code == 8 || code == 9 || code == 10 || code == 12);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int r = vek::trace::ParseTraceSpec(text.c_str(), OnStream, OnOption, nullptr);
  Check(r == 0 || r == -1);
  return 0;
}
