// What the asynchronous SIDL reception tests share: the services peer, packets as the server
// frames them, a receiver that records what the adapter hands it, and a channel that counts its
// destructions.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <veksys/sidlcommunication.h>
#include <veksys/tsdico.h>

#include "tests/support/sidl_peer.h"

namespace vek::test::sidl_async {

inline vek::test::SidlServicesPeer& Peer() {
  static vek::test::SidlServicesPeer peer;
  return peer;
}

inline std::string Packet(const std::string& data) {
  std::string control(16, '\0');
  control[0] = 1;  // format 1, sequence 0, not compressed
  const uint32_t u = uint32_t(data.size());
  for (int i = 0; i < 4; ++i) control[12 + i] = char(u >> (8 * i));
  std::string out(8, '\0');
  const uint32_t c = uint32_t(control.size()), d = uint32_t(data.size());
  for (int i = 0; i < 4; ++i) {
    out[i] = char(c >> (24 - 8 * i));
    out[4 + i] = char(d >> (24 - 8 * i));
  }
  return out + control + data;
}

struct Got {
  int32_t status;
  std::string data;
  bool hadData;
  std::string key;
};

// Keeps every record.
class Receiver : public QELSysAsyncObject {
 public:
  explicit Receiver(bool async = false, std::string body = "") : m_async(async), m_body(std::move(body)) {}
  bool IsChunked(int, void*, void*) override { return false; }
  bool IsAsynchronous(int, void*, void*) override { return m_async; }
  long GetNextPiece(int, QELSysAsyncRecord* piece) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_body.empty()) return 0;
    piece->length = uint32_t(m_body.size());
    piece->data = static_cast<char*>(std::malloc(m_body.size()));
    std::memcpy(piece->data, m_body.data(), m_body.size());
    m_body.clear();
    return 0;
  }
  long ReceiveCallBack(int, QELSysAsyncRecord* record) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_got.push_back({record->status, record->data ? std::string(record->data, record->length) : std::string(),
                     record->data != nullptr, m_key.ConvertToChar()});
    std::free(record->data);
    m_changed.notify_all();
    return 0;
  }
  // Waits (at most 20 s) until done says the records are complete.
  template <class Done>
  std::vector<Got> WaitFor(Done done) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return done(m_got); });
    return m_got;
  }
  std::vector<Got> Records() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_got;
  }
 private:
  bool m_async;
  std::string m_body;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Got> m_got;
};

// A channel whose destruction the tests can wait for.
class CountedChannel : public QELSysHTTPCommunication {
 public:
  explicit CountedChannel(uint64_t mode) : QELSysHTTPCommunication(mode) {}
  ~CountedChannel() override {
    std::lock_guard<std::mutex> lock(Mutex());
    ++destroyed;
    Changed().notify_all();
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& Changed() {
    static std::condition_variable c;
    return c;
  }
  static bool WaitDestroyed(int count) {
    std::unique_lock<std::mutex> lock(Mutex());
    return Changed().wait_for(lock, std::chrono::seconds(20), [&] { return destroyed >= count; });
  }
  static inline int destroyed = 0;
};

inline size_t DataRecords(const std::vector<Got>& got) {
  size_t n = 0;
  for (const Got& g : got)
    if (g.hadData && !g.data.empty()) ++n;
  return n;
}

inline bool Ended(const std::vector<Got>& got) { return !got.empty() && !got.back().hadData; }

// Drives the adapter of a file-mode channel (no HTTP header to check) with the given pieces.
inline std::vector<Got> Drive(const std::vector<std::string>& pieces, bool sidl = true) {
  auto* channel = new QELSysHTTPCommunication(2);
  QELSysTSDico parameters;
  parameters.Insert("SidlProcessorClass", "P");
  if (sidl) channel->SetConnectionParameters(&parameters);
  auto* receiver = new Receiver();
  auto* adapter = new VEKHttpCommunicationAsyncObject(channel, receiver);
  channel->Release();  // the adapter keeps it
  for (const std::string& piece : pieces) {
    VEKHttpBodyRecord record{};
    record.length = uint32_t(piece.size());
    record.data = static_cast<char*>(std::malloc(piece.size() + 1));
    std::memcpy(record.data, piece.data(), piece.size());
    EXPECT_GE(adapter->ReceiveCallBack(0, &record), 0);
    std::free(record.data);  // whatever the adapter did not take
  }
  VEKHttpBodyRecord end{};
  adapter->ReceiveCallBack(0, &end);
  adapter->Release();
  std::vector<Got> got = receiver->Records();
  receiver->Release();
  return got;
}

// Begins a SIDL POST to scenario answered to receiver, with one integer written.
inline void Start(QELSysHTTPCommunication& channel, const char* scenario, QELSysAsyncObject* receiver, int value) {
  QELSysTSDico parameters;
  parameters.Insert("SidlProcessorClass", "P");
  ASSERT_EQ(channel.SetUrl(Peer().Base(scenario).c_str()), S_OK);
  ASSERT_EQ(channel.SetMethod("POST"), S_OK);
  ASSERT_EQ(channel.BeginRequest(), S_OK);
  ASSERT_EQ(channel.SetConnectionParameters(&parameters), S_OK);
  ASSERT_EQ(channel.SetAsyncObject(receiver), S_OK);
  ASSERT_EQ(channel.WriteInt(value), S_OK);
}

}  // namespace vek::test::sidl_async
