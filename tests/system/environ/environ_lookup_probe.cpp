// Helper process for the environment lookup tests: asks QELGetEnvInt for one name under the
// environment the test chose, optionally with an application-frame lookup installed that knows
// every name as "frame:<name>", and prints what it found, and whether the library's UTF-8 form
// of the lookup found the same bytes.
//   environ_lookup_probe <name> [frame]
#include <cstdio>
#include <cstring>
#include <string>

#include <veksys/environ.h>
#include <veksys/unicodestring.h>

#include "system/environ/environ_lookup.h"

namespace {

bool FrameLookup(const char* name, VEKUnicodeString& value) {
  value = (std::string("frame:") + name).c_str();
  return true;
}

std::string Utf8(const VEKUnicodeString& s) {
  size_t size = 0;
  s.ConvertToUTF8(nullptr, &size);
  std::string text(size, '\0');
  s.ConvertToUTF8(text.data(), &size);
  text.resize(size);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (argc > 2 && std::strcmp(argv[2], "frame") == 0) vek::SetApplicationEnvironmentLookup(FrameLookup);
  VEKUnicodeString value("untouched");
  const bool found = QELGetEnvInt(argv[1], &value);
  const bool foundWithoutValue = QELGetEnvInt(argv[1]);
  std::printf("found=%d|%d value=%s\n", found ? 1 : 0, foundWithoutValue ? 1 : 0, Utf8(value).c_str());
  std::printf("install=%s\n", QELGetMainInstallPath());
  std::string utf8 = "stale";
  const bool foundUtf8 = vek::ConfigurationValueUtf8(argv[1], &utf8);
  const bool same = foundUtf8 == found && foundUtf8 == vek::ConfigurationValueUtf8(argv[1], nullptr) &&
                    (!found || utf8 == Utf8(value));
  std::printf("utf8same=%d\n", same ? 1 : 0);
  return 0;
}
