// Probe: the development-stage checks of VEKString in a process of its own. Argument 1 names the
// code page set through the NLS test hook ("1252", or "utf8"); each step prints "== step" before
// and "-> result" after, so the warnings land between them on standard output.
#include <cstdio>
#include <cstring>
#include <string>

#include "strings/block/string_pool.h"
#include "veksys/narrowstring.h"
#include "veksys/nlscore.h"
#include "veksys/unicodechar.h"
#include "veksys/unicodestring.h"

namespace {

void Step(const char* name) { std::printf("== %s\n", name); }

void Result(const VEKString& s) {
  std::printf("-> length %d\n", s.Length());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // Both pages are set explicitly, so the result does not depend on the caller's locale.
  if (NLSCore_SetCodePageForTest(std::strcmp(argv[1], "1252") == 0 ? "1252" : "UTF-8") != 0) return 3;
  std::printf("flag %d\n", vek::strings::DevelopmentStageFlag().load());

  Step("e9");
  Result(VEKString("caf\xE9"));

  Step("controls");
  Result(VEKString("a\tb\nc\rd"));

  Step("x01");
  Result(VEKString("x\x01y"));

  Step("assign");
  VEKString assigned("keep");
  assigned = "x\x01y";
  Result(assigned);

  Step("append");
  VEKString appended("ab");
  appended += "\x01";
  Result(appended);

  Step("utf16");
  VEKUnicodeString wide;
  wide += VEKUnicodeChar::BuildFromUCChar32('c');
  wide += VEKUnicodeChar::BuildFromUCChar32(0xE9);
  VEKString narrowed;
  QEL::Copy(narrowed, wide);
  Result(narrowed);
  std::printf("-> source keeps %d units, UTF-16 %d\n", wide.GetLengthInChar(),
              QEL::GetMainRepEncoding(wide) == QELStringMainRepUTF16 ? 1 : 0);
  return 0;
}
