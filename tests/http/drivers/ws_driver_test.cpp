// The WebSocket driver over sockets ('z'): the handshake, the frames it writes, the messages it
// reads on request and on its reader thread, against python3-websockets and a raw peer for the
// bytes a conforming server never sends.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <veksys/dataqueue.h>
#include <veksys/httpclient.h>
#include <veksys/httpcookies.h>
#include <veksys/httpwsdriver.h>

#include "http/drivers/driver_builders.h"
#include "http/websocket/ws_codec.h"
#include "tests/http/drivers/ws_peers.h"
#include "tests/http/drivers/ws_scripted_transport.h"
#include "tests/http/websocket/ws_test_support.h"
#include "tests/support/scripted_peer.h"

namespace ws = vek::http::ws;
using vek::test::DecodeClientFrames;
using vek::test::Pattern;
using vek::test::RawPeer;
using vek::test::ScriptedPeer;
using vek::test::ServerFrame;
using vek::test::SwitchingAnswer;

namespace {

// Hands the driver back even when the open failed, so a test can look at its state and its later
// refusals; the open's own result goes out through the pointer.
std::unique_ptr<VEKHttpWSDriver> Opened(const std::string& url, long* result) {
  auto driver = std::make_unique<VEKHttpWSDriver>("veksys-ws-test", 1, 1);
  *result = driver->OpenRequest("WS", url.c_str(), 0, nullptr);
  return driver;
}

// One message through DownloadEx; false on failure.
bool Download(VEKHttpWSDriver& driver, std::string* message, long* result = nullptr, int* closed = nullptr) {
  // DownloadEx allocates the body and passes ownership here, hence the free after the copy. A
  // failed read leaves the caller's message as it was, so a test should look at the result first.
  // A close frame counts as a successful read with an empty message; the done flag tells it apart
  // from an empty data message.
  char* body = nullptr;
  uint64_t length = 0;
  int done = 0;
  const long read = driver.DownloadEx(0, &length, &body, &done);
  if (result != nullptr) *result = read;
  if (closed != nullptr) *closed = done;
  if (read < 0) return false;
  message->assign(body, length);
  std::free(body);
  return true;
}

// The base fixture starts a peer process for each test and skips the test when it does not come
// up, so these tests can be skipped where the plain WsDriver ones still run.
class WsDriverPeer : public vek::test::WsPeerTest {};

// Collects what the reader thread hands over.
class Collector : public VEKHttpAsyncObject {
 public:
  bool IsChunked(int, void*, void*) override { return false; }
  bool IsAsynchronous(int, void*, void*) override { return false; }
  long GetNextPiece(int, VEKHttpBodyRecord*) override { return E_NOTIMPL; }
  // Runs on the driver's reader thread while the test waits on its own. The bytes are copied and
  // the record's data is freed here, but the record itself is left alone, unlike an item popped
  // from the queue, where the taker frees both. The null check matters because error items may
  // carry no data and a std::string must not be built from a null pointer.
  long ReceiveCallBack(int, VEKHttpBodyRecord* record) override {
    std::lock_guard lock(m_mutex);
    m_items.push_back({record->status, std::string(record->data != nullptr ? record->data : "", record->length)});
    std::free(record->data);
    m_changed.notify_all();
    return 0;
  }
  // Returns a copy of all items so far, which may be more than count. After 20 s it returns what
  // there is, so a missing item shows up as a failed comparison and not as a hang. The predicate
  // also covers items that came before the wait began.
  std::vector<std::pair<int32_t, std::string>> WaitFor(size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_items.size() >= count; });
    return m_items;
  }

 private:
  // Guards m_items, which the reader thread fills and the test thread copies.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::pair<int32_t, std::string>> m_items;
};

}  // namespace

TEST(WsDriver, IsTheBuilderTablesKindZ) {
  std::unique_ptr<VEKHttpDriverBase> driver(vek::http::BuildDriverOfKind('z', nullptr, 1, 1));
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->GetType(), 'z');
  // The letter alone would not prove the class, so the cast checks the concrete type too.
  EXPECT_NE(dynamic_cast<VEKHttpWSDriver*>(driver.get()), nullptr);
}

