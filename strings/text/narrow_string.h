// Internal steps of VEKString shared by its operation files: the narrowing of a slot, the
// development-stage content check with its warnings, and the exact-length narrow append.
#pragma once

#include <cstddef>

#include "strings/block/string_block.h"

namespace vek::strings {

// The block of a VEKString slot in narrow form: a moved-from slot first gets the static empty
// block, a UTF-16 block is replaced by a narrow one (with the development-stage warnings).
Rep* NarrowSlot(char*& slot);

// True when the development stage is off or text (NUL-terminated) passes the content check;
// a refused text prints the content warning unless warnings are suppressed.
bool NarrowTextAccepted(const char* text);
// The content check of n bytes (the caller tested the development-stage flag).
bool NarrowContentAccepted(const char* text, size_t n);

// A new narrow block with the bytes of text up to its NUL; the static empty block for "" or a
// text too long for a block.
Rep* NarrowBlockOf(const char* text);

// Appends m bytes to the narrow block of slot: in place when unshared with room, else in a new
// block of exactly the needed length. bytes may lie in the slot's own block.
void AppendNarrowExact(char*& slot, const char* bytes, int m);

}  // namespace vek::strings
