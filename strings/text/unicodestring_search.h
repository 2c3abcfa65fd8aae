// The unit search shared by the substring searches, replacements and splits of the string
// classes.
#pragma once

#include <cstring>

namespace vek::strings {

// First (forward) or last (backward, start counted from the end) position of the m units of sub
// in the n units of text; -1 for an empty sub or a start outside the text. Units compare raw.
template <class Unit>
int SearchUnitsOf(const Unit* text, int n, const Unit* sub, int m, int start, bool forward) {
  if (start < 0 || start >= n || m < 1) return -1;
  const size_t bytes = size_t(m) * sizeof(Unit);
  if (forward) {
    if (n - m < 0 || start > n - m) return -1;
    for (int p = start; p <= n - m; ++p)
      if (text[p] == sub[0] && std::memcmp(text + p, sub, bytes) == 0) return p;
    return -1;
  }
  for (int p = n - m - start; p >= 0; --p)
    if (text[p] == sub[0] && std::memcmp(text + p, sub, bytes) == 0) return p;
  return -1;
}

int SearchUnits(const unsigned short* text, int n, const unsigned short* sub, int m, int start, bool forward);

}  // namespace vek::strings
