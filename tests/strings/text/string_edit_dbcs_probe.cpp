// Probe: switches the process to the code page given as argument, then checks that replacing
// and stripping narrow text never match inside a double-byte character. Prints "ok".
#include <cstdio>
#include <cstring>
#include <string>

#include "veksys/nlscore.h"
#include "veksys/unicodestring.h"

#include "tests/support/probe_check.h"

using vek::test::Check;

namespace {

std::u16string Units(const VEKUnicodeString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.ConvertToUCChar()), size_t(s.GetLengthInChar()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || NLSCore_SetCodePageForTest(argv[1]) != 0) return 2;
  const bool doubleByte = std::strcmp(argv[1], "932") == 0;
  if (doubleByte) {
    // 0x95 0x5C is one character (U+8868) whose trail byte is a backslash.
    VEKUnicodeString s("a\x95\x5C" "b\\c");
    s.ReplaceAll(VEKUnicodeString("\\"), VEKUnicodeString("/"));
    Check(Units(s) == u"a\u8868b/c", "ReplaceAll matches whole characters only");
    const VEKUnicodeString tail("a\x95\x5C");
    Check(Units(tail.Strip(VEKUnicodeString::VEKStripTrailing, VEKUnicodeChar('\\'))) == u"a\u8868",
          "Strip keeps a character whose trail byte is the stripped one");
    Check(Units(tail.Strip(VEKUnicodeString::VEKStripAll, VEKUnicodeChar('\\'))) == u"a\u8868",
          "Strip everywhere as well");
  } else {
    VEKUnicodeString s("caf\xE9\\x");
    s.ReplaceAll(VEKUnicodeString("\\"), VEKUnicodeString("/"));
    Check(QEL::GetMainRepEncoding(s) == QELStringMainRepNarrow, "a single-byte page keeps the narrow path");
    Check(std::strcmp(s.ConvertToChar(), "caf\xE9/x") == 0, "bytes replaced");
  }
  if (vek::test::g_failures != 0) return 1;
  std::printf("ok\n");
  return 0;
}
