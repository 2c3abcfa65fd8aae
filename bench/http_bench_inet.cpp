// The Internet layer against libcurl's multi interface used directly, on the same loopback peer:
// 10,000 keep-alive GETs, and one 64 MiB body.
#ifdef VEKSYS_HAVE_CURL

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/in_turns.h"
#include "platform/inet/internet.h"
#include "tests/support/test_sockets.h"

namespace {

constexpr size_t kBigBody = 64u << 20;
constexpr int kGets = 10000;

// A keep-alive peer: each connection on its own thread; "/big" answers 64 MiB, anything else
// two bytes.
class FastPeer {
 public:
  FastPeer() {
    m_listener = vek::test::BoundLoopbackSocket(&m_port);
    m_thread = std::thread([this] {
      for (;;) {
        const int client = ::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::thread([client] { Serve(client); }).detach();
      }
    });
    m_thread.detach();  // serves until the benchmark process ends
  }
  uint16_t Port() const { return m_port; }

 private:
  static void SendAll(int socket, const char* data, size_t length) {
    while (length != 0) {
      const ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL);
      if (sent <= 0) return;
      data += sent;
      length -= static_cast<size_t>(sent);
    }
  }
  static void Serve(int client) {
    static const std::string small = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    static const std::string bigHead = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBigBody) + "\r\n\r\n";
    static const std::vector<char> piece(1 << 20, 'b');
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    char buffer[16384];
    for (;;) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      pending.append(buffer, static_cast<size_t>(got));
      size_t end;
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        const bool big = pending.compare(0, 9, "GET /big ") == 0;
        pending.erase(0, end + 4);
        if (big) {
          SendAll(client, bigHead.data(), bigHead.size());
          for (size_t sent = 0; sent < kBigBody; sent += piece.size()) SendAll(client, piece.data(), piece.size());
        } else {
          SendAll(client, small.data(), small.size());
        }
      }
    }
    ::close(client);
  }
  vek::test::Descriptor m_listener;
  uint16_t m_port = 0;
  std::thread m_thread;
};

FastPeer& Peer() {
  static FastPeer* peer = new FastPeer();
  return *peer;
}

// Ours: a synchronous session of the layer (it waits on the completion thread's results).
struct Layer {
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  Layer() {
    session = vek::platform::InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    connection = vek::platform::InternetConnectA(session, "127.0.0.1", Peer().Port(), nullptr, nullptr,
                                                 INTERNET_SERVICE_HTTP, 0, 0);
  }
  size_t Get(const char* path) {
    HINTERNET request = vek::platform::HttpOpenRequestA(connection, "GET", path, nullptr, nullptr, nullptr, 0, 0);
    size_t total = 0;
    if (vek::platform::HttpSendRequestW(request, nullptr, 0, nullptr, 0)) {
      static thread_local std::vector<char> buffer(1 << 16);
      DWORD read = 0;
      while (vek::platform::InternetReadFile(request, buffer.data(), static_cast<DWORD>(buffer.size()), &read) &&
             read != 0)
        total += read;
    }
    vek::platform::InternetCloseHandle(request);
    return total;
  }
};

// The peer: one easy handle on a multi handle, driven to the end of each transfer.
struct Curl {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  size_t total = 0;
  std::string base = "http://127.0.0.1:" + std::to_string(Peer().Port());
  static size_t Write(char*, size_t size, size_t count, void* self) {
    static_cast<Curl*>(self)->total += size * count;
    return size * count;
  }
  Curl() {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "bench");  // the same request on the wire as ours
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  }
  size_t Get(const char* path) {
    total = 0;
    const std::string url = base + path;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_multi_add_handle(multi, easy);
    int running = 1;
    while (running) {
      curl_multi_perform(multi, &running);
      if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    int left = 0;
    while (curl_multi_info_read(multi, &left) != nullptr) {
    }
    curl_multi_remove_handle(multi, easy);
    return total;
  }
};

void BM_InetKeepAliveGets_InTurns_CurlMulti(benchmark::State& state) {
  Layer layer;
  Curl curl;
  size_t ours = 0, theirs = 0;
  bench_turns::RunInTurns(
      state, [&] { for (int i = 0; i < kGets; ++i) ours += layer.Get("/s"); },
      [&] { for (int i = 0; i < kGets; ++i) theirs += curl.Get("/s"); });
  if (ours == 0 || ours != theirs) state.SkipWithError("the bodies differ");
}
BENCHMARK(BM_InetKeepAliveGets_InTurns_CurlMulti)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InetBigBody_InTurns_CurlMulti(benchmark::State& state) {
  Layer layer;
  Curl curl;
  bool same = true;
  bench_turns::RunInTurns(
      state, [&] { same = same && layer.Get("/big") == kBigBody; }, [&] { same = same && curl.Get("/big") == kBigBody; });
  if (!same) state.SkipWithError("a body came short");
}
BENCHMARK(BM_InetBigBody_InTurns_CurlMulti)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

#endif  // VEKSYS_HAVE_CURL
