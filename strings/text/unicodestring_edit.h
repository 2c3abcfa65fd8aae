// Block-level editing shared by the three string classes: range replacement, sub-ranges,
// replacement of every occurrence, stripping, capacity and the hand-over of blocks.
#pragma once

#include <veksys/unicodechar.h>
#include <veksys/wintypes.h>

#include "strings/block/string_block.h"

namespace vek::strings {

// UTF-16 units of a string slot (none for a moved-from string); units is never null.
struct UnitSpan {
  const unsigned short* units;
  int length;
};
UnitSpan WideSpan(const char* data);

// Replaces units [index, index + count) of the slot's text by n units: the first min(n, length)
// of source, then spaces. The result is UTF-16. E_FAIL and no change when source is null, a
// value is negative or the range passes the end; S_OK otherwise (also when memory ran short and
// the string became empty).
HRESULT ReplaceUnits(char*& slot, int index, int count, const unsigned short* source, int sourceLength, int n);

// A new UTF-16 block of units [start, start + count) of the slot's text; the static empty
// representation for an empty or bad range.
Rep* SubUnits(const char* data, int start, int count);

// Replaces every non-overlapping occurrence of old by with. narrowPath: compare and build bytes
// of the environment code page (all three blocks narrow), else UTF-16 units. A block without an
// occurrence is left untouched; with is null for a moved-from replacement (taken as empty).
void ReplaceAllInSlot(char*& slot, const char* old, const char* with, bool narrowPath);

// True when byte comparison of narrow text cannot match inside a character: the environment
// code page is single-byte or UTF-8.
bool NarrowBytesAreCharacters();

// The text of data with codePoint stripped as mode says (bit 0 leading, bit 1 trailing, 4
// everywhere), as a block the caller owns a reference to; data itself is never changed. A block
// that loses nothing is shared where the rules keep it.
Rep* StripBlock(const char* data, int mode, uint32_t codePoint);
// The bytes of a narrow block stripped of byte as mode says, always in a new block.
Rep* StripNarrowBytes(Rep* rep, int mode, unsigned char byte);

// The process-wide U+0020 of the blank fills and strips, built on first use.
const VEKUnicodeChar& BlankChar();

// Keeps the text in a block of the requested encoding with room for n units (an unshared block of
// that encoding with room stays); n < 1 empties the string. Returns the block now held.
Rep* SetCapacityOfSlot(char*& slot, int n, bool wide);

// Block control behind QEL::Isolate, QEL::Pack and QEL::Move, for slots of any string class.
void IsolateSlot(char*& slot);
int PackSlot(char*& slot);
void MoveSlot(char*& target, char*& source);

}  // namespace vek::strings
