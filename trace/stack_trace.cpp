// VEKStackTrace: capture and decoding of the calling thread's frames, and their printing.
#include <veksys/stacktrace.h>

#include <cstring>

#include "platform/backtrace.h"
#include "platform/format.h"

namespace {

void Decode(uint64_t pc, VEKStackFrame& frame) {
  frame.pc = pc;
  vek::platform::FrameSymbol symbol;
  const bool known = vek::platform::DescribeFrame(reinterpret_cast<const void*>(pc), &symbol);
  std::memcpy(frame.plainName, symbol.function, sizeof frame.plainName);
  std::memcpy(frame.module, symbol.module, sizeof frame.module);
  frame.symbolAddress = symbol.symbolAddress;
  frame.displacement = known ? pc - symbol.symbolAddress : 0;
  frame.symbolSize = 0;
  // Without a symbol the name says where the address lies: module and offset, or "??".
  if (symbol.function[0] != 0)
    vek::platform::Format(frame.name, sizeof frame.name, "%s", symbol.function);
  else if (known)
    vek::platform::Format(frame.name, sizeof frame.name, "%s+0x%I64x", symbol.module,
                          static_cast<unsigned long long>(frame.displacement));
  else
    vek::platform::Format(frame.name, sizeof frame.name, "??");
}

}  // namespace

int VEKStackTrace::GetTrace() {
  void* pcs[kMaxFrames];
  m_depth = vek::platform::CaptureFrames(pcs, kMaxFrames, 1);  // not this frame itself
  for (int i = 0; i < m_depth; ++i) Decode(reinterpret_cast<uint64_t>(pcs[i]), m_frames[i]);
  return m_depth;
}

void VEKBasicStackTrace::Print(FILE* stream, int first, int last) const {
  if (stream == nullptr) return;
  if (first < 0 || first > m_depth) first = 0;
  if (last <= first || last > m_depth) last = m_depth;
  for (int i = first; i < last; ++i) {
    char line[sizeof m_frames[i].name + 32];
    vek::platform::Format(line, sizeof line, "pc:0x%p in %s\n", reinterpret_cast<void*>(m_frames[i].pc),
                          m_frames[i].name);
    std::fputs(line, stream);
  }
}
