// A request body handed over in pieces: the caller's subclass says how long the body is, sends
// its next piece through Send, and goes back to its first byte when the request is sent again
// (a redirect or a resend). The driver it sends through is not owned.
#pragma once

#include <cstdint>

#include <veksys/export.h>

class VEKHttpDriver;

class VEK_API VEKSysHttpStreamer {
 public:
  // The pieces' states that Stream reports.
  static constexpr int kMore = 0;
  static constexpr int kDone = 1;
  static constexpr int kFailed = 2;

  VEKSysHttpStreamer() = default;
  VEKSysHttpStreamer(const VEKSysHttpStreamer& other) : m_driver(other.m_driver) {}
  VEKSysHttpStreamer& operator=(const VEKSysHttpStreamer& other) = default;
  virtual ~VEKSysHttpStreamer();

  // The body's length into *total: S_OK, or S_FALSE when it is not known (the body then goes
  // chunked); a failure ends the send with that result.
  virtual long GetSize(uint64_t* total) = 0;
  // Sends the next piece (through Send) and sets *state to kMore, kDone or kFailed; a negative
  // result counts as kFailed.
  virtual long Stream(int* state) = 0;
  // Back to the first byte, before the body is sent again.
  virtual long Rewind() = 0;

  void SetDriver(VEKHttpDriver* driver) { m_driver = driver; }
  VEKHttpDriver* Driver() const { return m_driver; }

 protected:
  // Hands data to the driver's body writer (chunk framing included when the body goes chunked):
  // its result, or E_FAIL without a driver.
  long Send(const char* data, uint64_t length);

 private:
  VEKHttpDriver* m_driver = nullptr;
};
