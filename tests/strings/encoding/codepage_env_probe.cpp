// Probe: switches the process to the code page given as argument through the NLS test hook, then
// checks the environment converter and the strings that convert through it. Prints "ok".
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "veksys/codepage.h"
#include "veksys/nlscore.h"
#include "veksys/unicodechar.h"
#include "veksys/unicodestring.h"

#include "tests/support/probe_check.h"

using vek::test::Check;

int main(int argc, char** argv) {
  // Exit code 2 means the probe could not be set up, 1 that a check failed.
  if (argc != 2) return 2;
  const std::string page = argv[1];
  struct Sample {
    const char* narrow;
    std::vector<unsigned short> units;
    int maxSize;
  };
  // In 932, 93 FA and 96 7B are two-byte characters and B1 is a one-byte one, so seven bytes make
  // five units. The literal is split before b, which the \x7B escape would otherwise take as
  // another hex digit. Any other argument gets the 1252 sample.
  const Sample sample = page == "932" ? Sample{"a\x93\xFA\x96\x7B" "b\xB1", {'a', 0x65E5, 0x672C, 'b', 0xFF71}, 2}
                                      : Sample{"caf\xE9 \x80", {'c', 'a', 'f', 0xE9, ' ', 0x20AC}, 1};

  const QELSysCodePage& before = QELSysCodePage::GetEnvConverter();
  Check(before.IsUTF8() && (*s_pVUSFlagsForDebugger & 1u) != 0, "starts in UTF-8");
  if (NLSCore_SetCodePageForTest(page.c_str()) != 0) return 2;
  const QELSysCodePage& after = QELSysCodePage::GetEnvConverter();
  // The old reference is held across the switch: a different address here, and its name still
  // being UTF-8 below, show that the converter is replaced, not altered in place.
  Check(&after != &before, "a new converter is installed");
  Check(std::strcmp(after.GetCodePageName(), page.c_str()) == 0 && !after.IsUTF8() && after.IsValid(),
        "the converter follows the code page");
  Check(after.GetMultiByteCharMaxSize() == sample.maxSize && QELGetMultiByteCharMaxSize() == sample.maxSize,
        "the runtime's character size");
  Check((*s_pVUSFlagsForDebugger & 1u) == 0, "the debugger flag tells narrow text is not UTF-8");
  Check(std::strcmp(before.GetCodePageName(), "UTF-8") == 0, "the replaced converter stays usable");

  const VEKUnicodeString narrow(sample.narrow);
  Check(QEL::GetMainRepEncoding(narrow) == QELStringMainRepNarrow, "narrow main representation");
  // This must run before ConvertToUCChar, which creates the view that is then kept.
  Check(!QEL::internal::IsSecondViewAvailable(narrow), "no view before it is asked for");
  const unsigned short* view = narrow.ConvertToUCChar();
  // The sample's units hold no terminator, so the zero after them is checked separately, at index
  // 5 for 932.
  Check(std::memcmp(view, sample.units.data(), sample.units.size() * 2) == 0 && view[sample.units.size()] == 0,
        "the UTF-16 view");
  Check(QEL::internal::IsSecondViewAvailable(narrow), "the view is kept");
  Check(narrow.GetLengthInChar() == static_cast<int>(sample.units.size()), "length in UTF-16 units");
  Check(std::strcmp(narrow.ConvertToChar(), sample.narrow) == 0, "the narrow form is the text itself");

  VEKUnicodeString wide;
  // Each unit is passed as a whole code point, which works only while the samples have no
  // surrogate pairs.
  for (unsigned short u : sample.units) wide += VEKUnicodeChar::BuildFromUCChar32(u);
  Check(QEL::GetMainRepEncoding(wide) == QELStringMainRepUTF16, "UTF-16 main representation");
  Check(std::strcmp(wide.ConvertToChar(), sample.narrow) == 0, "the narrow view of UTF-16 text");
  Check(wide.GetLengthInByte() == static_cast<int>(std::strlen(sample.narrow)), "length in bytes");
  // Equal strings must hash alike, or a hashed lookup would miss text held in the other encoding.
  Check(narrow.ComputeHashKey() == wide.ComputeHashKey(), "one hash in either encoding");
  Check(narrow == wide, "equal texts in either encoding");

  if (vek::test::g_failures != 0) return 1;
  std::printf("ok\n");
  return 0;
}
