// ctest-labels: concurrency
// The default driver as callers reach it: VEKHttpClient with HTTPDriver unset, against the
// scripted peer and the Python peer over TLS with the test CA.
#include <gtest/gtest.h>
#include <zlib.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <veksys/httpclient.h>
#include <veksys/httpdriver.h>

#include "platform/system/environ.h"
#include "tests/support/child_peer.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_sockets.h"

namespace {

using vek::test::ChildPeer;
using vek::test::ScriptedPeer;
using vek::test::TestCa;

// Sends real requests through VEKHttpClient over loopback sockets and checks them from both ends:
// the result and body the caller gets, and the bytes, connection count or thread ids recorded on
// the way. A test usually queues the peer's answers first, then builds a client, runs its requests
// and reads what the peer received. Environment settings are process-wide, so the fixture refuses
// to run with a driver preset, and the TLS test saves and puts back the CA file it replaces. The
// last two tests hang a timing callback on the client to learn which thread read the body, one of
// them with a peer that splits its answer.
std::string Url(const ScriptedPeer& peer, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(peer.Port()) + path;
}

// Keeps the CRLF that ends the last header, so a search for "\r\nName: value\r\n" works for the
// last line as for the others. The request must contain a blank line: otherwise npos + 2 wraps to
// 1 and only the first character remains.
std::string HeadOf(const std::string& request) { return request.substr(0, request.find("\r\n\r\n") + 2); }

std::string Python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

struct Answer {
  int result = 0;
  std::string body;
};

// The client hands over a heap buffer that the caller frees. The bytes are copied by length rather
// than as a C string, so zero bytes survive, and a null buffer or a length of 0 leaves the body
// empty.
Answer Get(VEKHttpClient& client, const std::string& url) {
  char* body = nullptr;
  int length = 0, keepAlive = 0;
  Answer answer;
  answer.result = client.Get(url.c_str(), 0, &body, &length, &keepAlive);
  if (body != nullptr && length > 0) answer.body.assign(body, static_cast<size_t>(length));
  std::free(body);
  return answer;
}

class WinInetClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so a preset driver is reported
    // once here and not as a string of odd mismatches later.
    ASSERT_FALSE(vek::platform::GetEnvironmentValue("HTTPDriver")) << "these tests need HTTPDriver unset";
  }
};

TEST_F(WinInetClient, AGetGoesThroughTheDefaultDriverWithItsHeaders) {
  ScriptedPeer peer;
  peer.Answer(ScriptedPeer::Ok("facade"));
  VEKHttpClient client;
  // The type is checked before and after the request: the driver is chosen before any URL is
  // known, and the request must not swap it.
  EXPECT_EQ(client.GetType(), 'W');
  const Answer answer = Get(client, Url(peer, "/f"));
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.body, "facade");
  EXPECT_EQ(client.GetType(), 'W');
  ASSERT_EQ(peer.Requests().size(), 1u);
  const std::string head = HeadOf(peer.Requests()[0].bytes);
  // The leading CRLF ties the match to the start of a line, so a longer header name with the same
  // ending would not count.
  EXPECT_NE(head.find("\r\nAccept-Encoding: gzip, deflate\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nProxy-Connection: Keep-Alive\r\n"), std::string::npos) << head;
  // The User-Agent is checked in two pieces, which leaves the text between the parentheses free to
  // vary.
  EXPECT_NE(head.find("\r\nUser-Agent: Orlenta HTTP CLIENT v3.0-QX_W-("), std::string::npos) << head;
  EXPECT_NE(head.find(")-veksys_http_concurrency_tests\r\n"), std::string::npos) << head;
}

TEST_F(WinInetClient, AGzipBodyComesDecoded) {
  std::string text(3000, 'g');
  // compressBound allows for the smaller zlib wrapper. The 64 spare bytes cover the gzip header
  // and trailer, so a single deflate call with Z_FINISH has room to complete.
  std::string packed(compressBound(text.size()) + 64, '\0');
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(text.data());
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  deflate(&z, Z_FINISH);
  // The buffer was sized for the worst case. Cutting it to total_out makes the Content-Length
  // below count the compressed bytes actually sent, not the 3000 of the text.
  packed.resize(z.total_out);
  deflateEnd(&z);
  ScriptedPeer peer;
  peer.Answer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size()) +
              "\r\n\r\n" + packed);
  VEKHttpClient client;
  EXPECT_EQ(Get(client, Url(peer, "/gz")).body, text);
}

