// VEKUnicodeString::WildMatch: whole-string wildcard matching with a quote character that makes
// stretches of the pattern literal.
#include <veksys/unicodestring.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

using Unit = unsigned short;

// The matcher is a recursion over suffixes: every call is (subject from i, pattern from j). A
// call either answers at once or is the "or" of one or two calls, possibly behind a prefix test,
// so the answer is whether some chain of calls reaches an accepting one. Every step leads to a
// later pair: a larger i, or the same i and a larger j. So the pairs are walked row by row (one
// row per subject position, in increasing j), each pair once: the cost stays polynomial however
// many anyString characters the pattern holds, deep inputs cannot exhaust the stack, and only the
// rows still ahead are kept. Memory is O(pattern), whatever the subject's length: a ring of
// kRingRows dense rows of (pattern + 1) bits for the near rows, and a set of the pairs further
// ahead (a step lands in the column after a wildcard or a quote, at most one literal's length
// ahead, so that set holds O(pattern) pairs), besides a few tables of pattern length.
class WildMatcher {
 public:
  WildMatcher(const Unit* s, int ns, const Unit* p, int np, const VEKUnicodeString& star, char32_t starCode,
              const VEKUnicodeString& quote)
      : m_s(s), m_ns(ns), m_p(p), m_np(np), m_starCode(starCode) {
    m_starUnits = star.ConvertToUCChar();
    m_starLength = star.GetLengthInChar();
    m_quoteUnits = quote.ConvertToUCChar();
    m_quoteLength = quote.GetLengthInChar();
    BuildTables();
  }

  bool Run() {
    m_words = (size_t(m_np) + 1 + 63) / 64;
    m_ring.assign(kRingRows * m_words, 0);
    m_row = 0;
    Mark(0, 0);
    for (int i = 0; i <= m_ns; ++i) {
      m_row = i;
      uint64_t* row = Row(i);
      for (auto far = m_far.begin(); far != m_far.end() && int(*far / Width()) == i; far = m_far.erase(far)) {
        const uint64_t j = *far % Width();
        row[j / 64] |= uint64_t(1) << (j % 64);
      }
      // Steps within the row only set later bits, so one pass over the words sees them all.
      for (size_t w = 0; w < m_words; ++w) {
        while (row[w] != 0) {
          const int bit = __builtin_ctzll(row[w]);
          row[w] &= row[w] - 1;
          const Step step = Examine(i, int(w * 64) + bit);
          if (step.accepted) return true;
          for (int k = 0; k < step.count; ++k) Mark(step.next[k].first, step.next[k].second);
        }
      }
    }
    return false;
  }

 private:
  struct Step {
    bool accepted = false;
    int count = 0;  // successors to try; none and not accepted means this call answers 0
    std::pair<int, int> next[2];
  };

  static bool MatchesAt(const Unit* text, int n, int at, const Unit* needle, int m) {
    return m > 0 && at >= 0 && at <= n - m && std::memcmp(text + at, needle, size_t(m) * sizeof(Unit)) == 0;
  }

  // Whether the pattern character at j is anyString, by code point with a surrogate pair combined.
  // An empty needle (U+0000) is never a wildcard: an empty pattern's "first character" would
  // otherwise match it and the recursion would never end.
  bool IsStarAt(int j) const {
    if (m_starLength < 1 || j >= m_np) return false;
    char32_t code = m_p[j];
    if (code >= 0xD800 && code <= 0xDBFF && j + 1 < m_np && m_p[j + 1] >= 0xDC00 && m_p[j + 1] <= 0xDFFF)
      code = 0x10000 + ((code - 0xD800) << 10) + (m_p[j + 1] - 0xDC00);
    return code == m_starCode;
  }

