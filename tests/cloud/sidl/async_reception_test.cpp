// ctest-labels: concurrency
// The asynchronous reception of SIDL answers: packets decoded as the pieces come whatever their
// split, plain pieces passed through, failed header checks reported once with their error pair,
// and the channel kept alive by the adapter until the answer's last call.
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

namespace {

vek::test::SidlServicesPeer& Peer() {
  static vek::test::SidlServicesPeer peer;
  return peer;
}

std::string Packet(const std::string& data) {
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

size_t DataRecords(const std::vector<Got>& got) {
  size_t n = 0;
  for (const Got& g : got)
    if (g.hadData && !g.data.empty()) ++n;
  return n;
}

bool Ended(const std::vector<Got>& got) { return !got.empty() && !got.back().hadData; }

// Drives the adapter of a file-mode channel (no HTTP header to check) with the given pieces.
std::vector<Got> Drive(const std::vector<std::string>& pieces, bool sidl = true) {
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
void Start(QELSysHTTPCommunication& channel, const char* scenario, QELSysAsyncObject* receiver, int value) {
  QELSysTSDico parameters;
  parameters.Insert("SidlProcessorClass", "P");
  ASSERT_EQ(channel.SetUrl(Peer().Base(scenario).c_str()), S_OK);
  ASSERT_EQ(channel.SetMethod("POST"), S_OK);
  ASSERT_EQ(channel.BeginRequest(), S_OK);
  ASSERT_EQ(channel.SetConnectionParameters(&parameters), S_OK);
  ASSERT_EQ(channel.SetAsyncObject(receiver), S_OK);
  ASSERT_EQ(channel.WriteInt(value), S_OK);
}

}  // namespace

TEST(SidlAsyncSplit, PacketsArriveWholeWhateverTheSplit) {
  const std::string a = Packet("first!"), b = Packet("second packet"), c = Packet("third");
  const std::string whole = a + b + c;
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  } cases[] = {
      {"one piece", {whole}},
      // Two packets and the start of a third, then the rest.
      {"three pieces", {whole.substr(0, a.size() + 5), whole.substr(a.size() + 5, b.size()),
                        whole.substr(a.size() + b.size() + 5)}},
      {"byte by byte", [&] {
         std::vector<std::string> v;
         for (char ch : whole) v.push_back(std::string(1, ch));
         return v;
       }()},
      // An empty first piece is passed through as it is; the packets follow.
      {"empty first", {std::string(), whole}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<Got> got = Drive(k.pieces);
    std::vector<std::string> data;
    for (const Got& g : got)
      if (!g.data.empty()) data.push_back(g.data);
    EXPECT_EQ(data, (std::vector<std::string>{"first!", "second packet", "third"}));
    for (const Got& g : got) EXPECT_EQ(g.status, 0);
    // The last call reaches the receiver as a record without data.
    ASSERT_FALSE(got.empty());
    EXPECT_FALSE(got.back().hadData);
    if (k.pieces[0].empty()) {
      EXPECT_TRUE(got[0].hadData);
      EXPECT_TRUE(got[0].data.empty());
    }
  }
}

TEST(SidlAsyncSplit, ErrorPacketEndsTheDecodingAndReachesTheLastCall) {
  // A known error stream of the server, then a data packet that is not handed on.
  const unsigned char stream[] = {0, 0, 0, 0x1D, 0, 0x14, 0, 0, 1, 1, 0, 0, 1, 0, 0,
                                  0, 0, 0, 0, 0, 0x43, 0, 0x4B, 0, 0, 0, 0, 1, 0x78};
  std::string control(20, '\0');
  control[0] = 1;
  control[4] = control[5] = control[6] = control[7] = char(0xFF);
  control[16] = char(sizeof stream);
  control += std::string(reinterpret_cast<const char*>(stream), sizeof stream);
  std::string error(8, '\0');
  error[3] = char(control.size());
  error += control;
  const std::vector<Got> got = Drive({Packet("before") + error + Packet("after")});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, "before");
  EXPECT_EQ(got[1].status, E_FAIL);
  EXPECT_FALSE(got[1].hadData);
  EXPECT_EQ(got[1].key, "K");
}

TEST(SidlAsyncSplit, PlainAnswersPassThrough) {
  const std::vector<Got> got = Drive({"plain ", "answer"}, false);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].data, "plain ");
  EXPECT_EQ(got[1].data, "answer");
  EXPECT_FALSE(got[2].hadData);
}

