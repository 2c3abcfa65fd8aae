// The processor context and exception records of the 64-bit x86 processor (CONTEXT,
// EXCEPTION_RECORD, EXCEPTION_POINTERS) and their filling from a signal handler's arguments.
#pragma once

#include <csignal>
#include <cstdint>

#include <veksys/export.h>
#include <veksys/wintypes.h>

using DWORD64 = uint64_t;
using ULONG_PTR = uint64_t;

constexpr DWORD CONTEXT_AMD64 = 0x00100000u;
constexpr DWORD CONTEXT_CONTROL = CONTEXT_AMD64 | 0x1u;
constexpr DWORD CONTEXT_INTEGER = CONTEXT_AMD64 | 0x2u;
constexpr DWORD CONTEXT_SEGMENTS = CONTEXT_AMD64 | 0x4u;
constexpr DWORD CONTEXT_FLOATING_POINT = CONTEXT_AMD64 | 0x8u;
constexpr DWORD CONTEXT_FULL = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_FLOATING_POINT;  // 0x10000B

constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006u;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095u;
constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090u;
constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091u;
constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093u;
constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008Fu;
constexpr DWORD EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002u;
constexpr DWORD EXCEPTION_BREAKPOINT = 0x80000003u;
constexpr DWORD EXCEPTION_STACK_OVERFLOW = 0xC00000FDu;
constexpr DWORD EXCEPTION_PRIV_INSTRUCTION = 0xC0000096u;
constexpr DWORD EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025u;  // a signal without its own code
constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1u;
constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

// The integer and control registers of a thread in the Windows x64 order and names; the
// floating-point state is not kept.
struct CONTEXT {
  DWORD64 P1Home, P2Home, P3Home, P4Home, P5Home, P6Home;
  DWORD ContextFlags;
  DWORD MxCsr;
  WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
  DWORD EFlags;
  DWORD64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip;
};

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  void* ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  CONTEXT* ContextRecord;
};

// Storage for one exception as a signal handler hands it over; the pointers point into it.
struct VEKSysSignalException {
  EXCEPTION_RECORD record;
  CONTEXT context;
  EXCEPTION_POINTERS pointers;
};

// Fills out from the arguments of an SA_SIGINFO handler (signal number, siginfo_t*, ucontext_t*):
// the Windows exception code of the signal, its address (for an access violation the two
// parameters read/write/execute and the faulting address) and the interrupted thread's registers.
// Returns &out->pointers, or null when out or ucontext is null. Async-signal-safe.
VEK_API EXCEPTION_POINTERS* VEKSysFillExceptionPointers(int signal, const siginfo_t* info, const void* ucontext,
                                                        VEKSysSignalException* out);
