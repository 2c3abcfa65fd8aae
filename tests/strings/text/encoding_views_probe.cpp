// Probe: switches the process to the Windows code page given as argument (1252 or 932) and checks
// the encoding views, the character iterators, the characters and the conversions that go through
// the converter there. Prints "ok".
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "veksys/encodingviews.h"
#include "veksys/nlscore.h"
#include "veksys/unicodechar.h"
#include "veksys/unicodestring.h"

#include "tests/strings/text/character_walk.h"
#include "tests/support/probe_check.h"

using QEL::internal::OptimizedBuffer;
using QEL::UCS::internal::_GetStringAs;
using vek::test::Check;

namespace {

// The expected values hold for code page 1252, which main must have set before.
void CheckWestern() {
  const VEKUnicodeString narrow("caf\xE9");
  OptimizedBuffer<char, 32> b8;
  const char* text = nullptr;
  unsigned int length = 0;
  _GetStringAs(text, length, narrow, b8);
  // Bytes in 1252 are not UTF-8, so the view has to convert into b8. The text then lives in that
  // buffer and lasts only as long as its content; the next call with b8 replaces it.
  Check(text != narrow.ConvertToChar() && text == b8.Data(), "the UTF-8 view of narrow text is a copy");
  Check(std::strcmp(text, "caf\xC3\xA9") == 0 && length == 5, "the UTF-8 view's bytes");

  // The length goes in as source bytes and comes back as units of the result without the
  // terminator: 4 becomes 5, as E9 turns into C3 A9.
  size_t n = 4;
  Check(std::strcmp(_GetStringAs("caf\xE9", n, b8), "caf\xC3\xA9") == 0 && n == 5, "narrow text as UTF-8");
  n = 2;
  OptimizedBuffer<unsigned short, 16> b16;
  const unsigned short* units = _GetStringAs("\x80\xE9", n, b16);
  Check(n == 2 && units[0] == 0x20AC && units[1] == 0xE9 && units[2] == 0, "narrow text as UTF-16");
  n = 1;
  OptimizedBuffer<unsigned int, 8> b32;
  const unsigned int* cps = _GetStringAs("\x80", n, b32);
  Check(n == 1 && cps[0] == 0x20AC && cps[1] == 0, "narrow text as UTF-32");

  VEKUnicodeString utf8;
  Check(utf8.BuildFromUTF8("\xC3\xA9", 2) == 0, "BuildFromUTF8 returns 0");
  Check(QEL::GetMainRepEncoding(utf8) == QELStringMainRepUTF16 && utf8.GetLengthInChar() == 1 &&
            utf8.ConvertToUCChar()[0] == 0xE9,
        "UTF-8 decodes to one UTF-16 unit outside a UTF-8 environment");

  // E9 is the same number in 1252 and in Unicode, so it cannot show that the code page is used.
  // 0x80 below can, because it becomes 0x20AC.
  const VEKUnicodeChar e('\xE9');
  Check(e.ConvertToUCChar32() == 0xE9 && std::strcmp(e.ConvertToChar(), "\xE9") == 0,
        "a single-byte character keeps its byte as narrow form");
  Check(VEKUnicodeChar('\x80').ConvertToUCChar32() == 0x20AC, "0x80 is the euro sign");
  Check(std::strcmp(VEKUnicodeChar::BuildFromUCChar32(0x20AC).ConvertToChar(), "\x80") == 0,
        "the narrow form is built through the code page");

  unsigned int cp = 0;
  // The step returns the bytes it consumed, here 1, and leaves the z for the next step.
  Check(QEL::internal::_GetNextMbcs(cp, "\x80z") == 1 && cp == 0x20AC, "code-page step as UTF-32");
  // Room for the longest UTF-8 sequence of four bytes and a NUL.
  char out[5];
  Check(QEL::internal::_GetNextMbcs(out, "\xE9") == 1 && std::strcmp(out, "\xC3\xA9") == 0,
        "code-page step as UTF-8");

  std::ostringstream stream;
  QEL::UCS::internal::StreamInsertUTF8(stream, narrow);
  Check(stream.str() == "caf\xC3\xA9", "stream output is UTF-8");

  // The conversion allocates the result and the caller releases it with operator delete.
  char* converted = nullptr;
  const unsigned short euro[] = {0x20AC, 'x', 0};
  Check(VEKConvertUcsToStr(euro, &converted, 0) == S_OK && std::strcmp(converted, "\x80x") == 0,
        "VEKConvertUcsToStr in the code page");
  ::operator delete(converted);
}

void CheckJapanese() {
  VEKUnicodeChar day;
  Check(day.BuildFromChar("\x93\xFA", 2) == 0 && day.ConvertToUCChar32() == 0x65E5 &&
            std::strcmp(day.ConvertToChar(), "\x93\xFA") == 0,
        "a double-byte character");

  // Room for a surrogate pair and the terminator.
  unsigned short units[3];
  Check(QEL::internal::_GetNextMbcs(units, "\x93\xFA") == 2 && units[0] == 0x65E5 && units[1] == 0,
        "double-byte step");
  // Taking two bytes here would step over the NUL, and a walk would read on behind the text.
  Check(QEL::internal::_GetNextMbcs(units, "\x93") == 1, "a lead byte before the NUL is taken alone");

  // Four bytes but three characters. The literal is split because the b would otherwise be read as
  // another hex digit.
  const VEKUnicodeString narrow("a\x93\xFA" "b");
  const vek::test::CharacterWalk walk = vek::test::WalkCharacters(narrow);
  Check(walk.endedAtEnd && walk.steps == 3, "a walk over double-byte text ends at its end");

  // 40 units become 80 bytes, so a result buffer with one byte per unit would be too small.
  std::u16string many(40, u'\u65E5');
  char* converted = nullptr;
  Check(VEKConvertUcsToStr(reinterpret_cast<const unsigned short*>(many.c_str()), &converted, 0) == S_OK &&
            std::strlen(converted) == 80,
        "VEKConvertUcsToStr has room for double-byte characters");
  ::operator delete(converted);

  OptimizedBuffer<char, 32> b8;
  const char* text = nullptr;
  unsigned int length = 0;
  _GetStringAs(text, length, narrow, b8);
  Check(std::strcmp(text, "a\xE6\x97\xA5" "b") == 0 && length == 5, "the UTF-8 view of double-byte text");
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means a wrong call or a code page that could not be set, 1 means failed checks.
  if (argc != 2) return 2;
  const std::string page = argv[1];
  if (NLSCore_SetCodePageForTest(page.c_str()) != 0) return 2;
  // Any page other than 932 gets the checks written for 1252.
  if (page == "932")
    CheckJapanese();
  else
    CheckWestern();
  if (vek::test::g_failures != 0) return 1;
  std::printf("ok\n");
  return 0;
}
