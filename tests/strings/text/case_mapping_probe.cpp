// Probe: case mapping of narrow text in code page 1252 (set through the NLS test hook): the
// single-byte mapping happens in place. Prints "ok" or the failed checks.
#include <cstdio>
#include <cstring>

#include "veksys/narrowstring.h"
#include "veksys/nlscore.h"
#include "veksys/unicodestring.h"

int main() {
  if (NLSCore_SetCodePageForTest("1252") != 0) return 3;
  int failures = 0;
  VEKUnicodeString s("\xC0" "B");  // À B in 1252
  const char* before = s.ConvertToChar();
  s.ToLower();
  if (std::strcmp(s.ConvertToChar(), "\xE0" "b") != 0) ++failures, std::printf("FAILED: mapped text\n");
  if (s.ConvertToChar() != before) ++failures, std::printf("FAILED: not in place\n");
  // A shared narrow block: VEKString maps its own private copy.
  VEKString n("x");
  QEL::Copy(n, s);
  n.ToUpper();
  if (std::strcmp(n.ConvertToChar(), "\xC0" "B") != 0 || std::strcmp(s.ConvertToChar(), "\xE0" "b") != 0)
    ++failures, std::printf("FAILED: VEKString upper\n");
  if (failures == 0) std::printf("ok\n");
  return 0;
}