TEST(SidlAsyncSplit, RefusalsAtTheEdges) {
  QELSysHTTPCommunication sync(0), file(2), async(1);
  auto* receiver = new Receiver();
  EXPECT_EQ(sync.SetAsyncObject(receiver), E_FAIL);
  EXPECT_EQ(file.SetAsycObject(receiver), E_FAIL);
  EXPECT_EQ(async.SetAsyncObject(nullptr), E_FAIL);
  EXPECT_EQ(async.SetAsyncObject(receiver), S_OK);
  VEKHttpCommunicationAsyncObject none(&async, nullptr);
  VEKHttpBodyRecord record{};
  EXPECT_EQ(none.ReceiveCallBack(0, &record), E_FAIL);
  EXPECT_EQ(none.GetNextPiece(0, &record), E_FAIL);
  EXPECT_FALSE(none.IsAsynchronous());
  VEKHttpCommunicationAsyncObject adapter(&async, receiver);
  EXPECT_EQ(adapter.ReceiveCallBack(0, nullptr), E_FAIL);
  EXPECT_EQ(adapter.GetNextPiece(0, nullptr), E_FAIL);
  record.status = E_FAIL;
  EXPECT_EQ(adapter.GetNextPiece(0, &record), E_FAIL);
  EXPECT_EQ(adapter.OnNotify(), E_NOTIMPL);
  receiver->Release();
}

TEST(SidlAsyncPeer, RecordsComeAsThePiecesArrive) {
  const int before = CountedChannel::destroyed;
  auto* channel = new CountedChannel(1);
  auto* receiver = new Receiver();
  ASSERT_NO_FATAL_FAILURE(Start(*channel, "dribble", receiver, 2));
  size_t seenBeforeGo = 0;
  bool aliveBeforeGo = false;
  // Two packets are whole before the server sends the rest; then the owner lets go mid-answer.
  // The owner's thread is out of EndRequest before the owner lets go.
  std::promise<void> endReturned;
  std::thread helper([&] {
    seenBeforeGo = DataRecords(receiver->WaitFor([](const std::vector<Got>& g) { return DataRecords(g) >= 2; }));
    endReturned.get_future().wait_for(std::chrono::seconds(20));
    channel->Release();
    aliveBeforeGo = CountedChannel::destroyed == before;
    Peer().Fetch("__go");
  });
  channel->EndRequest();
  endReturned.set_value();
  const std::vector<Got> got = receiver->WaitFor(Ended);
  helper.join();
  EXPECT_EQ(seenBeforeGo, 2u);
  EXPECT_TRUE(aliveBeforeGo);
  std::vector<std::string> data;
  for (const Got& g : got)
    if (!g.data.empty()) data.push_back(g.data);
  EXPECT_EQ(data, (std::vector<std::string>{std::string(39976, 'a'), std::string(39976, 'b'),
                                            std::string(29976, 'c')}));
  EXPECT_TRUE(CountedChannel::WaitDestroyed(before + 1));
  EXPECT_EQ(CountedChannel::destroyed, before + 1);
  receiver->Release();
}

TEST(SidlAsyncPeer, NotFoundIsReportedOnceWithItsKey) {
  const int before = CountedChannel::destroyed;
  auto* channel = new CountedChannel(1);
  auto* receiver = new Receiver();
  ASSERT_NO_FATAL_FAILURE(Start(*channel, "status404", receiver, 2));
  channel->EndRequest();
  channel->Release();
  EXPECT_TRUE(CountedChannel::WaitDestroyed(before + 1));
  const std::vector<Got> got = receiver->Records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, E_FAIL);
  EXPECT_EQ(got[0].key, "ERR_SidlHTTPNotFound_141035");
  receiver->Release();
  VEKUnicodeString c, k;
  bool first = false, second = false;
  QELSysHTTPCommuncationGetError(c, k, first, second);
}

TEST(SidlAsyncPeer, AsynchronousEndTakesTheBodyFromTheReceiver) {
  Peer().Reset();
  const int before = CountedChannel::destroyed;
  auto* channel = new CountedChannel(1);
  auto* receiver = new Receiver(true, "from the receiver");
  ASSERT_NO_FATAL_FAILURE(Start(*channel, "base/int2", receiver, 77));
  EXPECT_GE(channel->EndRequest(), 0);
  const std::vector<Got> got = receiver->WaitFor(Ended);
  channel->Release();
  EXPECT_TRUE(CountedChannel::WaitDestroyed(before + 1));
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].data, std::string("\x02\x00\x00\x00", 4));
  const auto requests = Peer().Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The data written to the channel is not sent on this path.
  EXPECT_EQ(requests[0].body, "66726f6d20746865207265636569766572");
  EXPECT_NE(requests[0].path.find("/base/int2/SidlChunked?"), std::string::npos) << requests[0].path;
  receiver->Release();
}

TEST(SidlAsyncPeer, CancelMidAnswerLeaksNothing) {
  const int before = CountedChannel::destroyed;
  auto* channel = new CountedChannel(1);
  auto* receiver = new Receiver();
  ASSERT_NO_FATAL_FAILURE(Start(*channel, "dribble", receiver, 2));
  std::promise<void> endReturned;
  std::thread helper([&] {
    receiver->WaitFor([](const std::vector<Got>& g) { return DataRecords(g) >= 2; });
    endReturned.get_future().wait_for(std::chrono::seconds(20));
    // The cancel waits for the read in progress: the server's rest comes meanwhile.
    std::thread go([] { Peer().Fetch("__go"); });
    channel->Cancel();
    channel->Release();
    go.join();
  });
  channel->EndRequest();
  endReturned.set_value();
  helper.join();
  EXPECT_TRUE(CountedChannel::WaitDestroyed(before + 1));
  receiver->Release();
}
