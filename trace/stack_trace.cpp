// VEKStackTrace: the walk of the calling thread or an exception's context with its retry, the
// decoding of the frames, their printing and the stack extract.
#include <veksys/stacktrace.h>

#include <algorithm>
#include <cstring>

#include "platform/debug/backtrace.h"
#include "platform/system/errors.h"
#include "platform/text/format.h"
#include "trace/stack_internal.h"

const char* VEKErrorSaveFile = nullptr;
int VEKErrorSaveLine = 0;

namespace {

using namespace vek::trace;
namespace platform = vek::platform;

// Returns a pointer into path, not a copy. Both separators count, and a path without one comes
// back unchanged, which NameWithPosition detects by comparing pointers.
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  return base;
}

// name becomes the function name followed by the source position, within 127 characters.
void NameWithPosition(VEKStackFrame& frame, const char* file, int line) {
  char suffix[160];
  const char* base = BaseName(file);
  if (base == file) {
    platform::Format(suffix, sizeof suffix, "<ln:%-5d>", line);
  } else if (std::strlen(base) < 97) {
    platform::Format(suffix, sizeof suffix, "<%s:%-.5d>", base, line);
  } else {
    // A long file name that repeats the class name of the function is left out.
    const char* colon = std::strchr(frame.plainName, ':');
    const char* after = colon != nullptr ? colon + 1 : "";
    size_t n = 0;
    while (base[n] != '\0' && base[n] == after[n]) ++n;
    if (n > 0 && base[n] == '.')
      platform::Format(suffix, sizeof suffix, "<ln:%-.5td>", static_cast<ptrdiff_t>(line));
    else
      platform::Format(suffix, sizeof suffix, "<%s:%-.5d>", base, line);
  }
  const size_t suffixLength = std::strlen(suffix);
  // The position is kept whole and the function name gives way. A 15-character suffix such as
  // "<foo.cpp:00042>" leaves 112 characters for the name.
  const size_t room = suffixLength < 127 ? 127 - suffixLength : 0;
  const size_t nameLength = std::min(std::strlen(frame.plainName), room);
  std::memcpy(frame.name, frame.plainName, nameLength);
  CopyText(frame.name + nameLength, sizeof frame.name - nameLength, suffix);
}

// The saved error position, for a frame 0 that only the context capture names.
bool SavedPosition(char* text, size_t size) {
  if (VEKErrorSaveFile == nullptr || VEKErrorSaveLine == 0) return false;
  const char* base = BaseName(VEKErrorSaveFile);
  char cut[128];
  CopyText(cut, sizeof cut, base);
  if (char* ext = std::strstr(cut, ".cpp")) *ext = '\0';
  platform::Format(text, size, "%s <%.64s:%-5d>", cut, base, VEKErrorSaveLine);
  return true;
}

// Prints four stack words for each frame from start on that lies within first to last, both
// included. Frames without a recorded frame pointer are skipped.
void PrintExtract(FILE* stream, const VEKStackFrame* frames, const uint64_t* framePointers, int start, int depth,
                  int first, int last) {
  std::fflush(stream);
  std::fputs("\n\n[STACK EXTRACT]\n\n", stream);
  for (int i = start; i < depth; ++i) {
    if (i < first || i > last || framePointers[i] == 0) continue;
    char label[32];
    // A name of 29 or more characters is cut to 26 plus "..", 28 in all, so it stays inside the
    // 30-character column.
    if (std::strlen(frames[i].name) >= 29)
      platform::Format(label, sizeof label, "%.26s..", frames[i].name);
    else
      CopyText(label, sizeof label, frames[i].name);
    const uint64_t fp = framePointers[i];
    uint32_t probe;
    // With fp at 0x1000 and a readable word at 0x1008, the four words shown start at 0x1010 and
    // end before 0x1030.
    const uint64_t p = platform::SafeRead(reinterpret_cast<const void*>(fp + 8), &probe, sizeof probe) ? fp + 16 : fp + 8;
    uint64_t words[4];
    // Every word is read through the safe read: the extract must not fault on a broken stack.
    if (platform::SafeRead(reinterpret_cast<const void*>(p), words, sizeof words))
      PrintTo(stream, "%-30s: 0x%p 0x%p 0x%p 0x%p\n", label, reinterpret_cast<void*>(words[0]),
              reinterpret_cast<void*>(words[1]), reinterpret_cast<void*>(words[2]), reinterpret_cast<void*>(words[3]));
    else
      PrintTo(stream, "%-30s: 0x???????? 0x???????? 0x???????? 0x????????\n", label);
  }
}

}  // namespace

