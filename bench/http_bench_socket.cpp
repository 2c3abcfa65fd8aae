// The socket driver against libcurl's easy interface on the same loopback peer: 10,000
// keep-alive GETs, and one 8 MiB chunked body.
#ifdef VEKSYS_HAVE_CURL

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <veksys/httpqxdriver.h>

#include "bench/in_turns.h"
#include "tests/support/test_sockets.h"

namespace {

constexpr size_t kChunkedBody = 8u << 20;
// Must divide kChunkedBody evenly, or the last chunk would carry the body past the size the
// benchmark checks: 8388608 / 16384 = 512 chunks.
constexpr size_t kChunk = 16384;
constexpr int kGets = 10000;

// A keep-alive peer, a thread per connection: "/chunked" answers 8 MiB in 16 KiB chunks,
// anything else two bytes.
class ChunkPeer {
 public:
  ChunkPeer() {
    // Bound before the thread starts, so Port() is right as soon as the constructor returns and
    // early connections can wait in the queue.
    m_listener = vek::test::BoundLoopbackSocket(&m_port);
    // The detached thread uses this object for as long as it accepts, so the peer must not be
    // destroyed; Peer() therefore never deletes it.
    std::thread([this] {
      for (;;) {
        const int client = ::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        // The descriptor is passed by value, and Serve() owns it and closes it.
        std::thread([client] { Serve(client); }).detach();
      }
    }).detach();  // serves until the benchmark process ends
  }
  uint16_t Port() const { return m_port; }

 private:
  static void SendAll(int socket, const char* data, size_t length) {
    while (length != 0) {
      // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the client into an error result; SIGPIPE would end the process.
      const ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL);
      if (sent <= 0) return;
      data += sent;
      length -= static_cast<size_t>(sent);
    }
  }
  // The whole answer is built in memory by the first request for it and shared by all connections
  // afterwards, so later requests cost the peer only the sending.
  static const std::string& ChunkedAnswer() {
    static const std::string answer = [] {
      std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
      char line[32];
      // Chunk sizes are hexadecimal: 16384 gives the line "4000". Each chunk is then 6 + 16384 + 2
      // = 16392 bytes on the wire.
      std::snprintf(line, sizeof line, "%zx\r\n", kChunk);
      const std::string chunk = line + std::string(kChunk, 'c') + "\r\n";
      for (size_t sent = 0; sent < kChunkedBody; sent += kChunk) text += chunk;
      // The zero-sized chunk and the empty line end the body; without them a client would keep
      // waiting on the open connection.
      return text + "0\r\n\r\n";
    }();
    return answer;
  }
  static void Serve(int client) {
    static const std::string small = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Holds bytes not yet answered: a request head may arrive in several reads, and one read may
    // hold more than one head.
    std::string pending;
    char buffer[16384];
    for (;;) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      pending.append(buffer, static_cast<size_t>(got));
      size_t end;
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        // The length 13 covers the closing space, so a longer path that begins the same does not
        // match.
        const bool chunked = pending.compare(0, 13, "GET /chunked ") == 0;
        // A request is taken to end at its blank line, which holds for the GETs sent here; a
        // request body would be read as the start of the next head.
        pending.erase(0, end + 4);
        const std::string& answer = chunked ? ChunkedAnswer() : small;
        SendAll(client, answer.data(), answer.size());
      }
    }
    ::close(client);
  }
  vek::test::Descriptor m_listener;
  uint16_t m_port = 0;
};

ChunkPeer& Peer() {
  static ChunkPeer* peer = new ChunkPeer();
  return *peer;
}

std::string Url(const char* path) { return "http://127.0.0.1:" + std::to_string(Peer().Port()) + path; }

// Ours: one socket driver, whose connection the requests share.
struct Driver {
  VEKHttpQXDriver driver{"bench", 1, 1};
  size_t Get(const std::string& url) {
    char* body = nullptr;
    int length = 0, keepAlive = 0;
    const long result = driver.Get(url.c_str(), 0x400000, &body, &length, &keepAlive);
    std::free(body);
    // A failed request counts as 0 bytes, so it shows up in the size checks of the benchmarks.
    return result == 0 ? static_cast<size_t>(length) : 0;
  }
};

// The peer: one easy handle, which keeps its connection between transfers.
struct Curl {
  CURL* easy = curl_easy_init();
  std::string body;
  static size_t Write(char* data, size_t size, size_t count, void* self) {
    static_cast<Curl*>(self)->body.append(data, size * count);  // in memory, as ours
    return size * count;
  }
  Curl() {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Write);
    // libcurl keeps this pointer, so the object must stay where it was constructed.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "bench");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  }
  ~Curl() { curl_easy_cleanup(easy); }
  size_t Get(const std::string& url) {
    // A new body each time, as ours hands out a new buffer each time.
    std::string().swap(body);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    return curl_easy_perform(easy) == CURLE_OK ? body.size() : 0;
  }
};

void BM_SocketDriverKeepAliveGets_InTurns_CurlEasy(benchmark::State& state) {
  Driver ours;
  Curl curl;
  // Building the URL also starts the peer on first use, before the timed runs.
  const std::string url = Url("/s");
  size_t mine = 0, theirs = 0;
  bench_turns::RunInTurns(
      state, [&] { for (int i = 0; i < kGets; ++i) mine += ours.Get(url); },
      [&] { for (int i = 0; i < kGets; ++i) theirs += curl.Get(url); });
  // Each GET should add 2 bytes, 20000 for a run of 10000. The totals agree only if both sides ran
  // equally often and lost nothing; the test for zero catches both failing alike.
  if (mine == 0 || mine != theirs) state.SkipWithError("the bodies differ");
}
BENCHMARK(BM_SocketDriverKeepAliveGets_InTurns_CurlEasy)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SocketDriverChunkedBody_InTurns_CurlEasy(benchmark::State& state) {
  Driver ours;
  Curl curl;
  const std::string url = Url("/chunked");
  bool same = true;
  // The size compared is that of the decoded body: the size lines and line ends of the 512 chunks
  // must be gone on both sides.
  bench_turns::RunInTurns(
      state, [&] { same = same && ours.Get(url) == kChunkedBody; },
      [&] { same = same && curl.Get(url) == kChunkedBody; });
  if (!same) state.SkipWithError("a body came short");
}
BENCHMARK(BM_SocketDriverChunkedBody_InTurns_CurlEasy)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

#endif  // VEKSYS_HAVE_CURL