  // First positions of the quote and of anyString at or after each pattern position, and the
  // first anyString outside quotes (-1: none, or an unclosed quote comes first).
  void BuildTables() {
    m_nextQuote.assign(size_t(m_np) + 2, -1);
    m_nextStar.assign(size_t(m_np) + 2, -1);
    m_unquotedStar.assign(size_t(m_np) + 2, -1);
    for (int j = m_np - 1; j >= 0; --j) {
      m_nextQuote[j] = MatchesAt(m_p, m_np, j, m_quoteUnits, m_quoteLength) ? j : m_nextQuote[j + 1];
      m_nextStar[j] = MatchesAt(m_p, m_np, j, m_starUnits, m_starLength) ? j : m_nextStar[j + 1];
    }
    for (int j = m_np - 1; j >= 0; --j) {
      const int q = m_nextQuote[j];
      const int k = m_nextStar[j];
      if (q < 0 || k < 0 || k < q) {
        m_unquotedStar[j] = k;
        continue;
      }
      const int close = NextQuote(q + m_quoteLength);
      m_unquotedStar[j] = close < 0 ? -1 : Unquoted(close + m_quoteLength);
    }
    // The length of the pattern from j with its quotes resolved, and whether every quote from j
    // on is closed (else the text stays as written).
    m_resolvedLength.assign(size_t(m_np) + 1, 0);
    m_quotesClosed.assign(size_t(m_np) + 1, true);
    for (int j = m_np; j >= 0; --j) {
      const int open = NextQuote(j);
      const int close = open < 0 ? -1 : NextQuote(open + m_quoteLength);
      if (open < 0) {
        m_resolvedLength[size_t(j)] = m_np - j;
        continue;
      }
      const int rest = close + m_quoteLength;
      m_quotesClosed[size_t(j)] = close >= 0 && m_quotesClosed[size_t(rest)];
      if (!m_quotesClosed[size_t(j)]) {
        m_resolvedLength[size_t(j)] = m_np - j;
        continue;
      }
      const int kept = close == open + m_quoteLength ? close - j : (open - j) + (close - open - m_quoteLength);
      m_resolvedLength[size_t(j)] = kept + m_resolvedLength[size_t(rest)];
    }
  }

  int NextQuote(int j) const { return j <= m_np ? m_nextQuote[j] : -1; }
  int Unquoted(int j) const { return j <= m_np ? m_unquotedStar[j] : -1; }

  bool SubjectHolds(int i, const Unit* text, int n) const {
    return n >= 0 && i <= m_ns - n && (n == 0 || std::memcmp(m_s + i, text, size_t(n) * sizeof(Unit)) == 0);
  }

  // Whether the subject from i is the pattern from j with its quotes resolved: a quoted stretch
  // loses its two quotes, a doubled quote becomes one; with an unclosed quote anywhere the text
  // stays exactly as written. Compared in place, without a copy of the pattern.
  bool LiteralHolds(int i, int j) const {
    if (m_ns - i != m_resolvedLength[size_t(j)]) return false;
    if (!m_quotesClosed[size_t(j)]) return SubjectHolds(i, m_p + j, m_np - j);
    int at = i;
    int pos = j;
    for (;;) {
      const int open = NextQuote(pos);
      if (open < 0) return SubjectHolds(at, m_p + pos, m_np - pos);
      const int close = NextQuote(open + m_quoteLength);
      const bool doubled = close == open + m_quoteLength;
      const int keepEnd = doubled ? close : open;  // a doubled quote keeps one
      if (!SubjectHolds(at, m_p + pos, keepEnd - pos)) return false;
      at += keepEnd - pos;
      if (!doubled) {
        const int stretch = close - open - m_quoteLength;
        if (!SubjectHolds(at, m_p + open + m_quoteLength, stretch)) return false;
        at += stretch;
      }
      pos = close + m_quoteLength;
    }
  }

  // The prefix of length spos before the wildcard at j + spos: it must open the subject, then the
  // wildcard matches nothing or swallows one more subject unit.
  Step AroundStar(int i, int j, int spos) const {
    Step step;
    if (!SubjectHolds(i, m_p + j, spos)) return step;
    step.count = 2;
    step.next[0] = {i + spos, j + spos + m_starLength};
    step.next[1] = {std::min(i + spos + 1, m_ns), j + spos};  // past the end the subject is empty
    return step;
  }