// Here last is exclusive, unlike in DirectTrace. Bounds out of range are widened instead of
// refused: with a depth of 5, (2, 4) prints frames 2 and 3, while (3, 1) prints 3 and 4.
void VEKBasicStackTrace::Print(FILE* stream, int first, int last) const {
  if (stream == nullptr) return;
  if (first < 0 || first > m_depth) first = 0;
  if (last <= first || last > m_depth) last = m_depth;
  for (int i = first; i < last; ++i)
    PrintTo(stream, "pc:0x%p in %s\n", reinterpret_cast<void*>(m_frames[i].pc), m_frames[i].name);
}

// The callback gets plainName, without the position that name may carry, and no file or line. The
// module text is filled by GetTraceInternal only for frames it printed without a source line, so
// it is often empty.
void VEKBasicStackTrace::Print(VEKStackTracePrintCallback callback, void* data) const {
  if (callback == nullptr) return;
  for (int i = 0; i < m_depth; ++i) callback(data, m_frames[i].module, m_frames[i].plainName, nullptr, 0);
}

int VEKBasicStackTrace::Read(int index, char* buffer, int size) const {
  // A null buffer or size 0 serves as a query for the depth.
  if (buffer == nullptr || size == 0) return m_depth;
  // A negative size -n stands for a buffer of n characters, of which at most 64 are used.
  const size_t room = size > 0 ? size_t(size) : std::min<size_t>(size_t(-static_cast<int64_t>(size)), 64);
  // An index outside the trace yields an empty text, yet the depth is still returned, so the
  // return value does not tell whether a frame was found.
  CopyText(buffer, room, index >= 0 && index < m_depth ? m_frames[index].name : "");
  return m_depth;
}

int VEKStackTrace::GetTrace(EXCEPTION_POINTERS* exception) {
  if (exception == nullptr) {
    m_depth = 0;
    return 0;
  }
  // No caller address is passed because the walk starts from the exception's context rather than
  // from this thread's own frames.
  GetTraceInternal(exception, 1, nullptr, 0, 99, nullptr);
  return m_depth;
}

int VEKStackTrace::GetTrace() {
  // The return address is taken in the public method itself, so the walk starts at its caller and
  // leaves out the tracing frames. Moving this into a helper would name the wrong frame.
  GetTraceInternal(nullptr, 1, nullptr, 0, 99, __builtin_return_address(0));
  return m_depth;
}

int VEKStackTrace::GetIPStack(EXCEPTION_POINTERS* exception) {
  // With decode 0 only the pcs are stored and the names stay empty, except for a first frame
  // marked invalid by the retry. The result is the depth.
  return GetTraceInternal(exception, 0, nullptr, 0, 99, __builtin_return_address(0));
}

int VEKStackTrace::DirectTrace(FILE* stream, EXCEPTION_POINTERS* exception, int first, int last) {
  // The internal result is just a success flag when decoding, hence the separate return of
  // m_depth. Zero means tracing is disabled or the exception has no context.
  if (GetTraceInternal(exception, 1, stream, first, last, __builtin_return_address(0)) == 0) return 0;
  return m_depth;
}

void VEKStackTrace::PrintIPStack(FILE*, int, int) {}