TEST_F(WinInetClient, TheCallersAcceptEncodingHeadAndDecodingOffSendNoDriverEncoding) {
  // A null callerHeader adds nothing, and a null expected means that no Accept-Encoding line may
  // be sent at all. The last two rows differ from a plain GET in one thing each: the method, or
  // the decoding option.
  struct Case {
    const char* name;
    const char* callerHeader;
    bool head;
    int decoding;
    const char* expected;
  } cases[] = {
      {"caller's own", "Accept-Encoding: br\r\n", false, 1, "Accept-Encoding: br"},
      {"HEAD", nullptr, true, 1, nullptr},
      {"decoding 0", nullptr, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.Answer(ScriptedPeer::Ok("b"));
    VEKHttpClient client;
    const int decoding = c.decoding;
    ASSERT_EQ(client.SetOptions(65, &decoding, 4), 0);
    if (c.callerHeader != nullptr) {
      ASSERT_EQ(client.AddRequestHeaders(c.callerHeader, VEKHTTP_ADDREQ_REPLACE), 0);
    }
    if (c.head) {
      EXPECT_EQ(client.Head64(Url(peer, "/h").c_str(), reinterpret_cast<_stat64*>(1)), 0);
    } else {
      EXPECT_EQ(Get(client, Url(peer, "/g")).result, 0);
    }
    ASSERT_EQ(peer.Requests().size(), 1u);
    const std::string head = HeadOf(peer.Requests()[0].bytes);
    // Searched without colon or value, so in the null cases an Accept-Encoding with any value is
    // caught.
    const size_t at = head.find("\r\nAccept-Encoding");
    if (c.expected == nullptr) {
      EXPECT_EQ(at, std::string::npos) << head;
    } else {
      ASSERT_NE(at, std::string::npos) << head;
      // Cuts out one header line without its CRLFs. With at = 50 the line starts at 52; if the
      // next CRLF is at 71, the length is 71 - 50 - 2 = 19, which is "Accept-Encoding: br".
      EXPECT_EQ(head.substr(at + 2, head.find("\r\n", at + 2) - at - 2), c.expected);
    }
  }
}

TEST_F(WinInetClient, PostsGoChunkedOrCountedAndArriveWhole) {
  ScriptedPeer peer;
  peer.Answer(ScriptedPeer::Ok("chunked"));
  peer.Answer(ScriptedPeer::Ok("counted"));
  VEKHttpClient client;
  const std::string small = "a chunked body";
  // Added once, before the first post only. The second post on the same client must go out
  // counted, so the header may not carry over.
  ASSERT_EQ(client.AddRequestHeaders("Transfer-Encoding: chunked\r\n", VEKHTTP_ADDREQ_REPLACE), 0);
  char* body = nullptr;
  int length = 0, keepAlive = 0;
  EXPECT_EQ(client.Post(Url(peer, "/c").c_str(), 0, small.data(), small.size(), VEKHTTP_FORMAT_TEXT, &keepAlive,
                        &body, &length),
            0);
  std::free(body);
  // The old buffer is already freed. Without this reset, a second post that failed without setting
  // body would leave the lines below reading and freeing it again.
  body = nullptr;
  std::string big(200000, '\0');
  // Since 7 is odd, the pattern runs through all 256 byte values before repeating, starting with a
  // zero byte. A body handled as text or cut at a zero would not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  EXPECT_EQ(client.Post(Url(peer, "/n").c_str(), 0, big.data(), big.size(), VEKHTTP_FORMAT_OCTETSTREAM, &keepAlive,
                        &body, &length),
            0);
  EXPECT_EQ(std::string(body != nullptr ? body : "", static_cast<size_t>(length)), "counted");
  std::free(body);
  ASSERT_EQ(peer.Requests().size(), 2u);
  const std::string chunked = peer.Requests()[0].bytes;
  EXPECT_NE(HeadOf(chunked).find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << chunked;
  EXPECT_EQ(HeadOf(chunked).find("Content-Length"), std::string::npos) << chunked;
  // A zero-length chunk and an empty line end a chunked body, so the upload was finished and not
  // just broken off.
  EXPECT_EQ(chunked.substr(chunked.size() - 5), "0\r\n\r\n");
  EXPECT_NE(chunked.find(small), std::string::npos);
  const std::string counted = peer.Requests()[1].bytes;
  EXPECT_NE(HeadOf(counted).find("\r\nContent-Length: 200000\r\n"), std::string::npos);
  // The body starts 4 bytes after the start of the blank line. Comparing all that follows also
  // rules out chunk sizes mixed into the data.
  EXPECT_EQ(counted.substr(counted.find("\r\n\r\n") + 4), big);
}

