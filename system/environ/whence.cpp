// VEKWhence and its candidate test, over the file-system layer's program check.
#include <veksys/whence.h>

#include <veksys/environ.h>
#include <veksys/token.h>
#include <veksys/unicodestring.h>

#include <cstdio>
#include <string>

#include "platform/fs/file_ops.h"
#include "platform/fs/path_map.h"

namespace {

using vek::platform::ProgramKind;

// Finds a program by trying the name as given and then under the PATH entries in order, stopping
// at the first hit, which is left in result. Every try goes through the same candidate test, which
// probes the cleaned text first and then with .exe and .bat added.
std::u16string Units(const VEKUnicodeString& text) {
  const unsigned short* units = text.ConvertToUCChar();
  if (units == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(units), size_t(text.GetLengthInChar()));
}

// 0 for a program, -2 for a directory, -1 for nothing.
int Probe(const VEKUnicodeString& path) {
  switch (vek::platform::ClassifyProgram(Units(path))) {
    case ProgramKind::kProgram: return 0;
    case ProgramKind::kDirectory: return -2;
    default: return -1;
  }
}

// A PATH entry names a Linux directory; path values keep their Windows form.
VEKUnicodeString WindowsFormOfEntry(const VEKUnicodeString& entry) {
  const char* text = entry.ConvertToChar();
  if (text == nullptr || text[0] != '/') return entry;
  VEKUnicodeString mapped;
  const std::string windows = vek::platform::WindowsFormOfNativePath(text);
  mapped.BuildFromUTF8(windows.c_str(), windows.size());
  return mapped;
}

}  // namespace

int WhenceTryCandidate(VEKUnicodeString& candidate) {
  // Quotes go first, so a blank that stood just inside the closing quote is trailing when the
  // second strip runs.
  candidate = candidate.Strip(VEKUnicodeString::VEKStripBoth, VEKUnicodeChar('"'))
                  .Strip(VEKUnicodeString::VEKStripTrailing, VEKUnicodeChar(' '));
  int rc = Probe(candidate);
  if (rc == 0) return 0;
  for (const char* extension : {".exe", ".bat"}) {
    const VEKUnicodeString tried = candidate + extension;
    rc = Probe(tried);
    if (rc == 0) {
      // candidate takes the extension only on a hit; after a miss it holds the cleaned text alone.
      candidate = tried;
      return 0;
    }
  }
  return rc;
}

int VEKWhence(VEKUnicodeString& result, const VEKUnicodeString& name) {
  result = name;
  if (WhenceTryCandidate(result) == 0) return 0;

  VEKUnicodeString path;
  if (!QELGetEnvInt("PATH", &path) || path.IsEmpty()) {
    std::perror("VEKWhence -> VEKGetEnvU() | PATH incorrect ");
    return -1;
  }
  VEKToken entries(path, 0);
  const VEKUnicodeString separators(":");
  for (;;) {
    unsigned char found = 0;
    const VEKUnicodeString entry = entries.GetNextToken(separators, &found);
    // The end of the list and an empty entry both end the search with -2; -1 is kept for a missing
    // or empty PATH.
    if (!found || entry.IsEmpty()) return -2;
    result = WindowsFormOfEntry(entry) + "\\" + name;
    if (WhenceTryCandidate(result) == 0) return 0;
  }
}
