// Stack capture of the calling thread, the decoded frames and their printing.
#pragma once

#include <cstdint>
#include <cstdio>

#include <veksys/export.h>

// One decoded frame; each text holds at most 127 characters and a NUL.
struct VEKStackFrame {
  uint64_t pc;
  char name[128];        // function name, or module and offset when no symbol is known
  char plainName[128];   // function name alone (empty when unknown)
  char module[128];      // module file name
  uint64_t symbolAddress;
  uint64_t displacement;  // pc - symbolAddress
  uint32_t symbolSize;
};

// Up to kMaxFrames decoded frames; built with depth 0. Copies copy every frame. One object
// belongs to one thread.
class VEK_API VEKBasicStackTrace {
 public:
  static constexpr int kMaxFrames = 60;

  VEKBasicStackTrace() : m_depth(0) {}
  virtual ~VEKBasicStackTrace() = default;

  // Captures and decodes the calling thread's stack; returns the depth.
  virtual int GetTrace() = 0;
  int GetDepth() const { return m_depth; }
  // Writes frames first to last - 1 as "pc:0x%p in %s\n" (pc, name). A first below 0 or above
  // the depth is taken as 0; a last not above first or above the depth as the depth, so
  // (stream, 0, 0) writes every frame.
  void Print(FILE* stream, int first, int last) const;

 protected:
  int m_depth;
  VEKStackFrame m_frames[kMaxFrames] = {};
};

class VEK_API VEKStackTrace : public VEKBasicStackTrace {
 public:
  // The calling thread's frames below this call, at most kMaxFrames; returns the depth.
  int GetTrace() override;
};
