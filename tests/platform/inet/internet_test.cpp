// ctest-labels: concurrency
// The Internet layer against the scripted loopback peer: sessions, requests, bodies in pieces,
// completions and notifications, time-outs, header checks and the close.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/inet/internet.h"
#include "platform/system/errors.h"
#include "tests/platform/inet/internet_client.h"
#include "tests/support/probe.h"
#include "tests/support/scripted_peer.h"

namespace vek::platform {
namespace {

using vek::test::ScriptedPeer;

// The fixture holds one asynchronous session and one connection to the scripted peer. Handles take
// the callback of their parent when they are opened, and the recorder's address travels as the
// context, so the completions of all requests opened through Open arrive in the one recorder.
// Tests that need separate bookkeeping use a recorder of their own.
class InternetLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Direct access keeps proxy settings in the environment out of these tests.
    session = InternetOpenA("veksys-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    ASSERT_NE(session, nullptr);
    // Set before the connection is opened, so that the connection and its requests inherit it.
    InternetSetStatusCallback(session, &Recorder::Callback);
    connection = InternetConnectA(session, "127.0.0.1", peer.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                  reinterpret_cast<DWORD_PTR>(&recorder));
    ASSERT_NE(connection, nullptr);
  }
  void TearDown() override {
    // Closing the session closes the connection and requests under it as well. The session is null
    // if SetUp failed at its first check, and TearDown runs even then.
    if (session != nullptr) InternetCloseHandle(session);
  }

  HINTERNET Open(const char* verb, const char* path) {
    // Reload keeps a cache from answering in place of the peer, and redirects are left to the
    // test, so one request here means one request at the peer.
    return HttpOpenRequestA(connection, verb, path, nullptr, nullptr, nullptr,
                            INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT,
                            reinterpret_cast<DWORD_PTR>(&recorder));
  }
  DWORD_PTR Context() { return reinterpret_cast<DWORD_PTR>(&recorder); }

  // Sends a request without body and waits for its answer's headers.
  std::pair<BOOL, DWORD> SendAndEnd(HINTERNET request) {
    INTERNET_BUFFERSA buffers{};
    // The structure's size must be filled in before the call, as usual for Windows structures; the
    // zeroed rest means no body and no announced length.
    buffers.dwStructSize = sizeof buffers;
    // Finish turns the immediate return into the final result: for a pending call it waits for the
    // completion, and it gives success and the error number as a pair.
    auto sent = recorder.Finish(HttpSendRequestExA(request, &buffers, nullptr, 0, Context()));
    // A request whose send failed is not ended; the caller gets the error of the send.
    if (!sent.first) return sent;
    return recorder.Finish(HttpEndRequestW(request, nullptr, 0, Context()));
  }

  // Alternates between asking for data and reading it until a read succeeds with zero bytes. On a
  // failure it returns what came so far and sets the error, so callers check both.
  std::string ReadAll(HINTERNET request, DWORD* error) {
    std::string body;
    char buffer[7000];
    *error = 0;
    for (;;) {
      // The count matters less than the wait: the query completes when there is something to read
      // or the body has ended.
      DWORD available = 0;
      auto queried = recorder.Finish(InternetQueryDataAvailable(request, &available, 0, Context()));
      if (!queried.first) {
        *error = queried.second;
        return body;
      }
      // A pending read fills the count and the buffer later. Both may be locals because Finish
      // does not return before the completion.
      DWORD read = 0;
      auto done = recorder.Finish(InternetReadFile(request, buffer, sizeof buffer, &read));
      if (!done.first) {
        *error = done.second;
        return body;
      }
      // Success with zero bytes is the end of the body, not a failure.
      if (read == 0) return body;
      body.append(buffer, read);
    }
  }

  // A failed query comes back as its error number in angle brackets, such as "<12150>" for a
  // header that is not there, so tests can compare success and failure alike.
  std::string Query(HINTERNET request, DWORD level) {
    char buffer[4096];
    // Goes in as the size of the buffer and comes out as the length of the text without its NUL.
    DWORD length = sizeof buffer;
    if (!HttpQueryInfoA(request, level, buffer, &length, nullptr)) return "<" + std::to_string(GetLastError()) + ">";
    return std::string(buffer, length);
  }

  ScriptedPeer peer;
  Recorder recorder;
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
};

TEST_F(InternetLayer, AGetIsSentAndItsAnswerRead) {
  peer.Answer(ScriptedPeer::Ok("hello body", "X-Test: one\r\n"));
  HINTERNET request = Open("GET", "/a/b?c=d");
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(recorder.Saw(request, INTERNET_STATUS_HANDLE_CREATED));
  // A length of -1 means that the text ends at its NUL.
  ASSERT_TRUE(HttpAddRequestHeadersA(request, "X-One: 1\r\nX-Two: 2\r\n", static_cast<DWORD>(-1),
                                     HTTP_ADDREQ_FLAG_ADD));
  auto result = SendAndEnd(request);
  ASSERT_TRUE(result.first) << result.second;
  EXPECT_EQ(Query(request, HTTP_QUERY_STATUS_CODE), "200");
  EXPECT_EQ(Query(request, HTTP_QUERY_STATUS_TEXT), "OK");
  EXPECT_EQ(Query(request, HTTP_QUERY_VERSION), "HTTP/1.1");
  // The status line, each header and the closing empty line come back exactly as the peer sent
  // them; 10 is the length of "hello body".
  EXPECT_EQ(Query(request, HTTP_QUERY_RAW_HEADERS_CRLF),
            "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-Test: one\r\n\r\n");
  DWORD error = 0;
  EXPECT_EQ(ReadAll(request, &error), "hello body");
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(recorder.Comes(request, INTERNET_STATUS_CONNECTED_TO_SERVER));
  EXPECT_TRUE(recorder.Comes(request, INTERNET_STATUS_RESPONSE_RECEIVED));

  // A copy, so the reference to its bytes below stays valid whatever the peer does next.
  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& bytes = requests[0].bytes;
  EXPECT_EQ(bytes.substr(0, bytes.find("\r\n")), "GET /a/b?c=d HTTP/1.1");
  // The port is part of the value because it is not the default one of HTTP.
  EXPECT_EQ(ScriptedPeer::HeaderValue(bytes, "Host"), "127.0.0.1:" + std::to_string(peer.Port()));
  EXPECT_EQ(ScriptedPeer::HeaderValue(bytes, "User-Agent"), "veksys-test");
  EXPECT_EQ(ScriptedPeer::HeaderValue(bytes, "X-One"), "1");
  EXPECT_EQ(ScriptedPeer::HeaderValue(bytes, "X-Two"), "2");
  // HeaderValue gives an empty text for a header that was not sent: the layer adds neither this
  // one nor Expect on its own.
  EXPECT_EQ(ScriptedPeer::HeaderValue(bytes, "Accept-Encoding"), "");
  EXPECT_EQ(ScriptedPeer::HeaderValue(bytes, "Expect"), "");
  // The request headers as sent.
  EXPECT_EQ(Query(request, HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS), bytes);
  EXPECT_TRUE(InternetCloseHandle(request));
}

// Takes a chunked body apart to compare it with what was sent. For "5\r\nchunk\r\n0\r\n\r\n" the
// size line ends at 1, the data starts at 3, and 5 bytes plus their line end lead to 10, where the
// size 0 ends the body.
std::string Unchunked(const std::string& body) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t line = body.find("\r\n", at);
    // Reached when the body stops before its zero chunk. The mark cannot be part of a test's
    // payload of small letters, so a truncated body never compares equal.
    if (line == std::string::npos) return out + "<cut>";
    // The size is hexadecimal; the conversion stops at the carriage return.
    const size_t size = std::strtoul(body.c_str() + at, nullptr, 16);
    at = line + 2;
    if (size == 0) return out;
    out.append(body, at, size);
    // Skips the data and the line end after it. With a shortened last chunk this may point past
    // the end, where the next search finds nothing and the body counts as cut.
    at += size + 2;
  }
}