// Checks the client's bytes twice: by hand at fixed offsets for the first two headers, then
// through the decoder for the whole stream.
TEST(WsDriver, WritesMaskedFramesOfEachLengthAndTheClose) {
  RawPeer peer;
  long result = 0;
  auto driver = Opened(peer.Url(), &result);
  ASSERT_EQ(result, 0);
  // The state is 3 after a matching upgrade, 1 after a refused one and 0 after CloseRequest, as
  // this file's tests see it.
  EXPECT_EQ(driver->State(), 3);
  ASSERT_EQ(driver->AddRequestHeaders("WS_TEXT", 0), 0);
  // One size for each way of writing the length: 5 fits the 7-bit field, 200 needs the 16-bit one,
  // and 70000 is beyond 65535, so the driver splits it into several frames.
  const std::string five = Pattern(5), two = Pattern(200), big = Pattern(70000);
  EXPECT_EQ(driver->SendRequest(five.data(), five.size(), 0), 0);
  EXPECT_EQ(driver->SendRequest(two.data(), two.size(), 0), 0);
  EXPECT_EQ(driver->SendRequest(big.data(), big.size(), 0), 0);
  // After a fragmented message the next one is a text message again.
  EXPECT_EQ(driver->SendRequest(five.data(), five.size(), 0), 0);
  EXPECT_EQ(driver->CloseRequest(), 0);
  EXPECT_EQ(driver->State(), 0);
  driver.reset();

  // The peer hands over the recorded bytes once the connection has ended, here on reading the
  // driver's close frame.
  const auto ended = peer.Ended(1);
  ASSERT_EQ(ended.size(), 1u);
  const std::string& bytes = ended[0].bytes;
  // The first frame takes 2 header bytes, 4 key bytes and 5 payload bytes, 11 in all, so the
  // second frame starts at offset 11.
  ASSERT_GE(bytes.size(), 11u);
  // 0x81 is a final text frame; 0x85 in the next byte is the mask bit 0x80 plus the length 5.
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x81);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0x85);
  EXPECT_EQ(static_cast<uint8_t>(bytes[11]), 0x81);
  // 0xFE is the mask bit plus 126, which announces a 16-bit length in network order: 0x00C8 is
  // 200.
  EXPECT_EQ(static_cast<uint8_t>(bytes[12]), 0xFE);
  EXPECT_EQ(static_cast<uint8_t>(bytes[13]), 0x00);
  EXPECT_EQ(static_cast<uint8_t>(bytes[14]), 0xC8);
  const auto frames = DecodeClientFrames(bytes);
  ASSERT_EQ(frames.size(), 7u);
  // The big message becomes three frames: an unfinished text frame of 65535 bytes, a continuation
  // with the remaining 70000 - 65535 = 4465, and an empty final continuation. With the three short
  // messages and the close that makes seven.
  const struct {
    uint8_t first;
    std::string payload;
  } expected[] = {{0x81, five}, {0x81, two}, {0x01, big.substr(0, 65535)}, {0x00, big.substr(65535)},
                  {0x80, ""},   {0x81, five}, {0x88, ""}};
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].first, expected[i].first) << i;
    EXPECT_TRUE(frames[i].masked) << i;
    EXPECT_EQ(frames[i].payload, expected[i].payload) << i;
  }
  EXPECT_EQ(frames[2].length, 65535u);
  EXPECT_EQ(frames[3].length, 4465u);
  // An empty masked frame still carries its key: 2 header bytes and 4 key bytes.
  EXPECT_EQ(frames[4].headerSize, 6u);
  // Each frame needs a key of its own; a constant key would still decode correctly, so it has to
  // be compared here.
  EXPECT_NE(std::memcmp(frames[0].key, frames[1].key, 4), 0);
}

