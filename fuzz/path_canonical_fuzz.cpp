// Path build and canonical form: any text builds or fails without reading past its NUL; a built
// drive or UNC path is canonical (extended prefix, '\' only, no runs, no dot components below
// 260 units) and building its text again gives the same text (a long one: from the second build
// on). The cuts and joins then run on it.
// The first byte chooses how the rest becomes UTF-16: even, one unit per byte; odd, byte pairs.
#include <veksys/path.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::u16string TextOf(const QELSysPathImpl& p) {
  return p.getText() != nullptr ? std::u16string(p.getText(), p.getLength()) : std::u16string();
}

// No "." or ".." component and no empty one between separators in [from, end).
bool DotFree(const std::u16string& t, size_t from) {
  size_t start = from;
  for (size_t i = from; i <= t.size(); ++i) {
    if (i < t.size() && t[i] != u'\\') continue;
    const std::u16string_view c(t.data() + start, i - start);
    if (c == u"." || c == u"..") return false;
    if (c.empty() && i < t.size()) return false;
    start = i + 1;
  }
  return true;
}

// resolved: the text built came from fewer than 260 units, so its dots must be gone.
void CheckCanonical(const QELSysPathImpl& p, bool resolved) {
  const std::u16string t = TextOf(p);
  const uint32_t mask = p.getTypeMask();
  Check(p.getText() != nullptr && std::char_traits<char16_t>::length(p.getText()) == t.size());
  if (p.IsUrl()) return;
  Check((mask & QELSysPathBitCanonical) != 0);
  Check(t.find(u'/') == t.npos);
  if ((mask & QELSysPathBitDrive) != 0) {
    Check(t.size() >= 7 && t.compare(0, 4, u"\\\\?\\") == 0 && t[5] == u':');
    if (resolved) Check(DotFree(t, t[6] == u'\\' ? 7 : 6));
  } else if ((mask & QELSysPathBitUNC) != 0) {
    Check(t.compare(0, 8, u"\\\\?\\UNC\\") == 0);
    const size_t server = t.find(u'\\', 8);
    if (server != t.npos && resolved) Check(DotFree(t, server + 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool pairs = (data[0] & 1) != 0;
  ++data;
  --size;
  const size_t units = pairs ? size / 2 : size;
  // An exact-size copy, so that ASan sees any read past the NUL.
  auto* text = static_cast<char16_t*>(std::malloc((units + 1) * sizeof(char16_t)));
  if (text == nullptr) return 0;
  for (size_t i = 0; i < units; ++i)
    text[i] = pairs ? char16_t(data[2 * i] | (data[2 * i + 1] << 8)) : char16_t(data[i]);
  text[units] = u'\0';

  QELSysPathImpl first;
  if (SUCCEEDED(first.BuildFromWCHAR(text))) {
    CheckCanonical(first, units < 260);
  }
  // Relative texts are classified before '/' becomes '\' ("a/b" builds, "a\b" does not), so
  // only the canonicalised kinds must rebuild to themselves.
  if (first.isAbsolute()) {
    QELSysPathImpl second, third;
    Check(SUCCEEDED(second.BuildFromWCHAR(first.getText())));
    Check(SUCCEEDED(third.BuildFromWCHAR(second.getText())));
    Check(TextOf(third) == TextOf(second));
    Check(second.getTypeMask() == first.getTypeMask());
    // A text below 260 units is final at once. A longer one keeps its dots and a second trailing
    // separator; when collapsing brought its tail below 260, the next build resolves the dots.
    const std::u16string a = TextOf(first), b = TextOf(second);
    if (units < 260) Check(a == b);
    Check((a == b) == (first == second));
  }
  if (first.IsValid()) {
    QELSysPathImpl parent;
    VEKUnicodeString name, extension;
    const HRESULT cut = first.split(parent, name);
    Check(cut == S_OK || cut == S_FALSE);
    // A relative "\\x" (from "//x") cuts into a bare "\\" that canonicalises to "\\?\UNC\".
    if (cut == S_OK)
      Check(parent.getText() != nullptr && std::char_traits<char16_t>::length(parent.getText()) == parent.getLength() &&
            parent.getLength() <= first.getLength() + 6);
    first.getExtension(extension);
    QELSysPathImpl joined(first);
    if (SUCCEEDED(joined.append(u"..\\x/./y")) && joined.IsValid()) CheckCanonical(joined, first.getLength() + 9 < 260);
    QELSysPathImpl edited(first);
    edited.addExtension(u"gz");
    edited.removeExtension();
  }
  // The same units as UTF-8 bytes, when they are some.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  QELSysPathImpl fromUtf8;
  if (bytes.find('\0') == bytes.npos && SUCCEEDED(fromUtf8.BuildFromUTF8(bytes.c_str())))
    CheckCanonical(fromUtf8, bytes.size() < 260);
  std::free(text);
  return 0;
}
