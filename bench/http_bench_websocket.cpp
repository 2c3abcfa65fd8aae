// WebSocket: masking 1 MiB with the codec against a plain XOR loop, and 1 KiB echo round trips
// through the Internet layer's WebSocket functions against a Boost.Beast websocket::stream client,
// both on the same python3-websockets peer on loopback, timed in turns.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <veksys/httpwebsocket.h>

#include "bench/in_turns.h"
#include "http/websocket/ws_codec.h"
#include "platform/inet/internet.h"
#include "tests/support/child_peer.h"

namespace {

constexpr size_t kMaskBytes = 1 << 20;
constexpr size_t kEchoBytes = 1024;
constexpr int kRoundTrips = 200;
const uint8_t kKey[4] = {0x3A, 0xC5, 0x91, 0x0E};

void BM_WsMask1MiB_InTurns_PlainXor(benchmark::State& state) {
  // Both sides mask this one buffer in place. In the plain loop, XOR with the same key undoes
  // itself: byte 0 goes from 0x5A to 0x5A ^ 0x3A = 0x60, and the next pass brings it back, so the
  // data needs no refill between runs.
  std::vector<uint8_t> data(kMaskBytes, 0x5A);
  bench_turns::RunInTurns(
      state,
      [&] {
        vek::http::ws::Mask(data.data(), data.size(), kKey);
        // Makes the compiler treat the masked bytes as read, so the stores cannot be dropped as
        // unused work.
        benchmark::ClobberMemory();
      },
      [&] {
        uint8_t* bytes = data.data();
        // i & 3 repeats the four key bytes along the buffer: byte 5 takes kKey[1], 0xC5.
        for (size_t i = 0; i < kMaskBytes; ++i) bytes[i] ^= kKey[i & 3];
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_WsMask1MiB_InTurns_PlainXor)->Unit(benchmark::kMillisecond)->Iterations(50);

std::vector<std::string> PeerCommand() {
  const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  return {python, std::string(VEKSYS_TEST_SUPPORT_DIR) + "/ws_peer.py"};
}

// The WebSocket functions' side: one upgraded connection kept for every run.
class OurEcho {
 public:
  // Each handle is opened from the one before it. The upgrade option has to be set before the
  // send, since it turns the request into a WebSocket handshake. Only a successful send leads to
  // the upgrade, so m_webSocket stays null otherwise and Ok() is the one check a caller needs.
  explicit OurEcho(int port) {
    m_session = vek::platform::InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    m_connection = vek::platform::InternetConnectA(m_session, "127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr,
                                                   nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    m_request = vek::platform::HttpOpenRequestA(m_connection, "GET", "/echo", nullptr, nullptr, nullptr, 0, 0);
    vek::platform::InternetSetOptionA(m_request, INTERNET_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0);
    if (vek::platform::HttpSendRequestW(m_request, nullptr, 0, nullptr, 0))
      m_webSocket = HttpWebSocketCompleteUpgrade(m_request, 0);
  }
  ~OurEcho() {
    // Children are closed before their parents, and null handles are skipped, so a connection that
    // got only part of the way is released too.
    for (HINTERNET handle : {m_webSocket, m_request, m_connection, m_session})
      if (handle != nullptr) vek::platform::InternetCloseHandle(handle);
  }
  bool Ok() const { return m_webSocket != nullptr; }
  // True when the send and a single receive succeed and the byte count matches the payload; the
  // contents are not compared. answer must already have its full size, as its size() is the
  // capacity offered.
  bool RoundTrip(std::string& payload, std::string& answer) {
    if (!HttpWebSocketSend(m_webSocket, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, payload.data(),
                           static_cast<DWORD>(payload.size())))
      return false;
    DWORD read = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    return HttpWebSocketReceive(m_webSocket, answer.data(), static_cast<DWORD>(answer.size()), &read, &type) &&
           read == payload.size();
  }

 private:
  HINTERNET m_session = nullptr;
  HINTERNET m_connection = nullptr;
  HINTERNET m_request = nullptr;
  HINTERNET m_webSocket = nullptr;
};

void BM_WsEcho1KiB_InTurns_BeastStream(benchmark::State& state) {
  // Declared first so that it is destroyed last, after both clients have let go of their
  // connections.
  vek::test::ChildPeer peer(PeerCommand());
  if (!peer.Started() || peer.Port() == 0) {
    state.SkipWithError("python3-websockets peer did not start");
    return;
  }
  OurEcho ours(peer.Port());
  namespace net = boost::asio;
  namespace beast = boost::beast;
  // Only synchronous calls are made on the stream, so io is never run.
  net::io_context io;
  beast::websocket::stream<net::ip::tcp::socket> stream(io);
  beast::error_code error;
  stream.next_layer().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(peer.Port())}, error);
  // Skipped after a failed connect, which leaves that error in place for the check below to cover
  // both steps.
  if (!error) stream.handshake("127.0.0.1:" + std::to_string(peer.Port()), "/echo", error);
  if (!ours.Ok() || error) {
    state.SkipWithError("no WebSocket to the peer");
    return;
  }
  stream.binary(true);
  std::string payload(kEchoBytes, 'e');
  std::string answer(kEchoBytes * 2, '\0');
  // Gathers failures from both sides; the runs go on and the result is reported once, after the
  // timing.
  bool failed = false;
  bench_turns::RunInTurns(
      state,
      [&] {
        for (int i = 0; i < kRoundTrips; ++i) failed |= !ours.RoundTrip(payload, answer);
      },
      [&] {
        for (int i = 0; i < kRoundTrips; ++i) {
          // A read appends to its buffer, so each round trip needs an empty one: reused, it would
          // hold 2,048 bytes after the second echo and fail the size check.
          beast::flat_buffer buffer;
          stream.write(net::buffer(payload), error);
          stream.read(buffer, error);
          failed |= error || buffer.size() != payload.size();
        }
      });
  if (failed) state.SkipWithError("an echo failed");
}
BENCHMARK(BM_WsEcho1KiB_InTurns_BeastStream)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
