// Stand-in for the group library KR4GROUP's level entry points: level 6.427.3.12, commercial name
// "Test 2026x", the build date from UPGRADE_TEST_BUILD_DATE (unset: no date), and the result of
// the level call from UPGRADE_TEST_LEVEL_RESULT (unset: 0).
#include <cstdint>
#include <cstdlib>

#include <veksys/export.h>
#include <veksys/unicodestring.h>

extern "C" VEK_API int VEKGetOrlentaLevelInfo(uint32_t* level, const char** buildDate) {
  level[0] = 6;
  level[1] = 427;
  level[2] = 3;
  level[3] = 12;
  *buildDate = std::getenv("UPGRADE_TEST_BUILD_DATE");
  const char* result = std::getenv("UPGRADE_TEST_LEVEL_RESULT");
  return result != nullptr ? std::atoi(result) : 0;
}

extern "C" VEK_API long QELSysGetPackagingVersionLongName(VEKUnicodeString* name) {
  *name = "Test 2026x";
  return 0;
}