TEST_F(WinInetClient, TwoClientsOfOneAgentShareOneConnection) {
  // A name of its own keeps clients of the other tests, which use the default agent, out of the
  // sharing checked here.
  const std::string agent = "veksys-facades-" + std::to_string(::getpid());
  ScriptedPeer peer;
  peer.Answer(ScriptedPeer::Ok("first"));
  peer.Answer(ScriptedPeer::Ok("second"));
  VEKHttpClient one(agent.c_str());
  VEKHttpClient two(agent.c_str());
  EXPECT_EQ(Get(one, Url(peer, "/1")).body, "first");
  // The first answer has been read to its end by now, so its connection is idle and can be taken
  // over by the other client.
  EXPECT_EQ(Get(two, Url(peer, "/2")).body, "second");
  EXPECT_EQ(peer.Connections(), 1);
  const std::string head = HeadOf(peer.Requests()[1].bytes);
  EXPECT_NE(head.find("\r\nUser-Agent: " + agent + "\r\n"), std::string::npos) << head;
}

TEST_F(WinInetClient, ASilentPeerEndsInTheReceiveTimeOut) {
  ScriptedPeer peer;
  peer.Stall();
  VEKHttpClient client;
  const uint32_t ms = 500;
  ASSERT_EQ(client.SetOptions(VEKHTTP_OPTION_RECEIVE_TIMEOUT, &ms, 4), 0);
  // Results are signed ints, and a failure code with its top bit set is negative there; the cast
  // allows comparison with the unsigned constant.
  EXPECT_EQ(static_cast<uint32_t>(Get(client, Url(peer, "/quiet")).result), 0x80072EE2u);
}

TEST_F(WinInetClient, HttpsIsCarriedByTheDefaultDriverWithTheTestCa) {
  TestCa ca;
  ASSERT_TRUE(ca.Ok());
  std::string oldCaFile;
  // Remembers whether the variable was set as well as its value, so that unset and empty stay
  // distinct when it is put back.
  const bool hadCaFile = vek::platform::GetEnvironmentValue("SSL_CERT_FILE", &oldCaFile);
  vek::platform::SetEnvironmentValue("SSL_CERT_FILE", ca.CaFile().c_str());
  for (const char* leaf : {"good", "expired", "other", "self"}) {
    SCOPED_TRACE(leaf);
    // Each leaf gets its own peer and client, so a connection accepted for one certificate cannot
    // serve the next.
    ChildPeer peer({Python(), vek::test::SupportDirectory() + "/http_peer.py", "--cert", ca.Cert(leaf), "--key",
                    ca.Key(leaf)});
    ASSERT_NE(peer.Port(), 0);
    VEKHttpClient client;
    const Answer answer = Get(client, "https://localhost:" + std::to_string(peer.Port()) + "/tls");
    EXPECT_EQ(client.GetType(), 'W');
    if (std::strcmp(leaf, "good") == 0) {
      EXPECT_EQ(answer.result, 0);
      EXPECT_EQ(answer.body, "GET /tls");
    } else {
      // The three bad leaves share one result code, so SCOPED_TRACE is what tells which of them
      // failed.
      EXPECT_EQ(static_cast<uint32_t>(answer.result), 0x800704C7u);
    }
  }
  vek::platform::SetEnvironmentValue("SSL_CERT_FILE", hadCaFile ? oldCaFile.c_str() : nullptr);
}