TEST_F(InternetLayer, AChunkedPostOfTwoHundredThousandBytesArrivesWhole) {
  peer.Answer(ScriptedPeer::Ok("done"));
  std::string payload(200000, '\0');
  // The letters repeat after 26 bytes, and 8000 is no multiple of 26: the first piece starts with
  // 'a', the second with 'w'. Pieces that were lost, doubled or swapped therefore change the text.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + (i * 7) % 26);
  HINTERNET request = Open("POST", "/upload");
  ASSERT_NE(request, nullptr);
  // A length next to the chunked coding would contradict it, so the layer has to drop the 5 given
  // here; the check on Content-Length below relies on this.
  ASSERT_TRUE(HttpAddRequestHeadersA(request, "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
                                     static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE));
  INTERNET_BUFFERSA buffers{};
  buffers.dwStructSize = sizeof buffers;
  auto sent = recorder.Finish(HttpSendRequestExA(request, &buffers, nullptr, 0, Context()));
  ASSERT_TRUE(sent.first) << sent.second;
  // The caller frames the body, in pieces of 8000 bytes, then the 5-byte last chunk.
  for (size_t at = 0; at < payload.size(); at += 8000) {
    char head[16];
    // 200000 bytes make 25 full pieces; the minimum also covers a payload size that does not
    // divide evenly.
    const size_t piece = std::min<size_t>(8000, payload.size() - at);
    // The size line is hexadecimal, here "1f40" for 8000, and does not count the line end that
    // follows the data.
    std::snprintf(head, sizeof head, "%zx\r\n", piece);
    std::string framed = head + payload.substr(at, piece) + "\r\n";
    DWORD written = 0;
    // The framed text lives until the end of this round, and Finish waits for the completion
    // before that, so a pending write never reads freed memory.
    auto wrote = recorder.Finish(InternetWriteFile(request, framed.data(), static_cast<DWORD>(framed.size()), &written));
    ASSERT_TRUE(wrote.first) << wrote.second;
  }
  DWORD written = 0;
  ASSERT_TRUE(recorder.Finish(InternetWriteFile(request, "0\r\n\r\n", 5, &written)).first);
  auto ended = recorder.Finish(HttpEndRequestW(request, nullptr, 0, Context()));
  ASSERT_TRUE(ended.first) << ended.second;
  DWORD error = 0;
  EXPECT_EQ(ReadAll(request, &error), "done");

  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& bytes = requests[0].bytes;
  // Index of the first body byte, just past the empty line that ends the headers.
  const size_t head = bytes.find("\r\n\r\n") + 4;
  EXPECT_EQ(bytes.substr(0, bytes.find("\r\n")), "POST /upload HTTP/1.1");
  EXPECT_EQ(ScriptedPeer::HeaderValue(bytes.substr(0, head), "Transfer-Encoding"), "chunked");
  // The caller's Content-Length must not reach the peer.
  EXPECT_EQ(ScriptedPeer::HeaderValue(bytes.substr(0, head), "Content-Length"), "");
  // Compared inside EXPECT_TRUE so that a failure does not print 200000 bytes twice.
  EXPECT_TRUE(Unchunked(bytes.substr(head)) == payload);
  InternetCloseHandle(request);
}

TEST_F(InternetLayer, ABodyOfAnnouncedLengthIsWrittenInPieces) {
  peer.Answer(ScriptedPeer::Ok("ok"));
  HINTERNET request = Open("PUT", "/p");
  INTERNET_BUFFERSA buffers{};
  buffers.dwStructSize = sizeof buffers;
  // Announces the length of the whole body before any of it is written: 6 bytes for "hello " and 5
  // for "world".
  buffers.dwBufferTotal = 11;
  ASSERT_TRUE(recorder.Finish(HttpSendRequestExA(request, &buffers, nullptr, 0, Context())).first);
  DWORD written = 0;
  ASSERT_TRUE(recorder.Finish(InternetWriteFile(request, "hello ", 6, &written)).first);
  // More than announced is refused and changes nothing.
  EXPECT_FALSE(InternetWriteFile(request, "world!", 6, &written));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The 5 bytes still owed are accepted, which shows that the refused write was not counted.
  ASSERT_TRUE(recorder.Finish(InternetWriteFile(request, "world", 5, &written)).first);
  ASSERT_TRUE(recorder.Finish(HttpEndRequestW(request, nullptr, 0, Context())).first);
  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(ScriptedPeer::HeaderValue(requests[0].bytes, "Content-Length"), "11");
  // The body is the end of the request's bytes; "world!" must have left no trace in it.
  EXPECT_EQ(requests[0].bytes.substr(requests[0].bytes.size() - 11), "hello world");
  InternetCloseHandle(request);
}

