// The exception record and context of a signal, as a Windows exception filter would receive them.
#include <csignal>
#include <cstring>

#include <veksys/sysexception.h>

#include "platform/debug/backtrace.h"

namespace {

// Translates a Linux signal into the exception record and register context that Windows-style
// handlers read. The signal picks the kind of exception and si_code refines it, since a si_code
// value has a meaning only together with its signal. VEKSysFillExceptionPointers writes everything
// into the caller's VEKSysSignalException, and the pointers it returns aim into that same object,
// which must therefore outlive their use.
DWORD ExceptionCodeOf(int signal, int code) {
  switch (signal) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
      return code == ILL_PRVOPC || code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        default: return EXCEPTION_FLT_INVALID_OPERATION;
      }
    case SIGTRAP: return EXCEPTION_BREAKPOINT;
    default: return EXCEPTION_NONCONTINUABLE_EXCEPTION;
  }
}

}  // namespace

EXCEPTION_POINTERS* VEKSysFillExceptionPointers(int signal, const siginfo_t* info, const void* ucontext,
                                                VEKSysSignalException* out) {
  if (out == nullptr || ucontext == nullptr) return nullptr;
  // Zeroing first leaves NumberParameters at 0 for signals that get no fault details below.
  std::memset(out, 0, sizeof *out);
  vek::platform::ContextFromSignal(ucontext, &out->context);
  EXCEPTION_RECORD& record = out->record;
  record.ExceptionCode = ExceptionCodeOf(signal, info != nullptr ? info->si_code : 0);
  record.ExceptionAddress = reinterpret_cast<void*>(out->context.Rip);
  if (info != nullptr && (signal == SIGSEGV || signal == SIGBUS)) {
    // As Windows: 0 read, 1 write, 8 execution (DEP), then the inaccessible address.
    const uint64_t error = vek::platform::FaultErrorCode(ucontext);
    record.NumberParameters = 2;
    // The instruction-fetch bit is tested before the write bit: error 0x14 gives 8, 0x6 gives 1
    // and 0x4 gives 0.
    record.ExceptionInformation[0] = (error & 0x10) != 0 ? 8 : (error & 0x2) != 0 ? 1 : 0;
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
  }
  out->pointers = EXCEPTION_POINTERS{&out->record, &out->context};
  return &out->pointers;
}
