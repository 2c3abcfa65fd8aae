// Relaying a 16 MiB answer body between two loopback connections, the relay against a plain
// copy loop (recv and send of 8 KiB pieces) over the same kind of connections.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include <veksys/httprelay.h>
#include <veksys/sockets.h>

#include "bench/in_turns.h"

namespace {

constexpr size_t kBody = 16u << 20;

struct Pair {
  VEKSocketConnector connector{0, 10, VEKSocketFamilyIPv4};
  VEKSockets near;
  VEKSockets* far = nullptr;
  Pair() {
    connector.Declare("127.0.0.1");
    near.Connect(static_cast<unsigned short>(connector.GetPort()), "127.0.0.1");
    connector.Accept(&far);
  }
  ~Pair() { delete far; }
};

void SendAll(int socket, const char* data, size_t length) {
  while (length != 0) {
    const ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL);
    if (sent <= 0) return;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
}

size_t Drain(int socket, size_t length) {
  std::vector<char> buffer(1 << 16);
  size_t total = 0;
  while (total < length) {
    const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  return total;
}

// front: the client (near) and the relay's client side (far); back: the relay's server side
// (near) and the backend (far).
struct Setup {
  Pair front;
  Pair back;
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
  std::vector<char> body = std::vector<char>(kBody, 'r');

  // The backend sends the answer while the client drains it; copy moves it in between.
  template <typename Copy>
  bool Run(bool withHead, Copy copy) {
    std::thread backend([&] {
      if (withHead) SendAll(back.far->GetHandler(), head.data(), head.size());
      SendAll(back.far->GetHandler(), body.data(), body.size());
    });
    size_t received = 0;
    std::thread client([&] { received = Drain(front.near.GetHandler(), kBody + (withHead ? head.size() : 0)); });
    copy();
    backend.join();
    client.join();
    return received == kBody + (withHead ? head.size() : 0);
  }
};

void BM_Relay16MiB_InTurns_CopyLoop(benchmark::State& state) {
  Setup setup;
  bool ok = true;
  const std::string request = "GET /big HTTP/1.1\r\nHost: front\r\n\r\n";
  auto ours = [&] {
    ok = ok && setup.Run(true, [&] {
      SendAll(setup.front.near.GetHandler(), request.data(), request.size());
      VEKSysHTTPRelay relay;
      char* path = nullptr;
      char** names = nullptr;
      char** values = nullptr;
      int count = 0;
      relay.GetRequestHeaders(setup.front.far, nullptr, &path, &names, &values, &count);
      ok = ok && relay.Forward(&setup.back.near, "backend:8080", path, names, values, count, -1, nullptr, nullptr) ==
                     VEKSysHTTPRelayOK;
      Drain(setup.back.far->GetHandler(), 1);  // the forwarded request head, small enough for one read
    });
  };
  auto peer = [&] {
    ok = ok && setup.Run(false, [&] {
      const int from = setup.back.near.GetHandler();
      const int to = setup.front.far->GetHandler();
      char buffer[8192];
      for (size_t done = 0; done < kBody;) {
        const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        SendAll(to, buffer, static_cast<size_t>(got));
        done += static_cast<size_t>(got);
      }
    });
  };
  bench_turns::RunInTurns(state, ours, peer);
  if (!ok) state.SkipWithError("a relay failed or a body came short");
}
BENCHMARK(BM_Relay16MiB_InTurns_CopyLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