TEST(WsDriver, HandshakesCarryFreshKeysAndTheUpgradeFields) {
  RawPeer peer;
  for (int i = 0; i < 2; ++i) {
    long result = 0;
    // The driver dies at the end of each round, which ends its connection. The peer serves one
    // connection at a time, so the second handshake depends on that.
    auto driver = Opened(peer.Url("/k"), &result);
    EXPECT_EQ(result, 0);
  }
  const auto ended = peer.Ended(2);
  ASSERT_EQ(ended.size(), 2u);
  std::string keys[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& head = ended[i].head;
    // rfind from position 0 matches at the very start or not at all, so this is a prefix test of
    // the request line.
    EXPECT_EQ(head.rfind("GET /k HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_EQ(vek::test::ScriptedPeer::HeaderValue(head, "Upgrade"), "websocket");
    EXPECT_EQ(vek::test::ScriptedPeer::HeaderValue(head, "Sec-WebSocket-Version"), "13");
    EXPECT_EQ(vek::test::ScriptedPeer::HeaderValue(head, "Origin"), ws::HandshakeOrigin());
    keys[i] = vek::test::ScriptedPeer::HeaderValue(head, "Sec-WebSocket-Key");
    // The key is 16 random bytes in base64, which gives 24 characters with padding.
    EXPECT_EQ(keys[i].size(), 24u);
  }
  EXPECT_NE(keys[0], keys[1]);
}

TEST(WsDriver, HandshakeCarriesAndKeepsTheProcessCookies) {
  ScriptedPeer scripted;
  const std::string base = "ws://127.0.0.1:" + std::to_string(scripted.Port());
  // The cookie store is addressed with an http URL of the same host and port, while the handshake
  // goes to the ws one; the test shows that both share the same cookies.
  const std::string cookieUrl = "http://127.0.0.1:" + std::to_string(scripted.Port()) + "/";
  ASSERT_GE(VEKSysSetCookie(cookieUrl.c_str(), "zjar=sent-3; Path=/", 0), 0);
  scripted.Upgrade([](const std::string& request) {
    std::string answer = SwitchingAnswer(request, "");
    // The answer ends with the blank line's CRLF. Inserting two bytes before the end puts the
    // cookie after the last header line and inside the head, which works because no frames follow
    // the head here.
    return answer.insert(answer.size() - 2, "Set-Cookie: zback=kept-4; Path=/\r\n");
  }, true);
  long result = 0;
  Opened(base + "/c", &result).reset();
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(scripted.WaitForRequests(1));
  const auto requests = scripted.Requests();
  EXPECT_NE(ScriptedPeer::HeaderValue(requests[0].bytes, "Cookie").find("zjar=sent-3"), std::string::npos)
      << requests[0].bytes;
  char* kept = nullptr;
  // The value comes back in a buffer the caller frees.
  ASSERT_EQ(VEKSysGetCookie(cookieUrl.c_str(), "zback", &kept, 0), 0);
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(std::string(kept).find("kept-4"), std::string::npos) << kept;
  std::free(kept);
}

TEST(WsDriver, HandshakeAnswersOtherThanAMatchingSwitchFail) {
  // The two answers are used in order, one for each connection: 200 for /a, then 404 for /b. A 200
  // gives E_FAIL although it is a success in plain HTTP, while the 404 gives -1.
  vek::test::ScriptedPeer scripted;
  scripted.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  scripted.Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  const std::string base = "ws://127.0.0.1:" + std::to_string(scripted.Port());
  long result = 0;
  auto driver = Opened(base + "/a", &result);
  EXPECT_EQ(result, E_FAIL);
  EXPECT_EQ(driver->State(), 1);
  driver = Opened(base + "/b", &result);
  EXPECT_EQ(result, -1);
  // This peer does answer 101, but with an accept value that does not match the client's key, so
  // the status alone must not be enough for the driver.
  RawPeer wrongAccept("", false);
  driver = Opened(wrongAccept.Url(), &result);
  EXPECT_EQ(result, E_FAIL);
  // Nothing can be sent on a connection that was not upgraded.
  EXPECT_EQ(driver->AddRequestHeaders("WS_TEXT", 0), 0);
  EXPECT_EQ(driver->SendRequest("abc", 3, 0), E_INVALIDARG);
}

TEST(WsDriver, RefusesBadCallsWithTheirErrors) {
  Collector collector;  // outlives the driver, which holds a reference
  VEKHttpWSDriver driver("veksys-ws-test", 1, 1);
  EXPECT_EQ(driver.GetType(), 'z');
  EXPECT_EQ(driver.OpenRequest("GET", "ws://127.0.0.1:1/", 0, nullptr), E_FAIL);
  EXPECT_EQ(driver.OpenRequest(nullptr, "ws://127.0.0.1:1/", 0, nullptr), E_FAIL);
  EXPECT_EQ(driver.SendRawData("a", 1), E_FAIL);  // no handshake yet
  char* body = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(driver.DownloadEx(0, &length, &body, nullptr), E_FAIL);
  EXPECT_EQ(driver.ReleaseData(), E_FAIL);
  EXPECT_EQ(driver.AddRequestHeaders(nullptr, 0), 0);
  // The callback option takes a non-null object and the size 8. The three calls before the good
  // one each break one condition: the size, the pointer, the option. Success is 1 here, not 0.
  EXPECT_EQ(driver.SetOptions(VEKHTTP_OPTION_SET_CALLBACK, &collector, 4), E_INVALIDARG);
  EXPECT_EQ(driver.SetOptions(VEKHTTP_OPTION_SET_CALLBACK, nullptr, 8), E_INVALIDARG);
  EXPECT_EQ(driver.SetOptions(VEKHTTP_OPTION_BODY_MODE, &collector, 8), E_INVALIDARG);
  EXPECT_EQ(driver.SetOptions(VEKHTTP_OPTION_SET_CALLBACK, &collector, 8), 1);
  // The calls run while the table is being built, in the order written; the loop afterwards
  // compares the stored results and prints the index of a row that differs.
  const struct {
    long got;
    long want;
  } slots[] = {{driver.Connect("h", 80, 0), -1},     {driver.Connection("ws://h/"), -1},
               {driver.SendRequest(nullptr), -1},     {driver.GetOptions(2, nullptr, nullptr), -1},
               {driver.CloseConnection(), -1},        {driver.GetBody(0, nullptr, nullptr), -1},
               {driver.SendRequestAsync(0), E_NOTIMPL}, {driver.ReleaseFromClient(), E_NOTIMPL},
               {driver.StartThreads(true, 0), 0},     {driver.StopThreads(), 0},
               {driver.GetResponseHeaders(nullptr, nullptr, nullptr, 0, nullptr), -1},
               {driver.AnalysePath("ws://h/", nullptr, nullptr, nullptr, nullptr), -1},
               {driver.Authenticate("ws://h/", 401, nullptr, 0), -1},
               {driver.Delete("ws://h/", 0, nullptr, nullptr, nullptr), -1},
               {driver.Link("ws://h/", 0, nullptr, nullptr, nullptr), -1},
               {driver.GetThreads(), 0}};
  for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i].got, slots[i].want) << i;
}