// The threads the timings of a request are reported on: the download's reads and its end.
class ThreadsOfTimings : public QELSysHTTPPerfInfoCB {
 public:
  long RequestStarted(uint64_t) override { return 0; }
  long RequestSent(uint64_t, uint64_t, uint64_t) override { return 0; }
  // May run on the download thread while the test's thread reads the lists, hence the lock. Nobody
  // is notified: only reads are waited for.
  long RequestEnded(uint64_t, uint64_t, uint64_t) override {
    std::lock_guard lock(m_mutex);
    m_ended.push_back(std::this_thread::get_id());
    return 0;
  }
  long WriteStarted(uint64_t) override { return 0; }
  long WriteEnded(uint64_t) override { return 0; }
  long SIDLWriteStarted(uint64_t) override { return 0; }
  long SIDLWriteEnded(uint64_t) override { return 0; }
  long ReadStarted(uint64_t) override {
    {
      std::lock_guard lock(m_mutex);
      m_reads.push_back(std::this_thread::get_id());
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    m_condition.notify_all();
    return 0;
  }
  long ReadEnded(uint64_t) override { return 0; }
  long SIDLReadStarted(uint64_t) override { return 0; }
  long SIDLReadEnded(uint64_t) override { return 0; }

  // Returns a copy made under the lock, so the caller can walk it while further reads are being
  // recorded.
  std::vector<std::thread::id> Reads() {
    std::lock_guard lock(m_mutex);
    return m_reads;
  }
  std::vector<std::thread::id> Ended() {
    std::lock_guard lock(m_mutex);
    return m_ended;
  }
  // Call it only between requests: an end reported late by an earlier download would be counted
  // for the next one.
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_reads.clear();
    m_ended.clear();
  }
  // Until a read has started (at most 20 s).
  bool WaitForRead() {
    std::unique_lock lock(m_mutex);
    // The predicate looks at the list itself, so a read that started before the wait is not
    // missed. On time-out it returns false.
    return m_condition.wait_for(lock, std::chrono::seconds(20), [&] { return !m_reads.empty(); });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  std::vector<std::thread::id> m_reads, m_ended;
};

void Attach(VEKHttpClient& client, QELSysHTTPPerfInfoCB* timings) {
  // The option takes the callback's address as a 64-bit integer, passed by pointer, so it is
  // widened first to have the same size on any platform.
  const uint64_t value = reinterpret_cast<uintptr_t>(timings);
  ASSERT_EQ(client.SetOptions(VEKHTTP_OPTION_SET_PERFO_CALLBACK, &value, sizeof value), 0);
}

// One keep-alive connection whose answers hold back the last part of their body until told:
// the head and the first part go out at once, the rest once release() has run.
class HoldingPeer {
 public:
  explicit HoldingPeer(std::function<void()> release) : m_release(std::move(release)) {
    m_listener = vek::test::BoundLoopbackSocket(&m_port);
    // Started last, once the listener and port are set, because Serve uses the members at once.
    m_thread = std::thread([this] { Serve(); });
  }
  ~HoldingPeer() {
    // The flag is noticed within one 50 ms poll, and the join keeps the members alive until Serve
    // is done. A release callback still running is waited for too.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  uint16_t Port() const { return m_port; }

 private:
  // Readable within the next 50 ms, unless the peer stops.
  bool Readable(int socket) {
    pollfd fd{socket, POLLIN, 0};
    // A time-out or a failed poll goes round again. A closed connection counts as readable, and
    // the recv that follows reports it.
    while (!m_stop)
      if (::poll(&fd, 1, 50) > 0) return true;
    return false;
  }

  void Serve() {
    if (!Readable(m_listener.Get())) return;
    vek::test::Descriptor client(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.Get() < 0) return;
    std::string pending;
    char buffer[4096];
    // Bytes are collected across reads because the blank line ending the request may be split
    // between two of them.
    while (pending.find("\r\n\r\n") == std::string::npos) {
      if (!Readable(client.Get())) return;
      const ssize_t got = ::recv(client.Get(), buffer, sizeof buffer, 0);
      if (got <= 0) return;
      pending.append(buffer, static_cast<size_t>(got));
    }
    // Promises 6 bytes but carries 3, so the client knows that part of the body is outstanding and
    // has to read again.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc";
    ::send(client.Get(), head.data(), head.size(), MSG_NOSIGNAL);
    // Blocks this thread until the callback returns, which is what holds back the last 3 bytes.
    m_release();
    ::send(client.Get(), "def", 3, MSG_NOSIGNAL);
    // Held open (the client keeps it) until the peer stops.
    while (Readable(client.Get()) && ::recv(client.Get(), buffer, sizeof buffer, 0) > 0) {
    }
  }

  std::function<void()> m_release;
  std::atomic<bool> m_stop{false};
  vek::test::Descriptor m_listener;
  uint16_t m_port = 0;
  std::thread m_thread;
};

// Who reads the body: the download thread while some of it is still on the way; the caller's
// own thread, doing the download thread's work, once the whole body has come with the answer.
TEST_F(WinInetClient, ABodyThatCameWithItsAnswerIsReadOnTheCallersThread) {
  ScriptedPeer peer;
  for (const char* body : {"first", "second", ""}) peer.Answer(ScriptedPeer::Ok(body));
  auto* timings = new ThreadsOfTimings();
  VEKHttpClient client;
  Attach(client, timings);
  for (const char* body : {"first", "second", ""}) {
    // The same callback serves all three requests, so old entries must go before the thread ids
    // and the count of ends are checked.
    timings->Clear();
    const Answer answer = Get(client, Url(peer, "/whole"));
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.body, body);
    // The download's reads and its end, and the caller's own read of the records.
    const auto reads = timings->Reads();
    ASSERT_FALSE(reads.empty()) << body;
    for (const auto& id : reads) EXPECT_EQ(id, std::this_thread::get_id()) << body;
    // The end is already recorded when Get returns, since it ran on this very thread; no waiting
    // is needed.
    ASSERT_EQ(timings->Ended().size(), 1u) << body;
    EXPECT_EQ(timings->Ended()[0], std::this_thread::get_id()) << body;
  }
  // Each request released the driver: the next one and the options never wait for a thread.
  const uint32_t timeout = 20000;
  EXPECT_EQ(client.SetOptions(VEKHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout), 0);
  EXPECT_EQ(peer.Connections(), 1);
  timings->Release();
}

TEST_F(WinInetClient, ABodyStillOnTheWayIsReadByTheDownloadThread) {
  // Created before the peer, whose callback captures the pointer. If no read starts, the wait
  // gives up after 20 s and the peer sends the rest anyway, so the test cannot hang there.
  auto* timings = new ThreadsOfTimings();
  // The rest of the body goes out once a read of it has started, wherever that runs.
  HoldingPeer peer([timings] { timings->WaitForRead(); });
  VEKHttpClient client;
  Attach(client, timings);
  const Answer answer = Get(client, "http://127.0.0.1:" + std::to_string(peer.Port()) + "/held");
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.body, "abcdef");
  // The download thread ends its request after the caller has the last record: an option set
  // waits for the driver's release, which comes after that end.
  const uint32_t timeout = 20000;
  EXPECT_EQ(client.SetOptions(VEKHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout), 0);
  const auto reads = timings->Reads();
  ASSERT_FALSE(reads.empty());
  // Only the first read is checked, because the caller's own read of the records can appear in the
  // list as well.
  EXPECT_NE(reads.front(), std::this_thread::get_id());
  ASSERT_EQ(timings->Ended().size(), 1u);
  EXPECT_NE(timings->Ended()[0], std::this_thread::get_id());
  timings->Release();
}

}  // namespace
