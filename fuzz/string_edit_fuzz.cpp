// Fuzz target: random edit sequences applied to a VEKUnicodeString and to a std::u16string model
// side by side; any difference in text or result traps. Shared copies must never change.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <veksys/unicodestring.h>

namespace {

// Bytes of the input read as small numbers and short texts over an alphabet that makes matches
// likely and includes both halves of a pair, a lone half and a non-ASCII unit.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool More() const { return m_pos < m_size; }
  // Gives 0 once the input is used up, so a step that starts on the last byte still has all its
  // operands.
  int Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  // Both ends are included: Small(-1, 12) has 14 values, so byte 13 gives 12 and byte 14 wraps
  // round to -1.
  int Small(int low, int high) { return low + Byte() % (high - low + 1); }
  std::u16string Text() {
    static const char16_t kAlphabet[] = {u'a', u'b', u' ', 0xD83D, 0xDE00, 0xE9, u'a', u'b'};
    std::u16string t(size_t(Small(0, 5)), u'a');
    for (char16_t& u : t) u = kAlphabet[Byte() % 8];
    return t;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Built from the reported length rather than up to a terminator, so a wrong length shows up as a
// difference too.
std::u16string Units(const VEKUnicodeString& s) {
  const unsigned short* p = s.ConvertToUCChar();
  return std::u16string(reinterpret_cast<const char16_t*>(p), size_t(s.GetLengthInChar()));
}

// ASCII-only text as a narrow block (so both main representations are exercised), else UTF-16.
VEKUnicodeString Make(const std::u16string& t, bool preferNarrow) {
  bool ascii = true;
  for (char16_t u : t) ascii = ascii && u < 0x80;
  if (ascii && preferNarrow) return VEKUnicodeString(std::string(t.begin(), t.end()).c_str());
  VEKUnicodeString s;
  // Each unit is appended as a character of its own, so a pair arrives as two halves and must
  // still come out as the same two units.
  for (char16_t u : t) s += VEKUnicodeChar::BuildFromUCChar32(u);
  return s;
}

bool ValidRange(const std::u16string& m, int index, int count) {
  // The sum is taken in 64 bits so it cannot overflow. An empty range right at the end is valid:
  // index 3, count 0 in a text of 3.
  return index >= 0 && count >= 0 && int64_t(index) + count <= int64_t(m.size());
}

// A backward search counts start from the end of the text. In "abab", looking for "ab" backward
// from 0 begins at position 2 and finds it there; from 1 it begins at position 1 and finds 0. An
// empty needle, or a start outside the text, gives -1.
int ModelSearch(const std::u16string& m, const std::u16string& sub, int start, bool forward) {
  const int n = int(m.size());
  const int k = int(sub.size());
  if (start < 0 || start >= n || k < 1) return -1;
  if (forward) {
    for (int p = start; p <= n - k; ++p)
      if (m.compare(size_t(p), size_t(k), sub) == 0) return p;
    return -1;
  }
  for (int p = n - k - start; p >= 0; --p)
    if (m.compare(size_t(p), size_t(k), sub) == 0) return p;
  return -1;
}

// Code points as the strip reads them: a high half combines only with a following low half.
std::vector<std::pair<size_t, size_t>> Characters(const std::u16string& m) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i < m.size();) {
    // The bound on i + 1 is tested before that unit is read, so a high half at the very end counts
    // as a lone character.
    const bool pair = m[i] >= 0xD800 && m[i] <= 0xDBFF && i + 1 < m.size() && m[i + 1] >= 0xDC00 && m[i + 1] <= 0xDFFF;
    out.push_back({i, pair ? 2 : 1});
    i += pair ? 2 : 1;
  }
  return out;
}

uint32_t CodePoint(const std::u16string& m, std::pair<size_t, size_t> c) {
  // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  return c.second == 2 ? 0x10000u + ((uint32_t(m[c.first]) - 0xD800u) << 10) + (uint32_t(m[c.first + 1]) - 0xDC00u)
                       : m[c.first];
}

