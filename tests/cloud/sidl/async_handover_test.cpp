// Handing a SIDL answer to a caller's receiver: the adapter installed at a bodiless start, a
// receiver set before the request begins being dropped, the asynchronous end without a client,
// the channel let go when the client drops the adapter early, and the adapter's trace and dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <veksys/sidlcommunication.h>
#include <veksys/trace.h>
#include <veksys/tsdico.h>

#include "tests/support/sidl_peer.h"
#include "tests/support/dump_directory.h"

namespace {

vek::test::SidlServicesPeer& Peer() {
  static vek::test::SidlServicesPeer peer;
  return peer;
}

// Keeps the data of every record; a record without data ends the answer.
class Collector : public QELSysAsyncObject {
 public:
  explicit Collector(bool async = false) : m_async(async) {}
  bool IsChunked(int, void*, void*) override { return false; }
  bool IsAsynchronous(int, void*, void*) override { return m_async; }
  long GetNextPiece(int, QELSysAsyncRecord*) override { return 0; }
  long ReceiveCallBack(int, QELSysAsyncRecord* record) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (record->data == nullptr) {
      m_ended = true;
      m_endStatus = record->status;
    } else {
      m_pieces.emplace_back(record->data, record->length);
      std::free(record->data);
    }
    ++m_calls;
    m_changed.notify_all();
    return 0;
  }
  // The joined data once the answer ended (at most 20 s); false when it did not.
  bool WaitEnded(std::string& joined) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool ended = m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_ended; });
    joined.clear();
    for (const std::string& p : m_pieces) joined += p;
    return ended;
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  int32_t EndStatus() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endStatus;
  }

 private:
  bool m_async;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_pieces;
  bool m_ended = false;
  int32_t m_endStatus = 0;
  int m_calls = 0;
};

// Counts its destructions.
class Counted : public QELSysHTTPCommunication {
 public:
  explicit Counted(uint64_t mode, int& destroyed) : QELSysHTTPCommunication(mode), m_destroyed(destroyed) {}
  ~Counted() override { ++m_destroyed; }

 private:
  int& m_destroyed;
};

// The references a receiver holds besides the caller's one.
int32_t OtherReferences(QELSysAsyncObject* object) {
  const int32_t count = object->AddRef();
  object->Release();
  return count - 2;
}

// The start of a packet (16 control bytes and 5 data bytes announced) in three pieces: never whole.
const std::vector<std::string> kPacketStart = {std::string("\0\0\0\x10", 4), std::string("\0\0\0\x05", 4),
                                               std::string("\x01\0\0\0", 4)};

VEKHttpBodyRecord Piece(const std::string& bytes) {
  VEKHttpBodyRecord record{};
  record.length = uint32_t(bytes.size());
  record.data = static_cast<char*>(std::malloc(bytes.size() + 1));
  std::memcpy(record.data, bytes.data(), bytes.size());
  return record;
}

// Begins method on scenario (a SIDL request of the processor "P" when sidl) answered to receiver.
void Begin(QELSysHTTPCommunication& channel, const char* method, const char* scenario, bool sidl,
           QELSysAsyncObject* receiver) {
  ASSERT_EQ(channel.SetUrl(Peer().Base(scenario).c_str()), S_OK);
  ASSERT_EQ(channel.SetMethod(method), S_OK);
  ASSERT_EQ(channel.BeginRequest(), S_OK);
  if (sidl) {
    QELSysTSDico parameters;
    parameters.Insert("SidlProcessorClass", "P");
    ASSERT_EQ(channel.SetConnectionParameters(&parameters), S_OK);
  }
  ASSERT_EQ(channel.SetAsyncObject(receiver), S_OK);
}

}  // namespace

