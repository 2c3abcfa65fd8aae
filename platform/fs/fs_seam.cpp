// Call counters and injected errors of the file-system layer.
#include "platform/fs/fs_seam.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <atomic>
#include <mutex>

namespace vek::platform {

namespace {

constexpr size_t kOps = static_cast<size_t>(FsOp::Count);

constexpr const char* kOpNames[] = {
    "Stat", "Open", "Rename", "Copy", "Unlink", "MakeDirectory", "RemoveDirectory", "Chmod", "SetTimes", "Xattr",
    "OpenDirectory", "ReadDirectory", "Map", "Watch", "Read", "Write", "Flush", "Resize", "Lock", "Link"};
static_assert(std::size(kOpNames) == kOps);

// A kill is an injection whose errno is this value: it never reaches a caller.
constexpr int kKill = -1;

struct Injection {
  int err = 0;
  uint32_t skip = 0;
  uint32_t times = 0;  // 0: without end
};

struct Seam {
  std::array<std::atomic<uint64_t>, kOps> calls{};
  // The fast path of every call reads only this flag; the table is locked when it is set.
  std::atomic<bool> anyInjected{false};
  std::mutex lock;
  std::array<Injection, kOps> injections{};
};

Seam& TheSeam() {
  static Seam seam;
  return seam;
}

}  // namespace

uint64_t FsCallCount(FsOp op) {
  const auto i = static_cast<size_t>(op);
  return i < kOps ? TheSeam().calls[i].load(std::memory_order_relaxed) : 0;
}

void InjectFsError(FsOp op, int err, uint32_t skip, uint32_t times) {
  const auto i = static_cast<size_t>(op);
  if (i >= kOps) return;
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  seam.injections[i] = Injection{err, skip, times};
  seam.anyInjected.store(true, std::memory_order_release);
}

void KillAtFsCall(FsOp op, uint32_t k) {
  InjectFsError(op, kKill, k > 0 ? k - 1 : 0, 1);
}

bool FsOpFromName(const char* name, FsOp* op) {
  if (name == nullptr) return false;
  for (size_t i = 0; i < kOps; ++i) {
    if (std::strcmp(kOpNames[i], name) == 0) {
      *op = static_cast<FsOp>(i);
      return true;
    }
  }
  return false;
}

void ResetFsSeam() {
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  for (auto& c : seam.calls) c.store(0, std::memory_order_relaxed);
  seam.injections = {};
  seam.anyInjected.store(false, std::memory_order_release);
}

int FsSeamEnter(FsOp op) {
  const auto i = static_cast<size_t>(op);
  Seam& seam = TheSeam();
  seam.calls[i].fetch_add(1, std::memory_order_relaxed);
  if (!seam.anyInjected.load(std::memory_order_acquire)) return 0;
  std::lock_guard guard(seam.lock);
  Injection& inj = seam.injections[i];
  if (inj.err == 0) return 0;
  if (inj.skip > 0) {
    --inj.skip;
    return 0;
  }
  const int err = inj.err;
  if (err == kKill) {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();  // SIGKILL cannot be caught; nothing of this call may run
  }
  if (inj.times > 0 && --inj.times == 0) inj.err = 0;
  return err;
}

}  // namespace vek::platform
