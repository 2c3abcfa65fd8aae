// The counting, fault-injecting seam of the file-system layer: every operation of the layer passes
// it once per system call it stands for, so tests can count the calls an operation makes and make
// a chosen call fail with a chosen errno, without touching the file system.
#pragma once

#include <cstdint>

#include <veksys/export.h>

namespace vek::platform {

enum class FsOp : int {
  Stat,             // attributes, times, identity, existence probes
  Open,             // file opens, probes and C-runtime streams
  Rename,           // moves
  Copy,             // file copies
  Unlink,           // file deletion
  MakeDirectory,
  RemoveDirectory,
  Chmod,
  SetTimes,
  Xattr,            // named streams and the hidden/system attributes
  OpenDirectory,    // listing starts
  ReadDirectory,    // each getdents64 block
  Map,              // mapped files
  Watch,            // each directory watch added by the directory-change source
  Read,             // each read loop of an open file (one ReadFile)
  Write,            // each write loop of an open file (one WriteFile)
  Flush,            // fsync of an open file
  Resize,           // ftruncate of an open file
  Lock,             // byte-range locks and unlocks
  Link,             // hard links
  Count
};

// Calls of op since the last ResetFsSeam. Thread-safe.
VEK_API uint64_t FsCallCount(FsOp op);

// Makes calls of op fail with errno err: the next `skip` calls pass, the `times` after them fail
// (times 0: every later call). Replaces an earlier injection for op. Thread-safe.
VEK_API void InjectFsError(FsOp op, int err, uint32_t skip = 0, uint32_t times = 1);

// Ends the process with SIGKILL at the k-th call of op from now (k >= 1), before the call acts:
// crash tests run a child that is killed at each step of an operation in turn. Replaces an
// earlier injection for op. Thread-safe.
VEK_API void KillAtFsCall(FsOp op, uint32_t k);

// The operation named as in the enumeration ("Rename", "Write", ...), for probes that take it
// from their arguments; false for an unknown name.
VEK_API bool FsOpFromName(const char* name, FsOp* op);

// Zeroes every counter and drops every injection.
VEK_API void ResetFsSeam();

// Counts one call of op; returns the errno it must fail with, 0 when it goes ahead.
int FsSeamEnter(FsOp op);

}  // namespace vek::platform
