// VEKUnicodeString::WildMatch: whole-string wildcard matching with a quote character that makes
// stretches of the pattern literal.
#include <veksys/unicodestring.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using Unit = unsigned short;

// The matcher is a recursion over suffixes: every call is (subject from i, pattern from j). A
// call either answers at once or is the "or" of one or two calls, possibly behind a prefix test,
// so the answer is whether some chain of calls reaches an accepting one. That reachability is
// walked with an explicit stack and a visited set on (i, j): each pair is examined once, the
// cost is polynomial however many anyString characters the pattern holds, and deep inputs
// cannot exhaust the thread's stack.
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
    std::vector<std::pair<int, int>> pending{{0, 0}};
    while (!pending.empty()) {
      const auto [i, j] = pending.back();
      pending.pop_back();
      if (!MarkVisited(i, j)) continue;
      Step step = Examine(i, j);
      if (step.accepted) return true;
      // The second branch goes first so that the first one is explored first, as in the recursion.
      for (int k = step.count - 1; k >= 0; --k) pending.push_back(step.next[k]);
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
  }

  int NextQuote(int j) const { return j <= m_np ? m_nextQuote[j] : -1; }
  int Unquoted(int j) const { return j <= m_np ? m_unquotedStar[j] : -1; }

  bool SubjectHolds(int i, const Unit* text, int n) const {
    return n >= 0 && i <= m_ns - n && (n == 0 || std::memcmp(m_s + i, text, size_t(n) * sizeof(Unit)) == 0);
  }

  // The pattern from j with its quotes resolved: a quoted stretch loses its two quotes, a doubled
  // quote becomes one; with an unclosed quote anywhere the text stays exactly as written.
  const std::vector<Unit>& QuotesRemoved(int j) {
    auto found = m_removed.find(j);
    if (found != m_removed.end()) return found->second;
    std::vector<Unit> out;
    bool closed = true;
    int pos = j;
    for (;;) {
      const int open = NextQuote(pos);
      if (open < 0) {
        out.insert(out.end(), m_p + pos, m_p + m_np);
        break;
      }
      const int close = NextQuote(open + m_quoteLength);
      if (close < 0) {
        closed = false;
        break;
      }
      const int keepEnd = close == open + m_quoteLength ? close : open;  // a doubled quote keeps one
      out.insert(out.end(), m_p + pos, m_p + keepEnd);
      if (close != open + m_quoteLength) out.insert(out.end(), m_p + open + m_quoteLength, m_p + close);
      pos = close + m_quoteLength;
    }
    if (!closed) out.assign(m_p + j, m_p + m_np);
    return m_removed.emplace(j, std::move(out)).first->second;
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
      const std::vector<Unit>& literal = QuotesRemoved(j);
      const int n = int(literal.size());
      step.accepted = m_ns - i == n && SubjectHolds(i, literal.data(), n);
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

  // A dense bitmap while the pair space is small, a hash set of the pairs seen beyond that.
  bool MarkVisited(int i, int j) {
    const uint64_t width = uint64_t(m_np) + 1;
    const uint64_t key = uint64_t(i) * width + uint64_t(j);
    const uint64_t pairs = (uint64_t(m_ns) + 1) * width;
    if (pairs <= kDenseLimit) {
      if (m_dense.empty()) m_dense.assign(size_t((pairs + 63) / 64), 0);
      uint64_t& word = m_dense[size_t(key / 64)];
      const uint64_t bit = uint64_t(1) << (key % 64);
      if ((word & bit) != 0) return false;
      word |= bit;
      return true;
    }
    return m_sparse.insert(key).second;
  }

  static constexpr uint64_t kDenseLimit = uint64_t(1) << 27;  // 16 MB of bits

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
  std::unordered_map<int, std::vector<Unit>> m_removed;
  std::vector<uint64_t> m_dense;
  std::unordered_set<uint64_t> m_sparse;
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