  Step Examine(int i, int j) {
    Step step;
    if (i >= m_ns) {
      if (IsStarAt(j)) {
        step.count = 1;
        step.next[0] = {i, j + m_starLength};
      } else {
        step.accepted = j >= m_np;
      }
      return step;
    }
    if (IsStarAt(j)) {
      step.count = 2;
      step.next[0] = {i, j + m_starLength};
      step.next[1] = {i + 1, j};
      return step;
    }
    const int qpos = m_nextQuote[j] < 0 ? -1 : m_nextQuote[j] - j;
    const int spos = m_nextStar[j] < 0 ? -1 : m_nextStar[j] - j;
    if (qpos < 0) {
      if (spos < 0) {
        step.accepted = m_ns - i == m_np - j && SubjectHolds(i, m_p + j, m_np - j);
        return step;
      }
      return AroundStar(i, j, spos);
    }
    const int u = m_unquotedStar[j] < 0 ? -1 : m_unquotedStar[j] - j;
    if (u < 0) {
      step.accepted = LiteralHolds(i, j);
      return step;
    }
    if (u < qpos) return AroundStar(i, j, u);
    const int closeAt = NextQuote(j + qpos + m_quoteLength);
    if (closeAt < 0) return step;  // cannot happen: an unquoted wildcard after qpos needs a closing quote
    const int q2 = closeAt - j;
    if (q2 == qpos + m_quoteLength) {
      // A doubled quote: the text before it and one quote character.
      if (!SubjectHolds(i, m_p + j, q2)) return step;
      step.count = 1;
      step.next[0] = {i + q2, j + q2 + m_quoteLength};
      return step;
    }
    // A quoted stretch: the text before it, then the stretch itself without its quotes.
    const int stretch = q2 - qpos - m_quoteLength;
    if (!SubjectHolds(i, m_p + j, qpos) || !SubjectHolds(i + qpos, m_p + j + qpos + m_quoteLength, stretch))
      return step;
    step.count = 1;
    step.next[0] = {i + qpos + stretch, j + q2 + m_quoteLength};
    return step;
  }

  uint64_t Width() const { return uint64_t(m_np) + 1; }
  uint64_t* Row(int i) { return m_ring.data() + size_t(i % kRingRows) * m_words; }

  // Records pair (i, j) as reachable: every step goes forward, so a pair marked once is examined
  // once, when its row comes.
  void Mark(int i, int j) {
    if (i - m_row < kRingRows)
      Row(i)[size_t(j) / 64] |= uint64_t(1) << (j % 64);
    else
      m_far.insert(uint64_t(i) * Width() + uint64_t(j));
  }

  static constexpr int kRingRows = 64;

  const Unit* m_s;
  int m_ns;
  const Unit* m_p;
  int m_np;
  char32_t m_starCode;
  const Unit* m_starUnits = nullptr;
  int m_starLength = 0;
  const Unit* m_quoteUnits = nullptr;
  int m_quoteLength = 0;
  std::vector<int> m_nextQuote;
  std::vector<int> m_nextStar;
  std::vector<int> m_unquotedStar;
  std::vector<int> m_resolvedLength;
  std::vector<bool> m_quotesClosed;
  size_t m_words = 0;
  int m_row = 0;                 // the row being walked
  std::vector<uint64_t> m_ring;  // rows m_row .. m_row + kRingRows - 1, by i % kRingRows
  std::set<uint64_t> m_far;      // pairs further ahead, as i * (pattern + 1) + j
};

}  // namespace

unsigned char VEKUnicodeString::WildMatch(const VEKUnicodeString& pattern, const VEKUnicodeChar& anyString,
                                          const VEKUnicodeChar& quote) const {
  // A moved-from string answers like an empty one.
  static const Unit kNone = 0;
  const int ns = GetLengthInChar();
  const int np = pattern.GetLengthInChar();
  const Unit* s = ns > 0 ? ConvertToUCChar() : &kNone;
  const Unit* p = np > 0 ? pattern.ConvertToUCChar() : &kNone;
  // One-character strings of the two characters: empty for U+0000, a surrogate pair above U+FFFF.
  const VEKUnicodeString star(anyString, 1);
  const VEKUnicodeString quoteText(quote, 1);
  WildMatcher matcher(s, ns, p, np, star, anyString.ConvertToChar32(), quoteText);
  return matcher.Run() ? 1 : 0;
}