// Whether the rest of a body can be read without waiting: once it has all come (the announced
// length, or the end of a chunked transfer), never while some of it is still on the way.
TEST_F(InternetLayer, ABodyIsInHandOnlyOnceAllOfItHasCome) {
  DWORD buffered = 7;
  HINTERNET early = Open("GET", "/early");
  // The request has not been sent, so there is no body to speak of, and the error says that the
  // handle is in the wrong state.
  EXPECT_FALSE(InternetBodyInHand(early, &buffered));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_STATE));
  // The same unsent request, but now the null pointer is what gets reported: the arguments are
  // checked before the state.
  EXPECT_FALSE(InternetBodyInHand(early, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A connection is not a request. The test asks for some error without fixing which one.
  EXPECT_FALSE(InternetBodyInHand(connection, &buffered));
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_TRUE(InternetCloseHandle(early));

  // Each answer goes out in one piece, so its body is all in once the round that read its headers
  // has ended; the end of the request may be told a moment before that, while it still runs.
  const auto inHandSoon = [](HINTERNET request, DWORD* bytes) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!InternetBodyInHand(request, bytes)) {
      if (GetLastError() != 0 || std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  peer.Answer(ScriptedPeer::Ok("hello body"));
  HINTERNET whole = Open("GET", "/whole");
  ASSERT_TRUE(SendAndEnd(whole).first);
  ASSERT_TRUE(inHandSoon(whole, &buffered));
  EXPECT_EQ(buffered, 10u);
  char buffer[16];
  DWORD read = 0;
  // Takes 4 of the 10 bytes, so the count must fall to 6 and reach 0 after the rest is read.
  ASSERT_TRUE(recorder.Finish(InternetReadFile(whole, buffer, 4, &read)).first);
  EXPECT_EQ(std::string(buffer, read), "hell");
  ASSERT_TRUE(InternetBodyInHand(whole, &buffered));
  EXPECT_EQ(buffered, 6u);
  DWORD error = 0;
  EXPECT_EQ(ReadAll(whole, &error), "o body");
  // A body read to its end still counts as in hand, with nothing left.
  ASSERT_TRUE(InternetBodyInHand(whole, &buffered));
  EXPECT_EQ(buffered, 0u);
  EXPECT_TRUE(InternetCloseHandle(whole));

  peer.Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nchunk\r\n0\r\n\r\n");
  HINTERNET chunked = Open("GET", "/chunked");
  ASSERT_TRUE(SendAndEnd(chunked).first);
  ASSERT_TRUE(inHandSoon(chunked, &buffered));
  // The count covers the data alone, without size lines and the zero chunk.
  EXPECT_EQ(buffered, 5u);
  EXPECT_TRUE(InternetCloseHandle(chunked));

  // Half of the announced body, the rest never sent.
  peer.Upgrade([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"); });
  HINTERNET held = Open("GET", "/held");
  ASSERT_TRUE(SendAndEnd(held).first);
  // Set to another value first, so that the 0 found afterwards must come from the call: "not yet"
  // is reported as FALSE with no error.
  SetLastError(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(InternetBodyInHand(held, &buffered));
  EXPECT_EQ(GetLastError(), 0u);
  // Asks for exactly the 5 bytes that came.
  ASSERT_TRUE(recorder.Finish(InternetReadFile(held, buffer, 5, &read)).first);
  EXPECT_EQ(std::string(buffer, read), "hello");
  // An empty buffer is not enough: the announced length has not been reached, so a further read
  // would have to wait.
  EXPECT_FALSE(InternetBodyInHand(held, &buffered));
  EXPECT_TRUE(InternetCloseHandle(held));
}

TEST_F(InternetLayer, TwoRequestsShareOneConnection) {
  peer.Answer(ScriptedPeer::Ok("one"));
  peer.Answer(ScriptedPeer::Ok("two"));
  for (const char* expected : {"one", "two"}) {
    HINTERNET request = Open("GET", "/");
    // The first answer has to be read to its end below before its connection can carry the second
    // request.
    ASSERT_TRUE(SendAndEnd(request).first);
    DWORD error = 0;
    EXPECT_EQ(ReadAll(request, &error), expected);
    InternetCloseHandle(request);
  }
  // Both requests arrived over the same socket, although each had a request handle of its own.
  EXPECT_EQ(peer.Connections(), 1);
}

// --- A caller that drives the asynchronous sessions' transfers while it waits. ---

struct CallbackThreads {
  std::mutex mutex;
  std::vector<std::pair<DWORD, std::thread::id>> completions;  // REQUEST_COMPLETE and its thread
  // Armed by a test to have the next completion call the drive from inside the callback; the
  // callback disarms it.
  std::atomic<bool> nestedDrive{false};
  // How often the nested drive called its test.
  std::atomic<int> nestedAsks{0};
  // The nested drive's return value, or -1 while it has not run.
  std::atomic<int> nestedResult{-1};
};
// Global because the callback is a plain function and its context argument is already taken by the
// recorder.
CallbackThreads g_callbackThreads;

// A test for the drive that never lets it finish and counts how often it is asked, so what ends
// the drive is the drive's own rule.
BOOL NeverDone(void* asks) {
  static_cast<std::atomic<int>*>(asks)->fetch_add(1);
  return FALSE;
}

// Notes the thread of a completion and then passes every status on to the recorder. The order
// matters: a test wakes up through the recorder, and by then the thread must already be in the
// list.
void ThreadRecordingCallback(HINTERNET handle, DWORD_PTR context, DWORD status, void* information, DWORD length) {
  if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
    // The exchange lets one completion alone take the armed flag, so a completion delivered
    // meanwhile does not nest again.
    if (g_callbackThreads.nestedDrive.exchange(false))
      g_callbackThreads.nestedResult.store(InternetDriveUntil(&NeverDone, &g_callbackThreads.nestedAsks, 5000));
    // Taken after the nested drive. Holding it during the drive would block this thread on its own
    // mutex if the drive delivered another completion here.
    std::lock_guard lock(g_callbackThreads.mutex);
    g_callbackThreads.completions.emplace_back(status, std::this_thread::get_id());
  }
  Recorder::Callback(handle, context, status, information, length);
}

// The condition handed to the drive: true once the recorder holds a completion that no Finish has
// consumed yet. It locks the recorder's mutex, so nobody may start a drive while holding that
// mutex.
BOOL HasNewCompletion(void* data) {
  auto* recorder = static_cast<Recorder*>(data);
  std::lock_guard lock(recorder->mutex);
  return recorder->Completions() > recorder->completionsSeen ? TRUE : FALSE;
}

// The result of a call whose completion the caller drives for (at most 30 s).
std::pair<BOOL, DWORD> FinishDriving(Recorder& recorder, BOOL returned) {
  if (!returned) {
    // Kept because the drive may change the thread's last error, and Finish needs the one left by
    // the call.
    const DWORD error = GetLastError();
    // Any other error is final: no completion will come for it, and driving would wait the full 30
    // seconds.
    if (error == ERROR_IO_PENDING) {
      EXPECT_TRUE(InternetDriveUntil(&HasNewCompletion, &recorder, 30000));
    }
    SetLastError(error);
  }
  // By now the completion is normally there, so Finish collects the result without waiting.
  return recorder.Finish(returned);
}

// A whole GET on a connection of its own, every pending call driven by the caller: the body, or
// the error number as "<n>".
std::string DrivenGet(HINTERNET session, unsigned port, const char* path) {
  // A recorder of its own keeps the completions of callers on several threads apart.
  Recorder recorder;
  const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&recorder);
  // Opened directly under the session, so it uses the session's callback and not the one a test
  // put on the fixture's connection.
  HINTERNET connection = InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                          INTERNET_SERVICE_HTTP, 0, context);
  HINTERNET request = HttpOpenRequestA(connection, "GET", path, nullptr, nullptr, nullptr, INTERNET_FLAG_RELOAD, context);
  INTERNET_BUFFERSA buffers{};
  buffers.dwStructSize = sizeof buffers;
  auto result = FinishDriving(recorder, HttpSendRequestExA(request, &buffers, nullptr, 0, context));
  // The end is tried only after a successful send; otherwise the result still holds the send's
  // error.
  if (result.first) result = FinishDriving(recorder, HttpEndRequestW(request, nullptr, 0, context));
  std::string body;
  if (!result.first) body = "<" + std::to_string(result.second) + ">";
  char buffer[256];
  DWORD read = 0;
  // The assignment inside the condition makes the final result available to the loop test: a read
  // that fails or brings zero bytes ends it before anything is appended.
  while (result.first && (result = FinishDriving(recorder, InternetReadFile(request, buffer, sizeof buffer, &read))).first &&
         read != 0)
    body.append(buffer, read);
  // Closes the request with it. This comes before the recorder goes out of scope, whose address
  // the handles carry as their context.
  InternetCloseHandle(connection);
  return body;
}

// Adds the thread-recording callback to the connection, for tests in which the caller moves the
// transfers itself through InternetDriveUntil.
class InternetDriving : public InternetLayer {
 protected:
  void SetUp() override {
    InternetLayer::SetUp();
    {
      std::lock_guard lock(g_callbackThreads.mutex);
      // The list is global and may still hold completions from an earlier test.
      g_callbackThreads.completions.clear();
    }
    // Requests opened from now on take the connection's callback.
    InternetSetStatusCallback(connection, &ThreadRecordingCallback);
  }

  // The thread of the last REQUEST_COMPLETE so far.
  std::thread::id LastCompletionThread() {
    std::lock_guard lock(g_callbackThreads.mutex);
    // With nothing recorded yet this is the id that belongs to no thread, so it equals no caller's
    // id.
    return g_callbackThreads.completions.empty() ? std::thread::id() : g_callbackThreads.completions.back().second;
  }

  // Sends the request and drives until its send completes; the call itself still pends.
  void SendDriven(HINTERNET request) {
    INTERNET_BUFFERSA buffers{};
    buffers.dwStructSize = sizeof buffers;
    ASSERT_FALSE(HttpSendRequestExA(request, &buffers, nullptr, 0, Context()));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // Puts the pending state back for FinishDriving, which decides by the last error whether it
    // has to drive; the checks above might have changed it.
    SetLastError(ERROR_IO_PENDING);
    ASSERT_TRUE(FinishDriving(recorder, FALSE).first);
  }
};

TEST_F(InternetDriving, ConsecutiveDrivenRequestsKeepTheirConnection) {
  // One caller's requests in a row, the role kept lent to it between them (which thread delivers
  // a completion depends on the timing; that each comes, in order, does not). A send always pends.
  const char* const bodies[] = {"one", "two", "three"};
  // Queued in the order in which the requests will ask; each body then proves that the answers
  // were not mixed up.
  for (const char* body : bodies) peer.Answer(ScriptedPeer::Ok(body));
  for (const char* body : bodies) {
    HINTERNET request = Open("GET", "/d");
    SendDriven(request);
    // The end completes at once when the answer is already in, else later.
    ASSERT_TRUE(FinishDriving(recorder, HttpEndRequestW(request, nullptr, 0, Context())).first);
    EXPECT_EQ(Query(request, HTTP_QUERY_STATUS_CODE), "200");
    DWORD error = 0;
    EXPECT_EQ(ReadAll(request, &error), body);
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(InternetCloseHandle(request));
  }
  // Three requests over one socket: driving from the caller does not cost the connection its
  // reuse.
  EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(InternetDriving, ATransferItsCallerStopsDrivingEndsOnTheCompletionThread) {
  // The answer leaves the peer only once the end is pending.
  struct Gate {
    std::mutex mutex;
    std::condition_variable condition;
    bool open = false;
  };
  // Shared with the peer's handler, so it stays alive for as long as either side still uses it.
  auto gate = std::make_shared<Gate>();
  peer.Upgrade([gate](const std::string&) {
    std::unique_lock lock(gate->mutex);
    // The limit keeps the peer from waiting for ever if the test stops before it opens the gate.
    gate->condition.wait_for(lock, std::chrono::seconds(20), [&] { return gate->open; });
    return ScriptedPeer::Ok("left over");
  });
  HINTERNET request = Open("GET", "/left");
  SendDriven(request);
  // The caller now waits without driving: the completion thread must take the transfer over.
  const BOOL returned = HttpEndRequestW(request, nullptr, 0, Context());
  // Saved at once, before locking and notifying can touch the last error.
  const DWORD error = GetLastError();
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->condition.notify_all();
  }
  ASSERT_FALSE(returned);
  ASSERT_EQ(error, static_cast<DWORD>(ERROR_IO_PENDING));
  SetLastError(error);
  auto ended = recorder.Finish(FALSE);
  ASSERT_TRUE(ended.first) << ended.second;
  // This thread no longer drove when the answer came, so the completion has to have been delivered
  // elsewhere.
  EXPECT_NE(LastCompletionThread(), std::this_thread::get_id());
  DWORD readError = 0;
  EXPECT_EQ(ReadAll(request, &readError), "left over");
  EXPECT_TRUE(InternetCloseHandle(request));
}

TEST_F(InternetDriving, ADriveEndsAtItsTimeOutAndTheCloseStillEndsThePendingCall) {
  // The peer takes the request but does not answer, so the end cannot complete by itself.
  peer.Stall();
  HINTERNET request = Open("GET", "/stall");
  SendDriven(request);
  ASSERT_FALSE(HttpEndRequestW(request, nullptr, 0, Context()));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  const auto start = std::chrono::steady_clock::now();
  // No completion can arrive, so the drive can end only by its limit of 300 ms, and it says so
  // with FALSE.
  EXPECT_FALSE(InternetDriveUntil(&HasNewCompletion, &recorder, 300));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // The time-out of the drive ended the waiting, not the transfer: the end still pends, and
  // closing the request is what completes it as cancelled.
  EXPECT_TRUE(InternetCloseHandle(request));
  SetLastError(ERROR_IO_PENDING);
  auto ended = recorder.Finish(FALSE);
  EXPECT_FALSE(ended.first);
  EXPECT_EQ(ended.second, static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
}

TEST_F(InternetDriving, FromACallbackTheDriveOnlyAsksOnce) {
  peer.Answer(ScriptedPeer::Ok("nested"));
  // The counters are reset before the flag is armed, so that a callback which sees the flag does
  // not have its results overwritten.
  g_callbackThreads.nestedAsks.store(0);
  g_callbackThreads.nestedResult.store(-1);
  g_callbackThreads.nestedDrive.store(true);
  HINTERNET request = Open("GET", "/nested");
  SendDriven(request);
  // The callback stores this before it passes the completion on, so it is set by the time
  // SendDriven returns.
  EXPECT_EQ(g_callbackThreads.nestedResult.load(), FALSE);
  // The condition was asked one time and the drive gave up, in spite of its 5000 ms: inside a
  // callback it may not wait for completions.
  EXPECT_EQ(g_callbackThreads.nestedAsks.load(), 1);
  EXPECT_TRUE(InternetCloseHandle(request));
}

TEST(InternetDriveUntil, WithoutATestItIsRefused) {
  // Cleared so that the error found below is the one this call set.
  SetLastError(0);
  EXPECT_FALSE(InternetDriveUntil(nullptr, nullptr, 1000));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(InternetDriving, CallersOnSeveralThreadsEachGetTheirOwnAnswers) {
  // One driver's rounds move the others' transfers too; each caller must still see its own end.
  constexpr int kThreads = 4, kEach = 10;
  // One answer for each of the 40 requests, all alike, because the order in which the threads
  // reach the peer is open.
  for (int i = 0; i < kThreads * kEach; ++i) peer.Answer(ScriptedPeer::Ok("answer"));
  std::atomic<int> good{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        if (DrivenGet(session, peer.Port(), "/g") == "answer") ++good;
    });
  // The threads use the fixture's session and the counter by reference, so they must end before
  // the count is read and the test returns.
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
}

class InternetLayerClosing : public InternetLayer {};

TEST_F(InternetLayerClosing, AKeptConnectionThePeerClosesIsReportedAndReplaced) {
  // The peer closes the socket after this answer, while the layer may still keep the connection
  // for later use.
  peer.Answer(ScriptedPeer::Ok("first"), /*close=*/true);
  peer.Answer(ScriptedPeer::Ok("second"));
  HINTERNET first = Open("GET", "/1");
  ASSERT_TRUE(SendAndEnd(first).first);
  DWORD error = 0;
  EXPECT_EQ(ReadAll(first, &error), "first");
  InternetCloseHandle(first);
  HINTERNET second = Open("GET", "/2");
  auto result = SendAndEnd(second);
  // The closed connection must not surface as an error of the second request: it goes out on a new
  // one.
  ASSERT_TRUE(result.first) << result.second;
  EXPECT_EQ(ReadAll(second, &error), "second");
  // The caller is told about the loss through the request that met the dead connection.
  EXPECT_TRUE(recorder.Comes(second, INTERNET_STATUS_CONNECTION_CLOSED));
  EXPECT_EQ(peer.Connections(), 2);
  InternetCloseHandle(second);
}

TEST_F(InternetLayer, AStallingPeerEndsTheWaitWithTheTimeOut) {
  peer.Stall();
  HINTERNET request = Open("GET", "/stall");
  DWORD timeout = 1000;
  // In milliseconds, and set on this request alone, not on the connection.
  ASSERT_TRUE(InternetSetOptionA(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout));
  const auto start = std::chrono::steady_clock::now();
  auto result = SendAndEnd(request);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.first);
  EXPECT_EQ(result.second, ERROR_INTERNET_TIMEOUT);
  // Checks the lower bound only, which also holds on a slow machine.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  InternetCloseHandle(request);
}

TEST_F(InternetLayer, NoListenerGivesCannotConnect) {
  // Filled with a port that was just bound and released again, so that nobody is likely to listen
  // there.
  uint16_t port = 0;
  { auto closed = vek::test::BoundLoopbackSocket(&port, false); }
  HINTERNET other = InternetConnectA(session, "127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, Context());
  HINTERNET request = HttpOpenRequestA(other, "GET", "/", nullptr, nullptr, nullptr, 0, Context());
  INTERNET_BUFFERSA buffers{};
  buffers.dwStructSize = sizeof buffers;
  // Never a synchronous failure: the send pends and completes with the error.
  EXPECT_FALSE(HttpSendRequestExA(request, &buffers, nullptr, 0, Context()));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  auto result = recorder.Finish(FALSE);
  EXPECT_FALSE(result.first);
  EXPECT_EQ(result.second, ERROR_INTERNET_CANNOT_CONNECT);
  // Closes the request under it too.
  InternetCloseHandle(other);
}

// The rows work on one request in turn, so later rows depend on earlier ones: X-Keep has to exist
// for the refused "add if new" and for the replacement that finally leaves it at 5. Bad
// characters, lone carriage returns or line feeds and lines without a name or colon refuse the
// whole block, while an empty line inside a block is passed over.
TEST_F(InternetLayer, HeaderLinesAreCheckedAndModifiersApplied) {
  HINTERNET request = Open("GET", "/");
  struct Case {
    const char* text;
    DWORD modifiers;
    // Zero stands for a call that must succeed.
    DWORD error;
  } cases[] = {
      {"X-A: 1\nX-B: 2", HTTP_ADDREQ_FLAG_ADD, ERROR_HTTP_INVALID_HEADER},
      {"X-A: 1\rX-B: 2", HTTP_ADDREQ_FLAG_ADD, ERROR_HTTP_INVALID_HEADER},
      {"X-A: 1\r\nX B: 2", HTTP_ADDREQ_FLAG_ADD, ERROR_HTTP_INVALID_HEADER},
      {"X(A): 1", HTTP_ADDREQ_FLAG_ADD, ERROR_HTTP_INVALID_HEADER},
      {": 1", HTTP_ADDREQ_FLAG_ADD, ERROR_HTTP_INVALID_HEADER},
      {"NoColon", HTTP_ADDREQ_FLAG_ADD, ERROR_HTTP_INVALID_HEADER},
      {"X-A: 1\n\rX-B: 2", HTTP_ADDREQ_FLAG_ADD, ERROR_HTTP_INVALID_HEADER},
      {"X\xC3\xA9: 1", HTTP_ADDREQ_FLAG_ADD, ERROR_HTTP_INVALID_HEADER},
      {"X-A\x7F: 1", HTTP_ADDREQ_FLAG_ADD, ERROR_HTTP_INVALID_HEADER},
      {"!#$%&'*+-.^_`|~09azAZ: t", HTTP_ADDREQ_FLAG_ADD, 0},
      {"X-Early: 1\r\n\r\nX-Late: 2\r\n", HTTP_ADDREQ_FLAG_ADD, 0},
      {"X-Keep: 1", HTTP_ADDREQ_FLAG_ADD, 0},
      {"X-Keep: 2", HTTP_ADDREQ_FLAG_ADD_IF_NEW, ERROR_HTTP_HEADER_ALREADY_EXISTS},
      {"X-Keep: 3", HTTP_ADDREQ_FLAG_COALESCE, 0},
      {"X-Absent: 3", HTTP_ADDREQ_FLAG_REPLACE, ERROR_HTTP_HEADER_NOT_FOUND},
      {"X-Gone: 1", HTTP_ADDREQ_FLAG_ADD, 0},
      {"X-Gone:", HTTP_ADDREQ_FLAG_REPLACE, 0},
      // With ADD nothing can be refused: every line of the block applies.
      {"X-Keep: 5\r\nX-Two: 2\r\nX-Three: 3", HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE, 0},
      // A block refused at its second line leaves the first unapplied.
      {"X-New: 1\r\nX-Keep: 9", HTTP_ADDREQ_FLAG_ADD_IF_NEW, ERROR_HTTP_HEADER_ALREADY_EXISTS},
      {"X-Keep: 4\r\nX-Absent: 1", HTTP_ADDREQ_FLAG_REPLACE, ERROR_HTTP_HEADER_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The last error is read only after a failure, since a successful call need not reset it.
    EXPECT_EQ(HttpAddRequestHeadersA(request, c.text, static_cast<DWORD>(-1), c.modifiers) ? 0u : GetLastError(),
              c.error);
  }
  peer.Answer(ScriptedPeer::Ok(""));
  // Sends what the rows left behind; the peer's copy shows which of them took effect.
  ASSERT_TRUE(SendAndEnd(request).first);
  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The value 5 came from a block with both flags; the refused values 2, 9 and 4 must not show.
  EXPECT_EQ(ScriptedPeer::HeaderValue(requests[0].bytes, "X-Keep"), "5");
  // The first lines of the refused blocks were well-formed on their own, yet none of them may have
  // been applied.
  EXPECT_EQ(ScriptedPeer::HeaderValue(requests[0].bytes, "X-A"), "");
  // Replacing with an empty value removes the header.
  EXPECT_EQ(ScriptedPeer::HeaderValue(requests[0].bytes, "X-Gone"), "");
  EXPECT_EQ(ScriptedPeer::HeaderValue(requests[0].bytes, "X-New"), "");
  // A replacement does not create a header that was not there, but X-Two below was new as well and
  // came in because ADD was given too.
  EXPECT_EQ(ScriptedPeer::HeaderValue(requests[0].bytes, "X-Absent"), "");
  EXPECT_EQ(ScriptedPeer::HeaderValue(requests[0].bytes, "X-Two"), "2");
  EXPECT_EQ(ScriptedPeer::HeaderValue(requests[0].bytes, "X-Three"), "3");
  EXPECT_EQ(ScriptedPeer::HeaderValue(requests[0].bytes, "!#$%&'*+-.^_`|~09azAZ"), "t");
  EXPECT_EQ(ScriptedPeer::HeaderValue(requests[0].bytes, "X-Early"), "1");
  // Found after an empty line in its block, so that line did not end the block.
  EXPECT_EQ(ScriptedPeer::HeaderValue(requests[0].bytes, "X-Late"), "2");
  InternetCloseHandle(request);
}

// Covers how lengths are reported: on failure the room needed including the NUL, on success the
// length without it. The interim 100 answer in front must stay invisible throughout.
TEST_F(InternetLayer, QueryInfoAnswersTheSizeFirstAndNumbers) {
  peer.Answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Here\r\nContent-Length: 3\r\nSet-Cookie: a=1\r\n"
              "Set-Cookie: b=2\r\n\r\nabc");
  HINTERNET request = Open("GET", "/");
  ASSERT_TRUE(SendAndEnd(request).first);
  // The size protocol: no buffer, then too small by one, then exact.
  DWORD length = 0;
  EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_TEXT, nullptr, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, 9u);  // "Not Here" and its NUL
  char buffer[64];
  // Room for the 8 letters but not for the NUL.
  length = 8;
  EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_TEXT, buffer, &length, nullptr));
  EXPECT_EQ(length, 9u);
  length = 9;
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_TEXT, buffer, &length, nullptr));
  EXPECT_EQ(length, 8u);
  EXPECT_STREQ(buffer, "Not Here");
  // The wide form counts bytes.
  char16_t wide[32];
  length = 0;
  EXPECT_FALSE(HttpQueryInfoW(request, HTTP_QUERY_STATUS_TEXT, nullptr, &length, nullptr));
  // 9 characters of 2 bytes each, the NUL included; after success it is 8 characters, or 16 bytes.
  EXPECT_EQ(length, 18u);
  length = sizeof wide;
  ASSERT_TRUE(HttpQueryInfoW(request, HTTP_QUERY_STATUS_TEXT, wide, &length, nullptr));
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(std::u16string(wide), u"Not Here");
  DWORD status = 0;
  // With the number flag the value is written as a binary DWORD, so the buffer is the size of one.
  length = sizeof status;
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr));
  EXPECT_EQ(status, 404u);
  // Repeated headers by index; past the last one, not found.
  DWORD index = 0;
  length = sizeof buffer;
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_SET_COOKIE, buffer, &length, &index));
  EXPECT_STREQ(buffer, "a=1");
  length = sizeof buffer;
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_SET_COOKIE, buffer, &length, &index));
  EXPECT_STREQ(buffer, "b=2");
  length = sizeof buffer;
  // The index now stands at 2, past both cookies.
  EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_SET_COOKIE, buffer, &length, &index));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
  length = sizeof buffer;
  EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_LOCATION, buffer, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
  // The raw headers hold the final answer only.
  EXPECT_EQ(Query(request, HTTP_QUERY_RAW_HEADERS_CRLF).find("100 Continue"), std::string::npos);
  DWORD error = 0;
  EXPECT_EQ(ReadAll(request, &error), "abc");
  InternetCloseHandle(request);
}

