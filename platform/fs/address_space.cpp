// platform/fs: Windows-form paths on the Linux file system, file and directory calls, watches, xattrs.
// Calls POSIX and Linux file interfaces, and platform/system and platform/text for errors and text.
// Reserved address space over anonymous mappings.
#include "platform/fs/address_space.h"

#include <sys/mman.h>

namespace vek::platform {

void* ReserveAddressSpace(size_t bytes) {
  void* address = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return address == MAP_FAILED ? nullptr : address;
}

bool CommitPages(void* address, size_t bytes) { return ::mprotect(address, bytes, PROT_READ | PROT_WRITE) == 0; }

void ResetPages(void* address, size_t bytes) { ::madvise(address, bytes, MADV_DONTNEED); }

void ReleasePagesLazily(void* address, size_t bytes) {
  // Kernels before 4.5 know no MADV_FREE: give the pages back at once there.
  if (::madvise(address, bytes, MADV_FREE) != 0) ::madvise(address, bytes, MADV_DONTNEED);
}

}  // namespace vek::platform
