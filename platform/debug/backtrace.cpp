// platform/debug: stack walks, symbols and source lines, and crash contexts for the debugger helpers.
// Calls libunwind, libdw and the ELF loader only; no other room of platform/.
// Stack walks over libunwind (the own thread or a register context, a signal's included), the
// register contexts and the fault-free read of the own process's memory.
#include "platform/debug/backtrace.h"

#include "platform/debug/backtrace_inline.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <veksys/sysexception.h>

namespace vek::platform {
namespace {

// The library's own frames between a capture and its public operation stay well below this.
constexpr int kMaxInternalFrames = 16;

struct Store {
  const StackWalk& request;
  int k = 0;
  // Frame k lands at k - skip when inside the caller's array.
  void Put(uint64_t pc, uint64_t sp) {
    const int index = k - request.skip;
    if (index >= 0 && index < request.size) {
      request.pcs[index] = reinterpret_cast<void*>(pc);
      if (request.frames != nullptr) request.frames[index] = sp;
    }
    ++k;
  }
};

// With request.clear, slots [from, to) of the caller's array are set to null.
void ClearSlots(const StackWalk& request, int64_t from, int64_t to) {
  if (request.clear && to > from) std::memset(request.pcs + from, 0, size_t(to - from) * sizeof *request.pcs);
}

void ToUcontext(const CONTEXT& c, ucontext_t* uc) {
  std::memset(uc, 0, sizeof *uc);
  greg_t* g = uc->uc_mcontext.gregs;
  g[REG_RAX] = greg_t(c.Rax), g[REG_RCX] = greg_t(c.Rcx), g[REG_RDX] = greg_t(c.Rdx), g[REG_RBX] = greg_t(c.Rbx);
  g[REG_RSP] = greg_t(c.Rsp), g[REG_RBP] = greg_t(c.Rbp), g[REG_RSI] = greg_t(c.Rsi), g[REG_RDI] = greg_t(c.Rdi);
  g[REG_R8] = greg_t(c.R8), g[REG_R9] = greg_t(c.R9), g[REG_R10] = greg_t(c.R10), g[REG_R11] = greg_t(c.R11);
  g[REG_R12] = greg_t(c.R12), g[REG_R13] = greg_t(c.R13), g[REG_R14] = greg_t(c.R14), g[REG_R15] = greg_t(c.R15);
  g[REG_RIP] = greg_t(c.Rip);
  g[REG_EFL] = greg_t(c.EFlags);
  uc->uc_mcontext.fpregs = &uc->__fpregs_mem;
}

// Steps from an initialised cursor; frame 0 is the cursor's frame.
StackWalkResult Step(const StackWalk& request, unw_cursor_t* cursor, bool checkFirstPc) {
  StackWalkResult result;
  Store store{request};
  while (store.k < request.limit) {
    unw_word_t ip = 0, sp = 0;
    unw_get_reg(cursor, UNW_REG_IP, &ip);
    unw_get_reg(cursor, UNW_REG_SP, &sp);
    if (ip == 0) break;
    store.Put(ip, sp);
    char probe;
    if (checkFirstPc && store.k == 1 && !SafeRead(reinterpret_cast<const void*>(ip), &probe, 1)) {
      result.failed = true;
      break;
    }
    const int step = unw_step(cursor);
    if (step <= 0) {
      result.failed = step < 0;
      break;
    }
  }
  result.walked = store.k;
  return result;
}

// Out of line, as WalkOwnByStep: their register contexts stay out of the fast walk's frame.
[[gnu::noinline]] StackWalkResult WalkContext(const StackWalk& request) {
  CONTEXT start = *request.context;
  if (request.fromReturnAddress) {
    uint64_t returnAddress = 0;
    if (start.Rsp == 0 || !SafeRead(reinterpret_cast<const void*>(start.Rsp), &returnAddress, sizeof returnAddress))
      return StackWalkResult{0, true};
    start.Rip = returnAddress;
    start.Rsp += sizeof returnAddress;
  }
  ucontext_t uc;
  ToUcontext(start, &uc);
  unw_cursor_t cursor;
  const bool interrupted = request.interrupted && !request.fromReturnAddress;
  if (unw_init_local2(&cursor, &uc, interrupted ? UNW_INIT_SIGNAL_FRAME : 0) != 0) return StackWalkResult{0, true};
  return Step(request, &cursor, interrupted && request.stopAtUnreadablePc);
}

// The calling thread by unw_step, when the stack pointers are wanted or the fast walk is too short.
[[gnu::noinline]] StackWalkResult WalkOwnByStep(const StackWalk& request, const void* startAt) {
  unw_context_t uc;
  unw_cursor_t cursor;
  if (unw_getcontext(&uc) != 0 || unw_init_local(&cursor, &uc) != 0) return StackWalkResult{0, true};
  // Frame 0 is this function; find the first frame the caller asked for.
  bool found = false;
  for (int i = 0; i < kMaxInternalFrames; ++i) {
    unw_word_t ip = 0;
    unw_get_reg(&cursor, UNW_REG_IP, &ip);
    if (ip == reinterpret_cast<uintptr_t>(startAt)) {
      found = true;
      break;
    }
    if (unw_step(&cursor) <= 0) break;
  }
  if (!found) {
    // Not on the stack (a tail call removed it): start below our own frame.
    if (unw_init_local(&cursor, &uc) != 0 || unw_step(&cursor) <= 0) return StackWalkResult{0, true};
  }
  return Step(request, &cursor, false);
}

}  // namespace

bool StartUnwinder() {
  unw_context_t uc;
  unw_cursor_t cursor;
  return unw_getcontext(&uc) == 0 && unw_init_local(&cursor, &uc) == 0;
}

StackWalkResult WalkStack(const StackWalk& request) {
  if (request.limit <= 0) {
    ClearSlots(request, 0, request.size);
    return StackWalkResult{};
  }
  InitialiseUnwinderOnce();
  const void* startAt = request.startAt != nullptr ? request.startAt : __builtin_return_address(0);
  if (request.context != nullptr || request.frames != nullptr || kStepOnly) {
    ClearSlots(request, 0, request.size);
    return request.context != nullptr ? WalkContext(request) : WalkOwnByStep(request, startAt);
  }

  // unw_backtrace follows cached frame descriptions: several times faster than stepping. It is
  // asked for no more than the limit needs: this frame, then normally startAt's.
  void* all[kFastFrames];
  const int wanted = request.limit < kFastFrames - 1 ? request.limit + 1 : kFastFrames;
  int total = unw_backtrace(all, wanted);
  int begin = -1;
  for (int i = 0; i < total && i < kMaxInternalFrames; ++i) {
    if (all[i] == startAt) {
      begin = i;
      break;
    }
  }
  if (begin >= 0 && total == wanted && wanted < kFastFrames && total - begin < request.limit) {
    // Library frames above startAt took some of the room: walk again with all of it.
    total = unw_backtrace(all, kFastFrames);
  }
  if (begin < 0 || (total == kFastFrames && request.limit > total - begin)) {
    ClearSlots(request, 0, request.size);
    return WalkOwnByStep(request, startAt);
  }
  // A null pc has no unwind information to go further by, so it can only be the last frame.
  if (all[total - 1] == nullptr) --total;
  const int walked = total - begin < request.limit ? total - begin : request.limit;
  StoreWindow(all + begin, walked, request.skip, request.pcs, request.size, request.clear);
  return StackWalkResult{walked, false};
}

StackWalkResult StepStack(const StackWalk& request) {
  InitialiseUnwinderOnce();
  ClearSlots(request, 0, request.size);
  return WalkOwnByStep(request, __builtin_return_address(0));
}

bool CaptureContext(CONTEXT* context) {
  InitialiseUnwinderOnce();
  unw_context_t uc;
  unw_cursor_t cursor;
  if (context == nullptr || unw_getcontext(&uc) != 0 || unw_init_local(&cursor, &uc) != 0) return false;
  // One step up: the registers as the caller has them once this call returns.
  if (unw_step(&cursor) <= 0) return false;
  std::memset(context, 0, sizeof *context);
  context->ContextFlags = CONTEXT_FULL;
  struct {
    int reg;
    DWORD64* field;
  } const regs[] = {{UNW_X86_64_RAX, &context->Rax}, {UNW_X86_64_RCX, &context->Rcx}, {UNW_X86_64_RDX, &context->Rdx},
                    {UNW_X86_64_RBX, &context->Rbx}, {UNW_X86_64_RSP, &context->Rsp}, {UNW_X86_64_RBP, &context->Rbp},
                    {UNW_X86_64_RSI, &context->Rsi}, {UNW_X86_64_RDI, &context->Rdi}, {UNW_X86_64_R8, &context->R8},
                    {UNW_X86_64_R9, &context->R9},   {UNW_X86_64_R10, &context->R10}, {UNW_X86_64_R11, &context->R11},
                    {UNW_X86_64_R12, &context->R12}, {UNW_X86_64_R13, &context->R13}, {UNW_X86_64_R14, &context->R14},
                    {UNW_X86_64_R15, &context->R15}, {UNW_X86_64_RIP, &context->Rip}};
  for (const auto& r : regs) {
    unw_word_t value = 0;
    if (unw_get_reg(&cursor, r.reg, &value) == 0) *r.field = value;
  }
  return context->Rip != 0;
}

bool ContextFromSignal(const void* ucontext, CONTEXT* context) {
  if (ucontext == nullptr || context == nullptr) return false;
  const auto* uc = static_cast<const ucontext_t*>(ucontext);
  const greg_t* g = uc->uc_mcontext.gregs;
  std::memset(context, 0, sizeof *context);
  context->ContextFlags = CONTEXT_FULL;
  context->Rax = DWORD64(g[REG_RAX]), context->Rcx = DWORD64(g[REG_RCX]), context->Rdx = DWORD64(g[REG_RDX]);
  context->Rbx = DWORD64(g[REG_RBX]), context->Rsp = DWORD64(g[REG_RSP]), context->Rbp = DWORD64(g[REG_RBP]);
  context->Rsi = DWORD64(g[REG_RSI]), context->Rdi = DWORD64(g[REG_RDI]), context->R8 = DWORD64(g[REG_R8]);
  context->R9 = DWORD64(g[REG_R9]), context->R10 = DWORD64(g[REG_R10]), context->R11 = DWORD64(g[REG_R11]);
  context->R12 = DWORD64(g[REG_R12]), context->R13 = DWORD64(g[REG_R13]), context->R14 = DWORD64(g[REG_R14]);
  context->R15 = DWORD64(g[REG_R15]), context->Rip = DWORD64(g[REG_RIP]);
  context->EFlags = DWORD(g[REG_EFL]);
  // REG_CSGSFS packs cs, gs and fs in its low three 16-bit words.
  const auto segments = uint64_t(g[REG_CSGSFS]);
  context->SegCs = WORD(segments), context->SegGs = WORD(segments >> 16), context->SegFs = WORD(segments >> 32);
  if (uc->uc_mcontext.fpregs != nullptr) context->MxCsr = uc->uc_mcontext.fpregs->mxcsr;
  return true;
}

uint64_t FaultErrorCode(const void* ucontext) {
  if (ucontext == nullptr) return 0;
  return uint64_t(static_cast<const ucontext_t*>(ucontext)->uc_mcontext.gregs[REG_ERR]);
}

bool SafeRead(const void* address, void* out, size_t size) {
  if (size == 0) return true;
  iovec local{out, size};
  iovec remote{const_cast<void*>(address), size};
  const ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
  if (n >= 0) return size_t(n) == size;
  if (errno != ENOSYS && errno != EPERM) return false;
  // Where a sandbox refuses process_vm_readv, write(2) into a pipe reports EFAULT instead of faulting.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  const ssize_t written = size <= 4096 ? ::write(fds[1], address, size) : -1;
  bool ok = written >= 0 && size_t(written) == size && ::read(fds[0], out, size) == written;
  ::close(fds[0]);
  ::close(fds[1]);
  return ok;
}

void WriteStandardError(const char* text, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= size_t(n);
  }
}

}  // namespace vek::platform