TEST_F(InternetLayer, AGzipBodyIsDecodedWhenAskedAndLosesItsLength) {
  const unsigned char gzip[] = {31, 139, 8,   0,   0,  0,   0,   0,  2,   3,  75,  73,  77, 206,
                                79, 73,  77,  81,  72, 202, 79,  169, 212, 81, 72,  193, 201, 3,
                                0,  243, 143, 112, 96, 40,  0,   0,  0};
  // Built with an explicit size, because the data contains zero bytes that would end a C string.
  const std::string compressed(reinterpret_cast<const char*>(gzip), sizeof gzip);
  // The same answer with decoding on and off, so the option alone makes the difference.
  for (DWORD decoding : {1u, 0u}) {
    SCOPED_TRACE(decoding);
    peer.Answer(ScriptedPeer::Ok(compressed, "Content-Encoding: gzip\r\n"));
    HINTERNET request = Open("GET", "/z");
    ASSERT_TRUE(InternetSetOptionA(request, INTERNET_OPTION_HTTP_DECODING, &decoding, sizeof decoding));
    // The caller asks for the coding itself; the option above only decides what happens to the
    // answer.
    ASSERT_TRUE(HttpAddRequestHeadersA(request, "Accept-Encoding: gzip, deflate\r\n", static_cast<DWORD>(-1),
                                       HTTP_ADDREQ_FLAG_ADD));
    ASSERT_TRUE(SendAndEnd(request).first);
    DWORD error = 0;
    const std::string body = ReadAll(request, &error);
    if (decoding) {
      EXPECT_EQ(body, "decoded body, decoded body, decoded body");
      // The announced length counted compressed bytes and would mislead a reader of the decoded
      // body, so the query finds no such header.
      EXPECT_EQ(Query(request, HTTP_QUERY_CONTENT_LENGTH), "<12150>");
    } else {
      // Undecoded, the body arrives byte for byte and its length stays true.
      EXPECT_TRUE(body == compressed);
      EXPECT_EQ(Query(request, HTTP_QUERY_CONTENT_LENGTH), std::to_string(sizeof gzip));
    }
    InternetCloseHandle(request);
  }
}