// Bit 1 strips the front and bit 2 the back, so 0 strips nothing and 5 only the front; 4 alone
// removes the character everywhere. Whole characters are compared, so stripping DE00 leaves the
// pair D83D DE00 intact.
std::u16string ModelStrip(const std::u16string& m, int mode, uint32_t cp) {
  if (cp == 0) return m;
  const auto chars = Characters(m);
  std::u16string out;
  if (mode == 4) {
    for (auto c : chars)
      if (CodePoint(m, c) != cp) out += m.substr(c.first, c.second);
    return out;
  }
  size_t lead = 0;
  size_t end = chars.size();
  if (mode & 1)
    while (lead < end && CodePoint(m, chars[lead]) == cp) ++lead;
  if (mode & 2)
    while (end > lead && CodePoint(m, chars[end - 1]) == cp) --end;
  // Nothing is left, or the text was empty; without this return, chars[end - 1] could index before
  // the first entry.
  if (lead == end) return out;
  const size_t from = chars[lead].first;
  const size_t to = chars[end - 1].first + chars[end - 1].second;
  return m.substr(from, to - from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  std::u16string model = in.Text();
  VEKUnicodeString s = Make(model, true);
  // Copies of the string paired with the text they had when taken, compared again once all edits
  // are done.
  std::vector<std::pair<VEKUnicodeString, std::u16string>> snapshots;
  // Repeated replacements grow the text geometrically: a bound keeps each input quick.
  for (int step = 0; step < 64 && in.More() && model.size() < 2048; ++step) {
    const int op = in.Byte() % 12;
    // These operands are read for every operation, even one that ignores them. The ranges reach -1
    // and past short texts, so invalid arguments are common.
    const int index = in.Small(-1, 12);
    const int count = in.Small(-1, 6);
    const std::u16string text = in.Text();
    const VEKUnicodeString arg = Make(text, in.Byte() & 1);
    switch (op) {
      case 0:
        s.Insert(index, arg);
        // An index equal to the size appends; any other index outside the text must leave the
        // string unchanged.
        if (index >= 0 && size_t(index) <= model.size()) model.insert(size_t(index), text);
        break;
      case 1:
        s.Remove(index, count);
        if (ValidRange(model, index, count)) model.erase(size_t(index), size_t(count));
        break;
      case 2:
        s.ReplaceSubString(index, count, arg);
        if (ValidRange(model, index, count)) model.replace(size_t(index), size_t(count), text);
        break;
      case 3: {
        const int length = in.Small(-1, 8);
        s.ReplaceSubString(index, count, arg, length);
        if (ValidRange(model, index, count) && length >= 0) {
          // The replacement is cut or padded with spaces to exactly length units: "ab" becomes "a"
          // for 1 and "ab  " for 4.
          std::u16string put = text.substr(0, size_t(length));
          put.resize(size_t(length), u' ');
          model.replace(size_t(index), size_t(count), put);
        }
        break;
      }
      case 4: {
        // Worked out before the edit, as the call both changes the string and returns the
        // position. With "abba" and "ba" it is 2, and the text becomes "abab".
        const int expected = ModelSearch(model, text, 0, true);
        Check(s.ReplaceSubString(arg, Make(model.substr(0, 2), true)) == expected);
        if (expected >= 0) model.replace(size_t(expected), text.size(), model.substr(0, 2));
        break;
      }
      case 5: {
        const std::u16string with = in.Text();
        s.ReplaceAll(arg, Make(with, true));
        if (!text.empty() && model.size() >= text.size()) {
          std::u16string out;
          size_t p = 0;
          // The search resumes after each match in the old text, so matches do not overlap and
          // inserted text is not searched again: replacing "aa" by "b" in "aaa" gives "ba".
          for (size_t i; (i = model.find(text, p)) != std::u16string::npos; p = i + text.size()) out += model.substr(p, i - p) + with;
          model = out + model.substr(p);
        }
        break;
      }
      case 6: {
        const bool forward = in.Byte() & 1;
        Check(s.SearchSubString(arg, index, forward ? VEKUnicodeString::VEKSearchForward
                                                    : VEKUnicodeString::VEKSearchBackward) ==
              ModelSearch(model, text, index, forward));
        break;
      }
      case 7: {
        const VEKUnicodeString piece = s.SubString(index, count);
        const bool valid = index >= 0 && count > 0 && int64_t(index) + count <= int64_t(model.size());
        Check(Units(piece) == (valid ? model.substr(size_t(index), size_t(count)) : std::u16string()));
        break;
      }
      case 8: {
        const uint32_t fill = in.Byte() & 1 ? 0x1F600 : u'x';
        const int truncate = in.Byte() & 1;
        const int n = in.Small(-1, 14);
        s.Resize(n, VEKUnicodeChar::BuildFromUCChar32(fill), truncate);
        if (n < 1) {
          model.clear();
        } else if (size_t(n) < model.size()) {
          // Without the truncate flag a smaller size leaves the text as it is; with it the cut is
          // by units and may split a pair.
          if (truncate) model.resize(size_t(n));
        } else {
          // Only whole fill characters are added. Growing 3 units to 6 with a two-unit fill stops
          // at 5, since another pair would make 7.
          const size_t k = fill > 0xFFFF ? 2 : 1;
          while (model.size() + k <= size_t(n)) model += fill > 0xFFFF ? u"\U0001F600" : u"x";
        }
        break;
      }
      case 9: {
        static const uint32_t kStripped[] = {u' ', u'a', 0xE9, 0x1F600, 0xDE00, 0};
        const int mode = in.Small(0, 5);
        const uint32_t cp = kStripped[in.Byte() % 6];
        const VEKUnicodeString stripped =
            s.Strip(static_cast<VEKUnicodeString::VEKStripMode>(mode), VEKUnicodeChar::BuildFromUCChar32(cp));
        Check(Units(stripped) == ModelStrip(model, mode, cp));
        break;
      }
      case 10:
        if (snapshots.size() < 4) snapshots.emplace_back(s, model);
        break;
      case 11:
        // The model is left alone here, so the check after the switch demands that neither call
        // alters the text.
        if (in.Byte() & 1)
          QEL::Pack(s);
        else
          QEL::Isolate(s);
        break;
    }
    Check(Units(s) == model);
    Check(s.GetLengthInChar() == int(model.size()));
  }
  // Checked last, so that an edit to s that leaked into a shared copy at any step is caught.
  for (const auto& [copy, text] : snapshots) Check(Units(copy) == text);
  return 0;
}