TEST(SidlAsyncHandover, BodilessStartInstallsTheReceiver) {
  struct Case {
    const char* method;
    const char* scenario;
    bool sidl;
    std::string expected;
  } cases[] = {
      // A plain answer passes through as it comes.
      {"GET", "plain", false, "plain answer body"},
      {"DELETE", "plain", false, "plain answer body"},
      // A SIDL answer arrives as its packet's data.
      {"GET", "int2", true, std::string("\x02\x00\x00\x00", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.scenario);
    Peer().Reset();
    auto* channel = new QELSysHTTPCommunication(1);
    auto* receiver = new Collector();
    ASSERT_NO_FATAL_FAILURE(Begin(*channel, c.method, c.scenario, c.sidl, receiver));
    EXPECT_GE(channel->EndRequest(), 0);
    std::string joined;
    EXPECT_TRUE(receiver->WaitEnded(joined));
    EXPECT_EQ(joined, c.expected);
    EXPECT_EQ(receiver->EndStatus(), 0);
    const auto requests = Peer().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    channel->Release();
    receiver->Release();
  }
}

TEST(SidlAsyncHandover, BeginRequestDropsAReceiverSetBefore) {
  Peer().Reset();
  QELSysHTTPCommunication channel(1);
  auto* receiver = new Collector();
  ASSERT_EQ(channel.SetUrl(Peer().Base("plain").c_str()), S_OK);
  ASSERT_EQ(channel.SetMethod("GET"), S_OK);
  ASSERT_EQ(channel.SetAsyncObject(receiver), S_OK);
  EXPECT_EQ(OtherReferences(receiver), 1);
  ASSERT_EQ(channel.BeginRequest(), S_OK);
  EXPECT_EQ(OtherReferences(receiver), 0);
  // The answer is the caller's to read, not the dropped receiver's.
  ASSERT_GE(channel.EndRequest(), 0);
  std::string body;
  for (int guard = 0; guard < 100; ++guard) {
    char* piece = nullptr;
    uint64_t size = 0;
    const HRESULT result = channel.Read(&piece, size);
    if (piece != nullptr) body.append(piece, size_t(size));
    std::free(piece);
    if (result != S_OK) break;
  }
  EXPECT_EQ(body, "plain answer body");
  EXPECT_EQ(receiver->Calls(), 0);
  receiver->Release();
}

TEST(SidlAsyncHandover, AsynchronousEndWithoutClientFails) {
  QELSysHTTPCommunication channel(1);
  auto* receiver = new Collector(true);
  ASSERT_EQ(channel.SetAsyncObject(receiver), S_OK);
  EXPECT_EQ(channel.EndRequest(), QEL_SIDL_NO_CLIENT);
  EXPECT_EQ(receiver->Calls(), 0);
  receiver->Release();
}

TEST(SidlAsyncHandover, AdapterDroppedBeforeTheLastCallLetsTheChannelGo) {
  int destroyed = 0;
  auto* channel = new Counted(2, destroyed);
  QELSysTSDico parameters;
  parameters.Insert("SidlProcessorClass", "P");
  channel->SetConnectionParameters(&parameters);
  auto* receiver = new Collector();
  auto* adapter = new VEKHttpCommunicationAsyncObject(channel, receiver);
  channel->Release();
  EXPECT_EQ(destroyed, 0);
  // Half a packet, then the client lets go without the last call (a cancel).
  VEKHttpBodyRecord record = Piece(kPacketStart[0] + kPacketStart[1]);
  EXPECT_EQ(adapter->ReceiveCallBack(0, &record), 0);
  std::free(record.data);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(OtherReferences(receiver), 1);
  adapter->Release();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(OtherReferences(receiver), 0);
  EXPECT_EQ(receiver->Calls(), 0);
  receiver->Release();
}

TEST(SidlAsyncHandover, EachBufferIsTracedAndLaterOnesFreed) {
  QELSysTraceDestroyManager();
  int created = 0;
  ASSERT_EQ(QELSysTraceCreateManager("-E HTTP", &created), 0);
  testing::internal::CaptureStderr();
  {
    auto* channel = new QELSysHTTPCommunication(2);
    QELSysTSDico parameters;
    parameters.Insert("SidlProcessorClass", "P");
    channel->SetConnectionParameters(&parameters);
    auto* receiver = new Collector();
    auto* adapter = new VEKHttpCommunicationAsyncObject(channel, receiver);
    channel->Release();
    // The first piece becomes the receive buffer; the next two are appended and freed.
    for (const std::string& bytes : kPacketStart) {
      VEKHttpBodyRecord record = Piece(bytes);
      adapter->ReceiveCallBack(0, &record);
      std::free(record.data);
    }
    VEKHttpBodyRecord end{};
    adapter->ReceiveCallBack(0, &end);
    adapter->Release();
    receiver->Release();
  }
  const std::string out = testing::internal::GetCapturedStderr();
  QELSysTraceDestroyManager();
  auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("]\tVEKHttpCommunicationAsyncObject::ReceiveCallBack (SIDL CB RCV Buffer=<0x"), 3) << out;
  EXPECT_EQ(count("]\tVEKHttpCommunicationAsyncObject::ReceiveCallBack (SIDL Delete Buffer=<0x"), 2) << out;
}

TEST(SidlAsyncHandover, AnswersReachThePacketDump) {
  struct Case {
    const char* method;
    const char* scenario;
    bool sidl;
    // Dump file name endings and a text each must hold; a secret that must not show.
    std::map<std::string, std::string> files;
  } cases[] = {
      {"GET", "plain", false, {{"HTTP_AnswerHeader.txt", "http/1.1 200"}, {"HTTPAnswer", "plain answer body"}}},
      // A cookie of the answer is masked in its dumped header.
      {"POST", "cookie", true, {{"P_AnswerHeader.txt", "set-cookie: ***"}}},
  };
  // The dump directory is the process's, set up by the first channel that finds the variable.
  const vek::test::FreshDumpDirectory fresh;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("sidl_async_dump_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    ::setenv("VEKComSidlTraceFilePath", dir.c_str(), 1);
    auto* channel = new QELSysHTTPCommunication(1);
    ::unsetenv("VEKComSidlTraceFilePath");
    auto* receiver = new Collector();
    ASSERT_NO_FATAL_FAILURE(Begin(*channel, c.method, c.scenario, c.sidl, receiver));
    if (c.sidl) ASSERT_EQ(channel->WriteInt(2), S_OK);
    EXPECT_GE(channel->EndRequest(), 0);
    std::string joined;
    EXPECT_TRUE(receiver->WaitEnded(joined));
    channel->Release();
    receiver->Release();
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      // Header names compare without case.
      std::string lower = text.str();
      for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      found[entry.path().filename().string()] = lower;
    }
    for (const auto& [leaf, holds] : c.files) {
      // Names end in "__" and the leaf after the stamp.
      const std::string ending = "__" + leaf;
      bool seen = false;
      for (const auto& [name, text] : found) {
        if (name.size() < ending.size() || name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
          continue;
        seen = true;
        EXPECT_NE(text.find(holds), std::string::npos) << name << ":\n" << text;
        EXPECT_EQ(text.find("secretvalue"), std::string::npos) << name;
      }
      EXPECT_TRUE(seen) << ending << " among " << [&] {
        std::string names;
        for (const auto& f : found) names += f.first + " ";
        return names;
      }();
    }
  }
  std::filesystem::remove_all(dir);
}
