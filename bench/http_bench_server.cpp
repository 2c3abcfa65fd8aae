// The small server against libmicrohttpd (thread per connection, bound to 127.0.0.1), both
// serving the same handler: 4 libcurl clients on keep-alive connections, 2,000 GETs each.
#if defined(VEKSYS_HAVE_CURL) && defined(VEKSYS_HAVE_MHD)

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <veksys/httpserver.h>

#include "bench/in_turns.h"

namespace {

constexpr int kClients = 4;
constexpr int kGetsPerClient = 2000;
// The array includes the terminating zero, so both handlers send sizeof kBody - 1 = 22 bytes.
constexpr char kBody[] = "hello from the handler";

long OurHandler(VEKSysSHRequest* request, VEKSockets* socket, int*, int* stop, VEKSysSHRequestHandlerData*) {
  char command[16] = {};
  int length = 0;
  request->GetCommand(command, sizeof command, &length);
  // The stop request only sets the flag and is then answered like the others, so its client gets a
  // full reply.
  if (std::strcmp(command, "/stop") == 0) *stop = 1;
  // EasyAnswer takes the address of the pointer; a local copy keeps a change to it away from the
  // parameter.
  VEKSockets* target = socket;
  int error = 0;
  VEKSysSHRequest::EasyAnswer(VEKSysSHStatus200, kBody, sizeof kBody - 1, nullptr, VEKSysSHFlagSend, &target, &error);
  return 0;
}

MHD_Result PeerHandler(void*, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                       size_t*, void**) {
  // Persistent means libmicrohttpd neither copies nor frees the buffer, which is sound because
  // kBody lives as long as the process.
  MHD_Response* response =
      MHD_create_response_from_buffer(sizeof kBody - 1, const_cast<char*>(kBody), MHD_RESPMEM_PERSISTENT);
  const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
  // Drops only the handler's own reference; the queued answer holds another until it is sent.
  // Without this, each request would leak a response.
  MHD_destroy_response(response);
  return result;
}

size_t Count(char*, size_t size, size_t count, void* total) {
  *static_cast<size_t*>(total) += size * count;
  // libcurl aborts a transfer whose write callback reports fewer bytes than it was given.
  return size * count;
}

// Four easy handles, each keeping its connection between the runs.
struct Clients {
  std::vector<CURL*> handles;
  std::string url;
  explicit Clients(unsigned short port) : url("http://127.0.0.1:" + std::to_string(port) + "/hello") {
    for (int i = 0; i < kClients; ++i) {
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Count);
      curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
      handles.push_back(easy);
    }
  }
  ~Clients() {
    for (CURL* easy : handles) curl_easy_cleanup(easy);
  }
  // Bytes of body received by all clients.
  size_t Run() {
    // Each handle gets a thread of its own, since an easy handle must not be used by two threads
    // at once. The threads refer to this local, so they must be joined before it is read or goes
    // away.
    std::atomic<size_t> all{0};
    std::vector<std::thread> threads;
    for (CURL* easy : handles) {
      threads.emplace_back([easy, &all] {
        size_t total = 0;
        // The counter is on this thread's stack, so the pointer is set afresh in each run before
        // the first transfer.
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &total);
        for (int i = 0; i < kGetsPerClient; ++i) curl_easy_perform(easy);
        all += total;
      });
    }
    for (auto& thread : threads) thread.join();
    return all.load();
  }
};

void BM_ServerKeepAliveGets_InTurns_Microhttpd(benchmark::State& state) {
  VEKSysSHServer* server = VEKSysSHServer::Create(0, nullptr);
  unsigned short ourPort = 0;
  server->GetPort(&ourPort);
  // Loop() holds its thread until the handler sets the stop flag, so it runs beside the benchmark.
  std::thread loop([server] { server->Loop(&OurHandler, nullptr, -1); });

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The given address limits the daemon to loopback. Its port is zero, so the system picks a free
  // one, which is read back below.
  MHD_Daemon* daemon = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr,
                                        nullptr, &PeerHandler, nullptr, MHD_OPTION_SOCK_ADDR, &address,
                                        MHD_OPTION_END);
  const unsigned short peerPort = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
  {
    // The clients live in an inner block so that their keep-alive connections are closed before
    // either server is stopped.
    Clients ours(ourPort);
    Clients peer(peerPort);
    // 4 clients * 2000 GETs * 22 bytes = 176000 bytes for each run.
    const size_t expected = size_t{kClients} * kGetsPerClient * (sizeof kBody - 1);
    bool same = true;
    // Once a run comes short, the && skips the remaining transfers on both sides; the times then
    // mean nothing, and the benchmark is marked as failed below.
    bench_turns::RunInTurns(state, [&] { same = same && ours.Run() == expected; },
                            [&] { same = same && peer.Run() == expected; });
    if (!same) state.SkipWithError("a body came short");
    state.counters["requests_per_run"] = kClients * kGetsPerClient;
  }
  MHD_stop_daemon(daemon);
  CURL* stop = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(ourPort) + "/stop";
  size_t ignored = 0;
  curl_easy_setopt(stop, CURLOPT_URL, url.c_str());
  curl_easy_setopt(stop, CURLOPT_WRITEFUNCTION, &Count);
  curl_easy_setopt(stop, CURLOPT_WRITEDATA, &ignored);
  curl_easy_perform(stop);
  curl_easy_cleanup(stop);
  // The server may be deleted only after its loop has returned, which the /stop request brings
  // about.
  loop.join();
  delete server;
}
BENCHMARK(BM_ServerKeepAliveGets_InTurns_Microhttpd)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

#endif
