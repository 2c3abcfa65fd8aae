// The full-width fold: full-width forms to their half-width counterparts, one table.
#include "strings/locale/collation.h"

namespace vek::strings {
namespace {

struct FoldRange {
  uint16_t first;
  uint16_t last;
  uint16_t target;  // the fold of first; the range maps in order
};

constexpr FoldRange kFullWidthFold[] = {
    {0x3000, 0x3000, 0x0020},  // ideographic space
    {0xFF01, 0xFF5E, 0x0021},  // full-width ASCII
    {0xFF5F, 0xFF5F, 0x2985},  // white parentheses
    {0xFF60, 0xFF60, 0x2986},
    {0xFFE0, 0xFFE0, 0x00A2},  // cent, pound, not, macron, broken bar, yen, won
    {0xFFE1, 0xFFE1, 0x00A3},
    {0xFFE2, 0xFFE2, 0x00AC},
    {0xFFE3, 0xFFE3, 0x00AF},
    {0xFFE4, 0xFFE4, 0x00A6},
    {0xFFE5, 0xFFE5, 0x00A5},
    {0xFFE6, 0xFFE6, 0x20A9},
};

}  // namespace

uint16_t FoldFullWidth(uint16_t unit) {
  if (unit < 0x3000) return unit;
  for (const FoldRange& r : kFullWidthFold)
    if (unit >= r.first && unit <= r.last) return static_cast<uint16_t>(r.target + (unit - r.first));
  return unit;
}

}  // namespace vek::strings
