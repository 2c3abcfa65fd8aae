// A scripted driver for the worker-thread tests: bodies made on the fly (any size, no copy in
// memory), a read failure after a chosen number of bytes, a count of network reads, and a look
// at the driver's thread state.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <veksys/httpworkers.h>
#include <veksys/locks.h>

#include "tests/support/scripted_transport.h"

namespace vek::test {

// The byte at offset of a made body.
inline char MadeByte(uint64_t offset) { return static_cast<char>((offset * 31 + offset / 4099) & 0xFF); }

class WorkerDriver : public ScriptedTransportDriver {
 public:
  using ScriptedTransportDriver::ScriptedTransportDriver;

  uint64_t madeBody = 0;                 // > 0: the answer's body is this many made bytes
  uint64_t failAfter = UINT64_MAX;       // a read past this many bytes fails
  long failure = static_cast<long>(static_cast<int32_t>(0x80072EFEu));
  std::atomic<int> reads{0};
  std::function<void()> onRead;          // runs on the reading thread before each read

  long QXInternetReadFileNetwork(uint64_t* length, char** buffer, unsigned long toRead, unsigned long& read) override {
    reads.fetch_add(1);
    if (onRead) onRead();
    read = 0;
    if (m_delivered >= failAfter) return failure;
    uint64_t room = toRead;
    if (failAfter - m_delivered < room) room = failAfter - m_delivered;
    if (madeBody == 0) {
      const long result = ScriptedTransportDriver::QXInternetReadFileNetwork(length, buffer, static_cast<unsigned long>(room), read);
      m_delivered += read;
      return result;
    }
    const uint64_t left = madeBody - m_made;
    const uint64_t count = left < room ? left : room;
    char* out = *buffer + *length;
    for (uint64_t i = 0; i < count; ++i) out[i] = MadeByte(m_made + i);
    m_made += count;
    m_delivered += count;
    *length += count;
    read = static_cast<unsigned long>(count);
    return 0;
  }
  long QXInternetQueryDataAvailableNetwork(unsigned long& available) override {
    if (madeBody == 0) return ScriptedTransportDriver::QXInternetQueryDataAvailableNetwork(available);
    const uint64_t left = madeBody - m_made;
    available = static_cast<unsigned long>(left < readPiece ? left : readPiece);
    return 0;
  }
  long CloseRequest() override {
    if (!m_requestClosed) {  // a second close of the same request changes nothing
      m_made = 0;
      m_delivered = 0;
    }
    return ScriptedTransportDriver::CloseRequest();
  }

  bool HoldsDownloadThread() const { return m_downloadThread != nullptr; }
  bool HoldsCallbackThread() const { return m_callbackThread != nullptr; }
  bool ReadsDirectly() const { return m_directRead != 0; }
  bool Busy() const { return m_busy.load(); }
  VEKEvent* ReleaseEvent() const { return m_releaseEvent; }
  QELSysTSDataQueue* DownloadQueue() const { return m_downloadQueue; }
  int References() const { return m_references.load(); }

 private:
  uint64_t m_made = 0, m_delivered = 0;
};

// Waits ms on an event nobody sets (the library's own timed wait).
inline void PauseMs(int ms) {
  VEKEvent* never = CreateVEKEvent(0);
  WaitForSingleEvent(never, ms);
  delete never;
}

inline ScriptedAnswer Ok(const std::string& headers = "", const std::string& body = "") {
  return ScriptedAnswer{"HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body};
}

struct TakenRecord {
  int32_t status = 0;
  uint32_t length = 0;
  bool hasData = false;
  uint64_t total = 0;
  uint64_t contentLength = 0;
  std::string data;
};

// Takes records until an end record, an error or a stop record (each wait up to 10 s).
inline std::vector<TakenRecord> TakeRecords(QELSysTSDataQueue* queue, size_t atMost = 1000) {
  std::vector<TakenRecord> taken;
  while (taken.size() < atMost) {
    void* element = nullptr;
    if (queue->PopLast(&element, 10000) != 1 || element == nullptr) break;
    auto* record = static_cast<VEKHttpBodyRecord*>(element);
    TakenRecord copy{record->status, record->length, record->data != nullptr, record->total, record->contentLength,
                     record->data != nullptr ? std::string(record->data, record->length) : std::string()};
    std::free(record->data);
    std::free(record);
    taken.push_back(copy);
    if (copy.status != 0 || (copy.length == 0 && !copy.hasData)) break;
  }
  return taken;
}

}  // namespace vek::test
