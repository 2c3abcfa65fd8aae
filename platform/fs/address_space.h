// Reserved address space whose pages are made usable on demand: the stand-in for VirtualAlloc's
// reserve and commit steps.
#pragma once

#include <cstddef>

namespace vek::platform {

// Reserves bytes of address space (a multiple of the page size) with no memory behind it; null
// when refused. The range stays reserved for the life of the process.
void* ReserveAddressSpace(size_t bytes);
// Makes [address, address + bytes) of a reserved range readable and writable; false when refused.
bool CommitPages(void* address, size_t bytes);
// Gives the memory of committed pages back; they stay usable and read as zeros when next touched.
void ResetPages(void* address, size_t bytes);
// Lets the system take the memory of committed pages when it needs it, and not before: until then
// they keep their frames, so touching them again costs no fault. They stay usable; their bytes are
// undefined (the old ones, or zeros once taken).
void ReleasePagesLazily(void* address, size_t bytes);

}  // namespace vek::platform
