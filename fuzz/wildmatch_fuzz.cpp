// WildMatch: first byte picks the split, then subject | pattern over a small alphabet. Without a
// quote in the pattern the answer must equal a plain glob model's ('*' any run, the rest literal);
// any call over one second fails, however many wildcards the pattern holds.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <veksys/unicodestring.h>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Whole-string glob match by dynamic programming over the pattern (O(n*m), O(m) memory).
bool Glob(const std::u16string& s, const std::u16string& p) {
  std::vector<char> row(p.size() + 1, 0), next(p.size() + 1, 0);
  row[0] = 1;
  for (size_t j = 1; j <= p.size(); ++j) row[j] = row[j - 1] && p[j - 1] == u'*';
  for (size_t i = 1; i <= s.size(); ++i) {
    next[0] = 0;
    for (size_t j = 1; j <= p.size(); ++j)
      next[j] = p[j - 1] == u'*' ? (next[j - 1] || row[j]) : (row[j - 1] && p[j - 1] == s[i - 1]);
    row.swap(next);
  }
  return row[p.size()] != 0;
}

std::u16string Units(const uint8_t* data, size_t n) {
  static const char16_t kAlphabet[] = {u'a', u'b', u'*', u'\'', u'a', u'*', u'\xE9', u'\xD83D'};
  std::u16string out;
  for (size_t i = 0; i < n; ++i) out += kAlphabet[data[i] % 8];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t split = size > 1 ? data[0] % size : 0;
  const std::u16string subject = Units(data + 1, split);
  const std::u16string pattern = Units(data + 1 + split, size - 1 - split);
  VEKUnicodeString s, p;
  s.BuildFromUCChar(reinterpret_cast<const unsigned short*>(subject.data()), int(subject.size()));
  p.BuildFromUCChar(reinterpret_cast<const unsigned short*>(pattern.data()), int(pattern.size()));
  const auto start = std::chrono::steady_clock::now();
  const unsigned char got = s.WildMatch(p, VEKUnicodeChar('*'), VEKUnicodeChar('\''));
  Check(std::chrono::steady_clock::now() - start < std::chrono::seconds(1));
  if (pattern.find(u'\'') == std::u16string::npos) Check((got != 0) == Glob(subject, pattern));
  return 0;
}