TEST_F(InternetLayer, AClosePendingEndsTheCallAndNothingFollowsIt) {
  peer.Stall();
  HINTERNET request = Open("GET", "/stall");
  INTERNET_BUFFERSA buffers{};
  buffers.dwStructSize = sizeof buffers;
  ASSERT_TRUE(recorder.Finish(HttpSendRequestExA(request, &buffers, nullptr, 0, Context())).first);
  // Waits until the request has reached the peer, so the close below meets a call that is waiting
  // for the answer.
  ASSERT_TRUE(peer.WaitForRequests(1));
  EXPECT_FALSE(HttpEndRequestW(request, nullptr, 0, Context()));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(InternetCloseHandle(request));
  // The close does not swallow the pending call: its completion still comes, as cancelled.
  auto result = recorder.Finish(FALSE);
  EXPECT_FALSE(result.first);
  EXPECT_EQ(result.second, ERROR_INTERNET_OPERATION_CANCELLED);
  size_t count = 0;
  {
    std::lock_guard lock(recorder.mutex);
    count = recorder.entries.size();
    // The closing notice comes after the completion and is the last thing the handle reports.
    EXPECT_EQ(recorder.entries.back().status, INTERNET_STATUS_HANDLE_CLOSING);
  }
  // Gives a late callback time to show up; the count must be the same afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.entries.size(), count);
  // The handle is gone.
  DWORD available = 0;
  EXPECT_FALSE(InternetQueryDataAvailable(request, &available, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(InternetLayer, AHubOfThisUserPassesThePeerCheck) {
  // The peer runs in this process: loopback and of this user, so the request goes out. (A hub
  // of another user is refused; that needs a second user, see the HTTP tests' probes.)
  SetInternetHubPort(peer.Port());
  peer.Answer(ScriptedPeer::Ok("hub"));
  HINTERNET request = Open("GET", "/hub");
  auto result = SendAndEnd(request);
  // The hub port is a setting outside the fixture, so it is reset before the first ASSERT, which
  // could leave the test early.
  SetInternetHubPort(0);
  ASSERT_TRUE(result.first) << result.second;
  DWORD error = 0;
  EXPECT_EQ(ReadAll(request, &error), "hub");
  InternetCloseHandle(request);
}

// The probe listens as another user. Both ways to reach it must end in access denied, and its own
// report at the end proves that not one byte was sent before the refusal.
TEST(InternetHub, AHubOfAnotherUserGetsNothingAndTheRequestIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping a child to another user needs root";
  vek::test::RunningProbe other("inet_hub_peer_probe", {"65534"});
  const auto portLine = other.Line();
  ASSERT_TRUE(portLine.has_value() && portLine->starts_with("port:"));
  // Skips the five characters of "port:", so "port:4000" gives 4000.
  const int port = std::stoi(portLine->substr(5));
  Recorder recorder;
  HINTERNET session = InternetOpenA("veksys-hub", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  InternetSetStatusCallback(session, &Recorder::Callback);
  SetInternetHubPort(port);
  // Straight to the hub, and through it as a proxy.
  EXPECT_EQ(recorder.Get(session, "127.0.0.1", static_cast<unsigned>(port), "/"), std::to_string(ERROR_ACCESS_DENIED));
  HINTERNET proxied = InternetOpenA("veksys-hub", INTERNET_OPEN_TYPE_PROXY,
                                    ("http=127.0.0.1:" + std::to_string(port)).c_str(), nullptr, INTERNET_FLAG_ASYNC);
  InternetSetStatusCallback(proxied, &Recorder::Callback);
  // The target port 9 plays no part, since the refusal already happens at the proxy.
  EXPECT_EQ(recorder.Get(proxied, "127.0.0.1", 9, "/"), std::to_string(ERROR_ACCESS_DENIED));
  SetInternetHubPort(0);
  InternetCloseHandle(proxied);
  InternetCloseHandle(session);
  // The probe reports what it received after its input is closed, so this has to follow both
  // requests.
  other.CloseInput();
  EXPECT_EQ(other.Line(), std::optional<std::string>("received:0"));
  EXPECT_EQ(other.Finish(), 0);
}

TEST(InternetHandles, WrongHandlesAndKindsAreRefused) {
  EXPECT_EQ(InternetConnectA(nullptr, "h", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Without the asynchronous flag, and without a callback: these checks need no transfer.
  HINTERNET session = InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  // A request has to be opened under a connection; a valid handle of the wrong kind gets another
  // error than an invalid one.
  EXPECT_EQ(HttpOpenRequestA(session, "GET", "/", nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_EQ(InternetOpenA("a", 2, nullptr, nullptr, 0), nullptr);
  // This access type needs a proxy list, so null is refused.
  EXPECT_EQ(InternetOpenA("a", INTERNET_OPEN_TYPE_PROXY, nullptr, nullptr, 0), nullptr);
  DWORD type = 0, length = sizeof type;
  ASSERT_TRUE(InternetQueryOptionA(session, INTERNET_OPTION_HANDLE_TYPE, &type, &length));
  EXPECT_EQ(type, INTERNET_HANDLE_TYPE_INTERNET);
  EXPECT_TRUE(InternetCloseHandle(session));
  // The second close must fail cleanly and not act on the freed session.
  EXPECT_FALSE(InternetCloseHandle(session));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // No dialog is shown here: the answer is the one a user would give by cancelling.
  EXPECT_EQ(InternetErrorDlg(nullptr, nullptr, ERROR_INTERNET_INVALID_CA, 7, nullptr), ERROR_CANCELLED);
}

TEST(InternetHandles, AClosedHandleIsRefusedRightAfterUseWhicheverThreadClosedIt) {
  // Handles a thread used last are found again without the table; closing must still win.
  HINTERNET session = InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  HINTERNET connections[3];
  for (HINTERNET& connection : connections) {
    connection = InternetConnectA(session, "127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(connection, nullptr);
  }
  // Three handles in turn, each twice in a row: every call finds its own handle.
  for (int round = 0; round < 3; ++round) {
    for (DWORD i = 0; i < 3; ++i) {
      for (int twice = 0; twice < 2; ++twice) {
        // Each pair of handle and round has its own value, for example 1021 for handle 2 in round
        // 1, so a setting that lands on the wrong handle or is left from an earlier round shows up
        // below.
        DWORD timeout = 1000 + i * 10 + static_cast<DWORD>(round);
        ASSERT_TRUE(InternetSetOptionA(connections[i], INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout));
      }
    }
    for (DWORD i = 0; i < 3; ++i) {
      DWORD timeout = 0, length = sizeof timeout;
      ASSERT_TRUE(InternetQueryOptionA(connections[i], INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, &length));
      EXPECT_EQ(timeout, 1000 + i * 10 + static_cast<DWORD>(round));
    }
  }
  DWORD type = 0, length = sizeof type;
  // Closed on this thread right after use.
  ASSERT_TRUE(InternetQueryOptionA(connections[0], INTERNET_OPTION_HANDLE_TYPE, &type, &length));
  EXPECT_TRUE(InternetCloseHandle(connections[0]));
  // The call uses the length for input and output, so it is set again before each query.
  length = sizeof type;
  EXPECT_FALSE(InternetQueryOptionA(connections[0], INTERNET_OPTION_HANDLE_TYPE, &type, &length));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Closed on another thread right after this one used it.
  length = sizeof type;
  ASSERT_TRUE(InternetQueryOptionA(connections[1], INTERNET_OPTION_HANDLE_TYPE, &type, &length));
  // Joined at once, so the close is complete before the query below. This thread used the handle
  // last and must still not find it.
  std::thread([&] { EXPECT_TRUE(InternetCloseHandle(connections[1])); }).join();
  length = sizeof type;
  EXPECT_FALSE(InternetQueryOptionA(connections[1], INTERNET_OPTION_HANDLE_TYPE, &type, &length));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Closed with its session: the child goes too.
  length = sizeof type;
  ASSERT_TRUE(InternetQueryOptionA(connections[2], INTERNET_OPTION_HANDLE_TYPE, &type, &length));
  EXPECT_EQ(type, INTERNET_HANDLE_TYPE_CONNECT_HTTP);
  // The connection itself is never closed here, yet its handle must go with its parent.
  EXPECT_TRUE(InternetCloseHandle(session));
  length = sizeof type;
  EXPECT_FALSE(InternetQueryOptionA(connections[2], INTERNET_OPTION_HANDLE_TYPE, &type, &length));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(InternetCloseHandle(session));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(InternetHandles, ASynchronousSessionWaitsItself) {
  ScriptedPeer peer;
  peer.Answer(ScriptedPeer::Ok("sync"));
  // No asynchronous flag: calls block and return their final result, so no recorder or context is
  // needed.
  HINTERNET session = InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection =
      InternetConnectA(session, "127.0.0.1", peer.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestA(connection, "GET", "/", nullptr, nullptr, nullptr, 0, 0);
  // The wide text must reach the peer as plain bytes, which the X-W check below confirms.
  ASSERT_TRUE(HttpSendRequestW(request, u"X-W: wide\r\n", static_cast<DWORD>(-1), nullptr, 0));
  char buffer[16];
  DWORD read = 0;
  ASSERT_TRUE(InternetReadFile(request, buffer, sizeof buffer, &read));
  EXPECT_EQ(std::string(buffer, read), "sync");
  EXPECT_EQ(ScriptedPeer::HeaderValue(peer.Requests().at(0).bytes, "X-W"), "wide");
  InternetCloseHandle(session);
}


// Synchronous sessions: each caller drives its own transfer while its call waits, or waits while
// another caller drives; kept connections serve the next request whichever caller sends it.
class InternetSynchronous : public ::testing::Test {
 protected:
  void SetUp() override {
    session = InternetOpenA("veksys-sync", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    connection = InternetConnectA(session, "127.0.0.1", peer.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(connection, nullptr);
  }
  void TearDown() override { InternetCloseHandle(session); }

  // Context 0 and no callback, because the result of each call is its return value.
  HINTERNET Open(const char* verb, const char* path) {
    return HttpOpenRequestA(connection, verb, path, nullptr, nullptr, nullptr, 0, 0);
  }

  // A whole GET: the body, or "<error>".
  std::string Get(const char* path) {
    HINTERNET request = Open("GET", path);
    std::string body;
    if (!HttpSendRequestW(request, nullptr, 0, nullptr, 0)) {
      // Read before the request is closed, as the close could replace the last error.
      body = "<" + std::to_string(GetLastError()) + ">";
    } else {
      body = ReadAll(request);
    }
    InternetCloseHandle(request);
    return body;
  }

  // On a failure the error number is appended to what was read so far, so a broken body never
  // equals the expected one.
  static std::string ReadAll(HINTERNET request) {
    std::string body;
    char buffer[7000];
    DWORD read = 0;
    for (;;) {
      if (!InternetReadFile(request, buffer, sizeof buffer, &read))
        return body + "<" + std::to_string(GetLastError()) + ">";
      if (read == 0) return body;
      body.append(buffer, read);
    }
  }

  ScriptedPeer peer;
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
};

TEST_F(InternetSynchronous, KeptConnectionsServeTheNextRequestsAndAClosedOneIsReplaced) {
  peer.Answer(ScriptedPeer::Ok("one"));
  // Asks the peer to close the connection after the second answer.
  peer.Answer(ScriptedPeer::Ok("two"), /*close=*/true);
  peer.Answer(ScriptedPeer::Ok("three"));
  EXPECT_EQ(Get("/1"), "one");
  EXPECT_EQ(Get("/2"), "two");
  EXPECT_EQ(peer.Connections(), 1);
  EXPECT_EQ(Get("/3"), "three");
  // The third request could not use the closed connection and opened another.
  EXPECT_EQ(peer.Connections(), 2);
}

TEST_F(InternetSynchronous, BodiesLargerThanTheBuffersGoBothWays) {
  // More than the layer holds each way, so that writes wait for libcurl and libcurl waits for
  // reads (it is paused and resumed).
  std::string payload(3 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + (i * 11) % 26);
  std::string answer = payload;
  // The reversed text differs from the payload, so handing back the sent bytes would not pass for
  // the answer.
  std::reverse(answer.begin(), answer.end());
  peer.Answer(ScriptedPeer::Ok(answer));
  HINTERNET request = Open("PUT", "/big");
  INTERNET_BUFFERSA buffers{};
  buffers.dwStructSize = sizeof buffers;
  // Announces the 3145728 bytes that the loop below writes in 48 pieces of 65536.
  buffers.dwBufferTotal = static_cast<DWORD>(payload.size());
  ASSERT_TRUE(HttpSendRequestExA(request, &buffers, nullptr, 0, 0)) << GetLastError();
  for (size_t at = 0; at < payload.size(); at += 65536) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(65536, payload.size() - at));
    ASSERT_TRUE(InternetWriteFile(request, payload.data() + at, piece, &written)) << GetLastError();
    // A successful write has taken the whole piece; the loop advances by full pieces and relies on
    // that.
    ASSERT_EQ(written, piece);
  }
  ASSERT_TRUE(HttpEndRequestW(request, nullptr, 0, 0)) << GetLastError();
  // Read in portions of 7000 bytes, far less than the answer holds.
  EXPECT_TRUE(ReadAll(request) == answer);
  InternetCloseHandle(request);
  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& bytes = requests[0].bytes;
  // The payload consists of letters only, so the first empty line is the one that ends the
  // headers.
  EXPECT_TRUE(bytes.substr(bytes.find("\r\n\r\n") + 4) == payload);
}

TEST_F(InternetSynchronous, ARequestCarriesNothingOverFromTheOneBefore) {
  // Requests one after another may run on the same libcurl handle: verb, body, credentials and
  // user agent must all be those of the request itself.
  HINTERNET named = InternetConnectA(session, "127.0.0.1", peer.Port(), "user", "secret", INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET put = HttpOpenRequestA(named, "PUT", "/a", nullptr, nullptr, nullptr, 0, 0);
  peer.Answer(ScriptedPeer::Ok("put"));
  char body[] = "xyz";
  // The request's own User-Agent must replace the name given to the session, but for this request
  // alone.
  ASSERT_TRUE(HttpSendRequestW(put, u"User-Agent: mine\r\n", static_cast<DWORD>(-1), body, 3)) << GetLastError();
  EXPECT_EQ(ReadAll(put), "put");
  InternetCloseHandle(named);
  peer.Answer(ScriptedPeer::Ok("get"));
  EXPECT_EQ(Get("/b"), "get");
  // An answer to HEAD may announce a length without sending a body. The 5 must not make the read
  // below wait for bytes that never come.
  peer.Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
  HINTERNET head = Open("HEAD", "/c");
  ASSERT_TRUE(HttpSendRequestW(head, nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(ReadAll(head), "");
  InternetCloseHandle(head);
  peer.Answer(ScriptedPeer::Ok("again"));
  // Shows that the request after a HEAD finds its own answer again.
  EXPECT_EQ(Get("/d"), "again");

  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 4u);
  // One row per request in the order of sending; an empty text means that the header must not be
  // there.
  struct Expected {
    const char* line;
    const char* authorization;
    const char* agent;
    const char* length;
  } expected[] = {
      {"PUT /a HTTP/1.1", "Basic dXNlcjpzZWNyZXQ=", "mine", "3"},
      {"GET /b HTTP/1.1", "", "veksys-sync", ""},
      {"HEAD /c HTTP/1.1", "", "veksys-sync", ""},
      {"GET /d HTTP/1.1", "", "veksys-sync", ""},
  };
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& bytes = requests[i].bytes;
    EXPECT_EQ(bytes.substr(0, bytes.find("\r\n")), expected[i].line);
    EXPECT_EQ(ScriptedPeer::HeaderValue(bytes, "Authorization"), expected[i].authorization);
    EXPECT_EQ(ScriptedPeer::HeaderValue(bytes, "User-Agent"), expected[i].agent);
    EXPECT_EQ(ScriptedPeer::HeaderValue(bytes, "Content-Length"), expected[i].length);
    // These two are checked on every request, as neither the PUT with its body nor the later ones
    // may carry them.
    EXPECT_EQ(ScriptedPeer::HeaderValue(bytes, "Expect"), "");
    EXPECT_EQ(ScriptedPeer::HeaderValue(bytes, "Transfer-Encoding"), "");
  }
  EXPECT_EQ(requests[0].bytes.substr(requests[0].bytes.size() - 3), "xyz");
  // The GET after the PUT ends with its headers, so no body was carried over.
  EXPECT_EQ(requests[1].bytes.substr(requests[1].bytes.size() - 4), "\r\n\r\n");
}

// The rows show what happens to a target: the fragment is dropped, "/q/../r" shrinks to "/r",
// escapes stay as written, and bytes past ASCII are escaped. The repeated "/p" and the return to
// "/p?x=1" catch parts kept from the target before.
TEST_F(InternetSynchronous, EachRequestGoesToItsOwnTargetOnAReusedHandle) {
  // A handle keeps its last URL taken apart; a new target (query gone, path changed, escapes,
  // bytes past ASCII) must reach the peer as the request names it.
  struct Row {
    const char* path;
    const char* line;
  } rows[] = {
      {"/p?x=1", "GET /p?x=1 HTTP/1.1"},
      {"/p", "GET /p HTTP/1.1"},
      {"/p", "GET /p HTTP/1.1"},
      {"/q/../r?y=2#part", "GET /r?y=2 HTTP/1.1"},
      {"/%41%2f\xc3\xa9", "GET /%41%2f%c3%a9 HTTP/1.1"},
      {"/p?x=1", "GET /p?x=1 HTTP/1.1"},
  };
  for (const Row& row : rows) {
    // The path itself serves as the body, which ties each answer to its request.
    peer.Answer(ScriptedPeer::Ok(row.path));
    EXPECT_EQ(Get(row.path), row.path);
  }
  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), std::size(rows));
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(rows[i].path);
    const std::string& bytes = requests[i].bytes;
    EXPECT_EQ(bytes.substr(0, bytes.find("\r\n")), rows[i].line);
    EXPECT_EQ(ScriptedPeer::HeaderValue(bytes, "Host"), "127.0.0.1:" + std::to_string(peer.Port()));
  }
  // One connection for all rows, so they really ran one after another on kept state.
  EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(InternetSynchronous, ErrorsComeBackFromTheCallItself) {
  peer.Stall();
  HINTERNET request = Open("GET", "/stall");
  DWORD timeout = 1000;
  ASSERT_TRUE(InternetSetOptionA(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(HttpSendRequestW(request, nullptr, 0, nullptr, 0));
  // No completion is involved: the waiting call returns FALSE itself and leaves the reason in the
  // last error.
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  InternetCloseHandle(request);

  uint16_t port = 0;
  { auto closed = vek::test::BoundLoopbackSocket(&port, false); }
  HINTERNET nowhere = InternetConnectA(session, "127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET refused = HttpOpenRequestA(nowhere, "GET", "/", nullptr, nullptr, nullptr, 0, 0);
  EXPECT_FALSE(HttpSendRequestW(refused, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
  InternetCloseHandle(nowhere);
}

TEST_F(InternetSynchronous, ACloseFromAnotherThreadEndsTheWaitingCall) {
  peer.Stall();
  HINTERNET request = Open("GET", "/stall");
  // Starts as TRUE, so the FALSE expected later must have been stored by the thread.
  DWORD sent = TRUE, error = 0;
  std::thread caller([&] {
    sent = HttpSendRequestW(request, nullptr, 0, nullptr, 0);
    // The last error belongs to a thread, so it has to be fetched on the thread that made the
    // call.
    error = GetLastError();
  });
  // Without this wait the close could come before the call has started and would test something
  // else.
  ASSERT_TRUE(peer.WaitForRequests(1));
  EXPECT_TRUE(InternetCloseHandle(request));
  // After the join both variables can be read without a lock.
  caller.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
  DWORD read = 0;
  char byte;
  // The close ended the waiting call and also invalidated the handle for later ones.
  EXPECT_FALSE(InternetReadFile(request, &byte, 1, &read));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(InternetSynchronous, CallersOnSeveralThreadsMoveOneAnothersTransfers) {
  // One caller waits on a peer that never answers, so it may be the one driving while the
  // others' requests come and go; each of them must still get its answer.
  peer.Stall();
  HINTERNET stalled = Open("GET", "/stall");
  DWORD stalledError = 0;
  std::thread waiting([&] {
    if (!HttpSendRequestW(stalled, nullptr, 0, nullptr, 0)) stalledError = GetLastError();
  });
  // The peer works through its script in order, so the stalled request must have arrived before
  // the others start; otherwise one of them could draw the stall.
  ASSERT_TRUE(peer.WaitForRequests(1));
  constexpr int kThreads = 4, kEach = 10;
  for (int i = 0; i < kThreads * kEach; ++i) peer.Answer(ScriptedPeer::Ok("answer"));
  std::vector<std::thread> callers;
  std::atomic<int> good{0};
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        if (Get("/g") == "answer") ++good;
    });
  // All of them have to finish while the stalled call is still waiting, which shows that it does
  // not hold them up.
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
  // Closed only after the callers are done; the close is what releases the waiting thread so that
  // it can be joined.
  InternetCloseHandle(stalled);
  waiting.join();
  EXPECT_EQ(stalledError, ERROR_INTERNET_OPERATION_CANCELLED);
}

}  // namespace
}  // namespace vek::platform