TEST(WsDriver, DownloadExReadsWholeMessagesTheServerSends) {
  // The explicit length keeps the NUL bytes; without it the string would end at the first one and
  // be empty.
  const std::string nul("\0bin\0\0ary", 9);
  const std::string big = Pattern(70000);
  // The script mixes a fragmented message, a long one, a binary one with NULs, and a ping between
  // two messages, and ends with a close whose payload 0x03E8 is the code 1000.
  const std::string server = ServerFrame(0x01, "first-") + ServerFrame(0x80, "second") + ServerFrame(0x81, big) +
                             ServerFrame(0x82, nul) + ServerFrame(0x89, "are you there") + ServerFrame(0x81, "xy") +
                             ServerFrame(0x81, "16", 8) + ServerFrame(0x88, std::string("\x03\xE8", 2));
  RawPeer peer(server);
  long result = 0;
  auto driver = Opened(peer.Url(), &result);
  ASSERT_EQ(result, 0);
  std::string message;
  // Six data frames make five messages, since the first two are joined. The ping yields no message
  // to the caller; its pong is checked at the end.
  for (const std::string& want : {std::string("first-second"), big, nul, std::string("xy"), std::string("16")}) {
    ASSERT_TRUE(Download(*driver, &message));
    EXPECT_EQ(message, want);
  }
  // The close ends the messages; later reads fail.
  ASSERT_TRUE(Download(*driver, &message));
  EXPECT_EQ(message, "");
  EXPECT_FALSE(Download(*driver, &message, &result));
  EXPECT_EQ(result, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
  driver.reset();
  const auto ended = peer.Ended(1);
  ASSERT_EQ(ended.size(), 1u);
  const auto frames = DecodeClientFrames(ended[0].bytes);
  // The driver answers by itself while it reads: a pong that repeats the ping's payload, then a
  // close. CloseRequest is not called in this test.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].first, 0x8A);  // the pong
  EXPECT_EQ(frames[0].payload, "are you there");
  EXPECT_EQ(frames[1].first, 0x88);  // the close answered
}

TEST(WsDriver, DownloadExRefusesFramesAConformingServerNeverSends) {
  std::string masked = ServerFrame(0x81, "abcd");
  // Sets the mask bit in the length byte, 0x04 becoming 0x84. A server must not mask its frames,
  // so the driver has to refuse this one.
  masked[1] = static_cast<char>(masked[1] | 0x80);
  // The other cases are a reserved bit set with no extension agreed (0xC1), a reserved opcode (3),
  // and a continuation with no message begun. Each gets a new connection, and all give the same
  // error.
  const std::string cases[] = {masked, ServerFrame(0xC1, "rsv"), ServerFrame(0x83, "op"),
                               ServerFrame(0x80, "orphan continuation")};
  for (const std::string& server : cases) {
    RawPeer peer(server);
    long result = 0;
    auto driver = Opened(peer.Url(), &result);
    ASSERT_EQ(result, 0);
    std::string message;
    EXPECT_FALSE(Download(*driver, &message, &result));
    EXPECT_EQ(result, ws::kProtocolError);
  }
}

TEST_F(WsDriverPeer, EchoReturnsEachMessageUnchanged) {
  long result = 0;
  auto driver = Opened(Url("/echo"), &result);
  ASSERT_EQ(result, 0);
  const std::string nul("\0bin\0\0ary", 9);
  const struct {
    const char* type;
    std::string message;
  } cases[] = {{"WS_TEXT", Pattern(5)}, {"WS_TEXT", Pattern(200)}, {"WS_TEXT", Pattern(70000)}, {"WS_BINARY", nul}};
  for (const auto& c : cases) {
    // The pseudo header chooses the type of the messages that follow; it is set again before each
    // one because the cases switch from text to binary.
    driver->AddRequestHeaders(c.type, 0);
    ASSERT_EQ(driver->SendRequest(c.message.data(), c.message.size(), 0), 0);
    std::string back;
    ASSERT_TRUE(Download(*driver, &back));
    EXPECT_EQ(back, c.message);
  }
  // A message sent piecewise: a start, pieces, then the empty final frame.
  driver->AddRequestHeaders("WS_TEXT", 0);
  // A null body of length 0 opens the message without finishing it. The peer echoes whole
  // messages, so nothing comes back until the final call with null and 0 ends it.
  ASSERT_EQ(driver->SendRequest(nullptr, 0, 0), 0);
  ASSERT_EQ(driver->SendRawData("one-", 4), 0);
  ASSERT_EQ(driver->SendRawData("two", 3), 0);
  ASSERT_EQ(driver->SendRawData(nullptr, 0), 0);
  std::string back;
  ASSERT_TRUE(Download(*driver, &back));
  EXPECT_EQ(back, "one-two");
  EXPECT_EQ(driver->CloseRequest(), 0);
}

TEST_F(WsDriverPeer, FragmentsPingAndClose) {
  long result = 0;
  auto driver = Opened(Url("/fragments"), &result);
  ASSERT_EQ(result, 0);
  std::string message;
  ASSERT_TRUE(Download(*driver, &message));
  EXPECT_EQ(message, "first-second-third");
  // The new driver is opened before the assignment destroys the earlier one, so two connections
  // overlap for a moment.
  driver = Opened(Url("/ping"), &result);
  ASSERT_EQ(result, 0);
  ASSERT_TRUE(Download(*driver, &message));
  EXPECT_EQ(message, "pong ok");
  driver = Opened(Url("/close"), &result);
  ASSERT_EQ(result, 0);
  char* body = nullptr;
  uint64_t length = 0;
  int done = 0;
  // Calls DownloadEx directly to see its done flag: a peer's close is a successful read, result 0,
  // with the flag at 1.
  ASSERT_EQ(driver->DownloadEx(0, &length, &body, &done), 0);
  EXPECT_EQ(done, 1);
  std::free(body);
}

TEST_F(WsDriverPeer, ReaderThreadQueuesItems) {
  long result = 0;
  auto driver = Opened(Url("/echo"), &result);
  ASSERT_EQ(result, 0);
  // Starts the reader thread. From here on the messages arrive in the driver's queue, not through
  // DownloadEx.
  ASSERT_EQ(driver->FinalizeRequest(), 0);
  driver->AddRequestHeaders("WS_TEXT", 0);
  const std::string big = Pattern(70000);
  ASSERT_EQ(driver->SendRequest("hello", 5, 0), 0);
  ASSERT_EQ(driver->SendRequest(big.data(), big.size(), 0), 0);
  QELSysTSDataQueue* queue = driver->Items();
  ASSERT_NE(queue, nullptr);
  std::vector<std::string> got;
  // Gives up after 200 empty rounds, each with a sleep of 100 ms, about 20 s. A pop that yields no
  // item is no error, since the echo may still be on its way.
  for (int spins = 0; got.size() < 2 && spins < 200; ++spins) {
    void* element = nullptr;
    if (queue->PopLast(&element, 100) != 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // Popping passes on both allocations, so the record's data and then the record are freed here.
    auto* record = static_cast<VEKHttpBodyRecord*>(element);
    EXPECT_EQ(record->status, 0);
    got.emplace_back(record->data, record->length);
    std::free(record->data);
    std::free(record);
  }
  ASSERT_EQ(got.size(), 2u);
  // Despite its name, PopLast hands the items out in the order they arrived: the short message
  // sent first comes first.
  EXPECT_EQ(got[0], "hello");
  EXPECT_EQ(got[1], big);
  // The reader is stopped while it waits for the next frame.
  EXPECT_EQ(driver->ReleaseData(), 0);
}

TEST_F(WsDriverPeer, ReaderThreadHandsItemsToTheCallbackObject) {
  long result = 0;
  auto driver = Opened(Url("/echo"), &result);
  ASSERT_EQ(result, 0);
  // On the heap because it is reference counted: the driver takes a reference of its own, and the
  // test drops its first one with Release after the driver is gone.
  auto* collector = new Collector;
  // Set before FinalizeRequest starts the reader, so that the first item already goes to the
  // object.
  ASSERT_EQ(driver->SetOptions(VEKHTTP_OPTION_SET_CALLBACK, collector, 8), 1);
  ASSERT_EQ(driver->FinalizeRequest(), 0);
  driver->AddRequestHeaders("WS_BINARY", 0);
  const std::string nul("\0x\0", 3);
  ASSERT_EQ(driver->SendRequest(nul.data(), nul.size(), 0), 0);
  const auto items = collector->WaitFor(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first, 0);
  EXPECT_EQ(items[0].second, nul);
  // The peer's close reaches the reader, which ends.
  EXPECT_EQ(driver->CloseRequest(), 0);
  EXPECT_EQ(driver->ReleaseData(), 0);
  driver.reset();
  collector->Release();
}

TEST(WsDriver, DownloadExJoinsFramesArrivingAByteAtATime) {
  const std::string big = Pattern(70000);
  // The ping sits between the fragments of one message, as the protocol allows for control frames.
  // It must be answered without ending or altering the message, which joins to "abcdef".
  const std::string server = ServerFrame(0x01, "ab") + ServerFrame(0x89, "p") + ServerFrame(0x00, "cd") +
                             ServerFrame(0x80, "ef") + ServerFrame(0x82, big, 8);
  // Reads of 1 byte cut every header into pieces, 3 bytes cut at shifting places, and 65536 is
  // still less than the 70000 byte message, so that one takes more than one read as well.
  for (size_t readSize : {size_t{1}, size_t{3}, size_t{65536}}) {
    // Declared before the driver so that it outlives it; the driver works on this object in place
    // of a socket and skips the handshake.
    vek::test::ScriptedTransport transport(server, readSize);
    VEKHttpWSDriver driver("veksys-ws-test", 1, 1);
    ASSERT_EQ(driver.UpgradedForTest(&transport), 0);
    std::string message;
    ASSERT_TRUE(Download(driver, &message)) << readSize;
    EXPECT_EQ(message, "abcdef");
    ASSERT_TRUE(Download(driver, &message)) << readSize;
    EXPECT_EQ(message, big);
    long result = 0;
    EXPECT_FALSE(Download(driver, &message, &result));
    EXPECT_EQ(result, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
    const auto frames = DecodeClientFrames(transport.sent);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, 0x8A);
    EXPECT_EQ(frames[0].payload, "p");
  }
}

TEST(WsDriver, DownloadExRefusesAMessageOverTheLimitBeforeReadingIt) {
  // The limit comes from the environment, so it is set before the drivers are made and removed at
  // the end, lest it reach later tests in the same process.
  setenv("VEKSysWSMaxMessage", "1000", 1);
  // The limit itself is allowed: 1000 bytes pass and 1001 are refused.
  for (const auto& [length, fits] : {std::pair{size_t{999}, true}, {size_t{1000}, true}, {size_t{1001}, false}}) {
    vek::test::ScriptedTransport transport(ServerFrame(0x82, Pattern(length)));
    VEKHttpWSDriver driver("veksys-ws-test", 1, 1);
    ASSERT_EQ(driver.UpgradedForTest(&transport), 0);
    std::string message;
    long result = 0;
    EXPECT_EQ(Download(driver, &message, &result), fits) << length;
    if (!fits) EXPECT_EQ(result, ws::kMessageTooLong);
  }
  unsetenv("VEKSysWSMaxMessage");
}

TEST(WsDriver, SendRawDataReportsTheSendsFailure) {
  ScriptedPeer scripted;
  // The peer answers the upgrade and ends the connection at once.
  scripted.Upgrade([](const std::string& request) { return SwitchingAnswer(request, ""); }, true);
  long result = 0;
  auto driver = Opened("ws://127.0.0.1:" + std::to_string(scripted.Port()) + "/gone", &result);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(driver->AddRequestHeaders("WS_BINARY", 0), 0);
  const std::string piece = Pattern(65000);
  // The first sends may still reach the closed peer's kernel; one of the next meets its reset.
  long failed = 0;
  // Tries for up to 200 rounds of 50 ms, about 10 s, and stops at the first failure. The pauses
  // give the peer's reset time to arrive.
  for (int i = 0; i < 200 && failed == 0; ++i) {
    failed = driver->SendRawData(piece.data(), piece.size());
    if (failed == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(failed, 0);
  // The send's own failure, not a refusal of the call.
  EXPECT_NE(failed, E_INVALIDARG);
}

TEST(WsDriver, ReaderThreadEndsWithAnErrorItemAfterWhatItRead) {
  std::string masked = ServerFrame(0x82, "mask");
  masked[1] = static_cast<char>(masked[1] | 0x80);
  // In the last case the message was begun but its final frame did not come: the reader still
  // delivers "part" with status 0, and the error follows as an item of its own.
  const struct {
    const char* name;
    std::string frames;
    std::vector<std::pair<int32_t, std::string>> items;
  } cases[] = {
      {"a masked frame", ServerFrame(0x81, "ok") + masked, {{0, "ok"}, {ws::kProtocolError, ""}}},
      {"the connection's end", ServerFrame(0x81, "ok"), {{0, "ok"}, {HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), ""}}},
      {"a message cut short", ServerFrame(0x81, "ok") + ServerFrame(0x02, "part"),
       {{0, "ok"}, {0, "part"}, {HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer scripted;
    const std::string frames = c.frames;
    // The frames travel with the upgrade's answer and the connection ends right after, so the
    // reader finds them first and then the end.
    scripted.Upgrade([frames](const std::string& request) { return SwitchingAnswer(request, frames); }, true);
    long result = 0;
    auto driver = Opened("ws://127.0.0.1:" + std::to_string(scripted.Port()) + "/e", &result);
    ASSERT_EQ(result, 0);
    auto* collector = new Collector;
    ASSERT_EQ(driver->SetOptions(VEKHTTP_OPTION_SET_CALLBACK, collector, 8), 1);
    ASSERT_EQ(driver->FinalizeRequest(), 0);
    // Compares the whole list, so the order and the empty data of the error item are checked too.
    EXPECT_EQ(collector->WaitFor(c.items.size()), c.items);
    EXPECT_EQ(driver->ReleaseData(), 0);
    driver.reset();
    collector->Release();
  }
}

TEST_F(WsDriverPeer, MajorVersionTwoStartsTheReaderOnTheFirstSend) {
  // The version arguments are 2 and 0 here, and FinalizeRequest is not called: with this major
  // version the first SendRequest starts the reader.
  auto driver = std::make_unique<VEKHttpWSDriver>("veksys-ws-test", 2, 0);
  ASSERT_EQ(driver->OpenRequest("WS", Url("/echo").c_str(), 0, nullptr), 0);
  driver->AddRequestHeaders("WS_TEXT", 0);
  ASSERT_EQ(driver->SendRequest("first", 5, 0), 0);
  // The queue does not block: look again until the item came (at most 20 s).
  void* element = nullptr;
  for (int spins = 0; spins < 200 && driver->Items()->PopLast(&element, 0) != 1; ++spins)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_NE(element, nullptr);
  auto* record = static_cast<VEKHttpBodyRecord*>(element);
  EXPECT_EQ(std::string(record->data, record->length), "first");
  std::free(record->data);
  std::free(record);
  // The reader owns the reads now.
  char* body = nullptr;
  uint64_t length = 0;
  // Two readers on one connection would take pieces of each other's frames, so a direct read is
  // refused while the thread runs.
  EXPECT_EQ(driver->DownloadEx(0, &length, &body, nullptr), E_FAIL);
  EXPECT_EQ(driver->ReleaseData(), 0);
}

TEST(WsDriver, OneCloseFrameGoesOutWhateverSideClosesFirst) {
  const std::string peerClose = ServerFrame(0x88, std::string("\x03\xE8", 2));
  const struct {
    const char* name;
    bool peerFirst;      // the peer's close is read before the driver closes
    int closeRequests;   // how often the caller closes
  } cases[] = {{"the peer first", true, 1}, {"the peer first, closed twice", true, 2}, {"ours first, twice", false, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument makes the peer record up to the end of the connection. With its default it
    // would stop at the first close frame, and a second one would go unseen.
    RawPeer peer(c.peerFirst ? peerClose : "", true, false);
    long result = 0;
    auto driver = Opened(peer.Url(), &result);
    ASSERT_EQ(result, 0);
    if (c.peerFirst) {
      std::string message;
      int closed = 0;
      ASSERT_TRUE(Download(*driver, &message, nullptr, &closed));
      EXPECT_EQ(closed, 1);
    }
    // A repeated CloseRequest succeeds as well, but must not write another frame.
    for (int i = 0; i < c.closeRequests; ++i) EXPECT_EQ(driver->CloseRequest(), 0) << i;
    EXPECT_EQ(driver->State(), 0);
    driver.reset();
    const auto ended = peer.Ended(1);
    ASSERT_EQ(ended.size(), 1u);
    int closes = 0;
    // The low four bits of the first byte are the opcode, and 8 is the close.
    for (const auto& frame : DecodeClientFrames(ended[0].bytes)) closes += (frame.first & 0x0F) == 0x08 ? 1 : 0;
    EXPECT_EQ(closes, 1);
  }
}

// A stop that comes while the reader waits inside a frame leaves the connection past a frame's
// start. The peer sends a message, then the first bytes of a binary frame whose payload's tail
// looks like a text frame of its own; the rest comes only after the stop.
TEST(WsDriver, ReadsAfterAStopWithinAFrameFailInsteadOfMisreading) {
  // The cut frame is 82 07, "xx", then the five bytes 81 03 "bad". Cutting after 4 bytes makes the
  // rest begin with what looks like a complete text frame, so a driver that took it for a frame's
  // start would return "bad" instead of failing.
  const std::string hidden = ServerFrame(0x81, "bad");
  const std::string cut = ServerFrame(0x82, "xx" + hidden);
  const std::string first = cut.substr(0, 4);  // header and "xx"
  const std::string rest = cut.substr(4) + ServerFrame(0x81, "next");
  uint16_t port = 0;
  vek::test::Descriptor listener = vek::test::BoundLoopbackSocket(&port);
  ASSERT_GE(listener.Get(), 0);
  std::mutex mutex;
  std::condition_variable changed;
  // Both flags are guarded by the mutex and captured by reference, so the peer thread has to be
  // joined before they go out of scope.
  bool sendRest = false, finished = false;
  std::thread peer([&] {
    pollfd fd{listener.Get(), POLLIN, 0};
    if (::poll(&fd, 1, 20000) <= 0) return;
    vek::test::Descriptor client(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd cfd{client.Get(), POLLIN, 0};
      if (::poll(&cfd, 1, 20000) <= 0) return;
      const ssize_t got = ::recv(client.Get(), buffer, sizeof buffer, 0);
      if (got <= 0) return;
      head.append(buffer, static_cast<size_t>(got));
    }
    // The whole message and the cut frame's start go out in one send, so once "ok" is delivered
    // the rest of the reader's wait is inside the cut frame.
    const std::string answer = SwitchingAnswer(head, ServerFrame(0x81, "ok") + first);
    ::send(client.Get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return sendRest; });
    ::send(client.Get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    // Keeps the connection open until the reads are checked; an early end could give an
    // end-of-file error in place of the stop's.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return finished; });
  });
  long result = 0;
  auto driver = Opened("ws://127.0.0.1:" + std::to_string(port) + "/cut", &result);
  ASSERT_EQ(result, 0);
  auto* collector = new Collector;
  ASSERT_EQ(driver->SetOptions(VEKHTTP_OPTION_SET_CALLBACK, collector, 8), 1);
  ASSERT_EQ(driver->FinalizeRequest(), 0);
  const std::vector<std::pair<int32_t, std::string>> delivered = {{0, "ok"}};
  // Waiting for "ok" makes sure that the reader is running before it is stopped.
  EXPECT_EQ(collector->WaitFor(1), delivered);
  // The reader has gone on to the cut frame, which came in the same packet.
  EXPECT_EQ(driver->ReleaseData(), 0);
  {
    std::lock_guard lock(mutex);
    sendRest = true;
  }
  changed.notify_all();
  std::string message;
  long read = 0;
  // Both outcomes are right, depending on how far the reader got before the stop. What must not
  // come back is "bad", or "next" after a failed read.
  const bool got = Download(*driver, &message, &read);
  // A stop that took nothing of the frame leaves it whole for the next read; one that took part of
  // it makes every later read fail with the stop's error.
  if (got) {
    EXPECT_EQ(message, "xx" + hidden);
  } else {
    EXPECT_EQ(read, HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED));
    // The failure has to last: the remaining bytes are there to be read by now, yet the driver no
    // longer knows where a frame starts.
    EXPECT_FALSE(Download(*driver, &message, &read)) << message;
    EXPECT_EQ(read, HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED));
  }
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  changed.notify_all();
  // The driver goes before the test's reference to the collector is released, as in the other
  // callback tests.
  driver.reset();
  peer.join();
  collector->Release();
}