// Works in stages: clear the frames, walk the stack, retry a walk that is too short, store the
// pcs, then load modules, decode, print and extract. It returns 0 when disabled or without a
// context, the depth when decode is 0, and otherwise 1.
int VEKStackTrace::GetTraceInternal(EXCEPTION_POINTERS* exception, int decode, FILE* stream, int first, int last,
                                    const void* caller) {
  const StackSettings& settings = Settings();
  if (!settings.enabled) {
    m_depth = 0;
    m_frames[0].name[0] = '\0';
    return 0;
  }
  // Later stages fill symbolAddress, displacement and module only on some paths; clearing first
  // keeps values of an earlier trace from showing up.
  std::memset(m_frames, 0, sizeof m_frames);
  m_depth = 0;
  // A walk without decoding takes no lock: a crash handler may call it.
  if (decode != 0) InitSymbolHandler(0);

  const CONTEXT* context = exception != nullptr ? exception->ContextRecord : nullptr;
  if (exception != nullptr && context == nullptr) return 0;
  void* pcs[kMaxFrames] = {};
  uint64_t framePointers[kMaxFrames] = {};
  platform::StackWalk walk;
  walk.context = context;
  walk.startAt = caller;
  walk.interrupted = context != nullptr;
  walk.stopAtUnreadablePc = true;
  walk.limit = kMaxFrames;
  walk.pcs = pcs;
  // Frame pointers are needed only by the stack extract, which runs only after decoding.
  walk.frames = decode != 0 ? framePointers : nullptr;
  walk.size = kMaxFrames;
  int depth = platform::WalkStack(walk).walked;
  for (int d = 1; d <= depth; ++d) DiagDepth("StkDbg:sw depth=", d);
  Diag("StkDbg:Found depth=%d\n", depth);

  int start = 0;
  // Fewer than two frames counts as a failed walk. The retry takes frame 0 straight from the
  // registers and walks on from the return address. Without an exception, the context is captured
  // here.
  if (depth < 2) {
    Diag("StkDbg:stack invalid -retrying stackwalk\n");
    CONTEXT own;
    if (context == nullptr && platform::CaptureContext(&own)) context = &own;
    if (context != nullptr) {
      pcs[0] = reinterpret_cast<void*>(context->Rip);
      framePointers[0] = context->Rsp;
      depth = 1;
      platform::StackWalk retry = walk;
      retry.context = context;
      retry.fromReturnAddress = true;
      retry.limit = kMaxFrames - 1;
      // Slot 0 is already taken, so the retry writes one further on with one slot less, which
      // keeps the total within kMaxFrames. If it finds 4 frames, the depth becomes 5.
      retry.pcs = pcs + 1;
      retry.frames = walk.frames != nullptr ? framePointers + 1 : nullptr;
      retry.size = kMaxFrames - 1;
      const int more = platform::WalkStack(retry).walked;
      for (int d = 2; d <= 1 + more; ++d) DiagDepth("StkDbg:sw retry depth=", d);
      depth += more;
    }
    // A failed retry does not end the trace: whatever was found is still stored and decoded from
    // frame 0.
    if (depth < 3) {
      Diag("StkDbg:retry failure - found depth=%d\n", depth);
    } else {
      CopyText(m_frames[0].name, sizeof m_frames[0].name, "invalid_function");
      CopyText(m_frames[0].plainName, sizeof m_frames[0].plainName, "invalid_function");
      PrintTo(stream, "%s [pc:0x%p]\n", m_frames[0].name, pcs[0]);
      Diag("StkDbg:retry success - found depth=%d\n", depth);
      // Frame 0 already has its substitute name and its line, so decoding, printing and the
      // extract begin at frame 1.
      start = 1;
    }
  }
  m_depth = depth;
  for (int i = 0; i < depth; ++i) m_frames[i].pc = reinterpret_cast<uintptr_t>(pcs[i]);
  if (decode == 0) return depth;

  Diag("StkDbg:starting symbolic analysis - dll inquiry\n");
  // Return addresses are looked up one byte back, inside the call; an interrupted pc as it is.
  const auto lookup = [&](int i) {
    // If a call is the last instruction of a function, its return address may already belong to
    // the next one; 0x1005 is therefore looked up as 0x1004.
    const uint64_t pc = m_frames[i].pc;
    return i == 0 && walk.interrupted ? pc : pc - 1;
  };
  if (!settings.loadAllSymbols)
    for (int i = start; i < depth; ++i) LoadModuleInfoForPc(lookup(i));

  DecodedPc decoded;
  for (int i = start; i < depth; ++i) {
    VEKStackFrame& frame = m_frames[i];
    const void* pc = reinterpret_cast<void*>(frame.pc);
    // The range limits only the printing, with last included; frames outside it are still decoded
    // and stored.
    const bool printed = stream != nullptr && i >= first && i <= last;
    Diag("StkDbg:lld=%d pc:0x%p\n", i, pc);
    // The record is reused for all frames, so it is reset to keep one frame's symbol or line from
    // leaking into the next.
    decoded = DecodedPc{};
    DecodePc(lookup(i), &decoded);
    frame.name[0] = '\0';
    if (!decoded.symbol) {
      Diag("StkDbg:pc=0x%p  - SymGetSymFromAddr failed rc=%d\n", pc, int(platform::GetLastError()));
      CopyText(frame.name, sizeof frame.name, "?Unknown?");
      CopyText(frame.plainName, sizeof frame.plainName, "?Unknown?");
      // An unresolved frame gets no line on the stream here, but it can still appear in the
      // extract under this name.
      continue;
    }
    if (!decoded.undecorated)
      Diag("StkDbg:pc=0x%p %s - SymUnDName failure rc=%d\n", pc, decoded.rawName, int(platform::GetLastError()));
    CopyText(frame.name, sizeof frame.name, decoded.name);
    CopyText(frame.plainName, sizeof frame.plainName, decoded.name);
    if (decoded.line) {
      NameWithPosition(frame, decoded.file, decoded.lineNumber);
      // Prints plainName because name already ends with the position. Frames with a source line
      // leave the loop here, so their symbolAddress and displacement stay zero.
      if (printed) PrintTo(stream, "%s<%s:%-5d> [pc:0x%p]\n", frame.plainName, decoded.file, decoded.lineNumber, pc);
      continue;
    }
    Diag("StkDbg:pc=0x%p  -%s- GetLine Failure rc=%d\n", pc, frame.name, int(platform::GetLastError()));
    bool bypass = false;
    char saved[64];
    if (i == 0 && std::strcmp(frame.name, "NtGetContextThread") == 0 && SavedPosition(saved, sizeof saved)) {
      Diag("StkDbg:bypass(p1) -%s\n", frame.name);
      CopyText(frame.name, sizeof frame.name, saved);
      bypass = true;
    }
    frame.symbolAddress = decoded.symbolAddress;
    // Uses the stored pc, not the one moved back for lookup: a pc of 0x401025 in a function at
    // 0x401000 gives 0x25.
    frame.displacement = frame.pc - decoded.symbolAddress;
    frame.symbolSize = uint32_t(decoded.symbolSize);
    if (!printed) continue;
    if (bypass) {
      Diag("StkDbg:bypass(p2) -%s\n", frame.name);
      PrintTo(stream, "%s [pc:0x%p]\n", frame.name, pc);
      continue;
    }
    ModuleAt module;
    FindModule(frame.pc, &module);
    PrintTo(stream, "%s +0x%I64x [pc:0x%p func:0x%I64x lf=0x%x load=%s(0x%p:0x%p)]\n", frame.name,
            static_cast<unsigned long long>(frame.displacement), pc,
            static_cast<unsigned long long>(frame.symbolAddress), unsigned(frame.symbolSize), module.name,
            reinterpret_cast<void*>(module.base), reinterpret_cast<void*>(module.base + module.size));
    CopyText(frame.module, sizeof frame.module, module.name);
  }
  if (stream != nullptr) PrintExtract(stream, m_frames, framePointers, start, depth, first, last);
  return 1;
}
