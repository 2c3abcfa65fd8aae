// Stack capture and symbol decoding: the stack-trace objects, the address walk and its decoding,
// the module list, and the error position that callers record.
#pragma once

#include <cstdint>
#include <cstdio>

#include <veksys/export.h>
#include <veksys/sysexception.h>

// One frame; each text holds at most 127 characters and a NUL.
struct VEKStackFrame {
  uint64_t pc;
  char name[128];        // function name, then "<file:line>" when the source position is known
  char plainName[128];   // function name alone ("?Unknown?" without symbol)
  char module[128];      // module name, filled only when the frame was printed without source position
  uint64_t symbolAddress;  // these three only for frames without source position
  uint64_t displacement;   // pc - symbolAddress
  uint32_t symbolSize;
};

// Receives one frame of VEKBasicStackTrace::Print: data, module, plain name, null and 0.
typedef void (*VEKStackTracePrintCallback)(void* data, const char* module, const char* name, const char* file,
                                           int line);

// Up to kMaxFrames frames; built with depth 0, each capture overwrites every frame. Copies copy
// the depth and all frames. One object belongs to one thread at a time.
class VEK_API VEKBasicStackTrace {
 public:
  static constexpr int kMaxFrames = 60;

  VEKBasicStackTrace() : m_depth(0) {}
  virtual ~VEKBasicStackTrace() = default;

  virtual int GetTrace(EXCEPTION_POINTERS* exception) = 0;
  virtual int GetTrace() = 0;
  int GetDepth() const { return m_depth; }
  // Writes frames first to last - 1 as "pc:0x%p in %s\n" (pc, name). A first below 0 or above
  // the depth is taken as 0; a last not above first or above the depth as the depth, so
  // (stream, 0, 0) writes every frame. Nothing for a null stream.
  void Print(FILE* stream, int first, int last) const;
  // Calls callback(data, module, plain name, nullptr, 0) for every frame.
  void Print(VEKStackTracePrintCallback callback, void* data) const;
  // Copies frame index's name into buffer: size >= 0 is the buffer's size (the name is cut to fit
  // with its NUL); a negative size -n copies at most min(n, 64) - 1 characters and the NUL. An index
  // outside the depth gives the empty text. Returns the depth.
  int Read(int index, char* buffer, int size) const;

 protected:
  int m_depth;
  VEKStackFrame m_frames[kMaxFrames] = {};
};

// Captures walk from the caller of the public operation (the calling thread) or from an
// exception's context. With stack traces off (see the VEKStackTrace* switches) they give depth 0.
class VEK_API VEKStackTrace : public VEKBasicStackTrace {
 public:
  // Walks the stack of the exception's context and decodes it; null: depth 0 and result 0.
  int GetTrace(EXCEPTION_POINTERS* exception) override;
  // Walks the calling thread's stack and decodes it; returns the depth.
  int GetTrace() override;
  // Walks only (pc values, no names): from the exception's context, or the calling thread for
  // null. Takes no lock and allocates nothing, so a crash handler may call it.
  int GetIPStack(EXCEPTION_POINTERS* exception);
  // Walks and decodes as GetTrace, prints the frames first to last (both included) to stream,
  // then the "[STACK EXTRACT]" of each printed frame's stack words. Returns the depth.
  int DirectTrace(FILE* stream, EXCEPTION_POINTERS* exception, int first, int last);
  // Does nothing.
  void PrintIPStack(FILE* stream, int first, int last);

 private:
  // caller is the return address of the public operation: the calling thread's frames above it
  // are the library's own and are left out.
  int GetTraceInternal(EXCEPTION_POINTERS* exception, int decode, FILE* stream, int first, int last,
                       const void* caller);
};

// Walks the stack of context, or of the calling thread when it is null (frame 0 is then
// VEKSysGetIPStack itself), and stores frame k at addresses[k - skip] for skip <= k < limit and
// k - skip < size; the array is cleared first. Returns the number of frames walked, 0 with stack
// traces off, -1 for a null array or a size of 0. A walk that fails keeps its frames and writes
// "unable to finish stack overflow\n" to standard error. No lock, no allocation: a crash handler
// may call it.
VEK_API int VEKSysGetIPStack(CONTEXT* context, int skip, int limit, void** addresses, int size);
// Prints one line per address (function, offset, file and line or symbol, module) to stream and
// flushes each; returns the number of lines, 0 for a count of 0 or with stack traces off, -1 for
// a null array or stream. Thread-safe.
VEK_API int VEKSysDecodeIPStack(void** addresses, int count, FILE* stream);
// Prints address's line as VEKSysDecodeIPStack does and returns -1; 0 with stack traces off or
// for a null address. The last three arguments are not used.
VEK_API int VEKSysGetSymbol(void* address, FILE* stream, int unused1, int unused2, int unused3);
// As VEKSysGetSymbol for the function a pointer to member function holds (methodPointer points at
// it); 0 for a null pointer, a null address or a virtual member (no address without an object).
VEK_API int VEKSysGetSymbolFromMethodPointer(const void* methodPointer, FILE* stream, int unused1, int unused2,
                                             int unused3);
// Refreshes the module table and reports it: *total the module count, *newCount the modules
// since the previous call; *list (freed with VEKSysDelLoadsList) every module but the last of the
// sorted table followed by "end of list"; stream one line per module ("%s:0x%p\n" of name and
// base with flags bit 0, else "%s\n"). 1 when all four pointers are null, 0 on success, 2 when a
// copy could not be allocated.
VEK_API int VEKSysGetLoadsList(int* total, int* newCount, char*** list, FILE* stream, int flags);
// Frees a list of VEKSysGetLoadsList up to count entries or its "end of list" and nulls *list:
// 1 when the end entry was met (and for a null pointer or list), 0 when not, 2 for a count of 0.
VEK_API int VEKSysDelLoadsList(char*** list, int count);
// Fills the process-wide context with the calling thread's registers and returns it, or null. The
// arguments are not used; the context is shared by every caller.
VEK_API CONTEXT* VEKSysObtainAndChangeContext(DWORD unused1, DWORD unused2, DWORD unused3);
// Adds a module loaded from memory (a copy of name, base and size) to the module table while it
// holds fewer than 3000 modules. Its symbols come from the file name + ".so".
VEK_API void AddMemoryDll(const char* name, DWORD64 base, DWORD size);

// The file and line of the last error a caller recorded (null and 0 unless set); a frame 0 named
// "NtGetContextThread" without source position takes them.
VEK_API extern const char* VEKErrorSaveFile;
VEK_API extern int VEKErrorSaveLine;
