// The unit search shared by the substring searches and splits of the UTF-16 string classes.
#pragma once

namespace vek::strings {

// First (forward) or last (backward, start counted from the end) position of the m units of sub
// in the n units of text; -1 for an empty sub or a start outside the text.
int SearchUnits(const unsigned short* text, int n, const unsigned short* sub, int m, int start, bool forward);

}  // namespace vek::strings
