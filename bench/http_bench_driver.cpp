// An answer of 20 headers analysed by the driver core (status line, connection, location,
// content type and length, transfer coding) and asked five fields, against Boost.Beast's
// response_parser<empty_body> parsing the same bytes and finding the same five fields, timed in
// turns.
#include <benchmark/benchmark.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/in_turns.h"
#include "tests/support/scripted_transport.h"

namespace {

namespace http = boost::beast::http;

constexpr int kAnswers = 20000;

// Built on the first call and handed out by reference, so both sides read the same bytes. It ends
// at the blank line: the head names 1234 body bytes, but no body follows.
const std::string& Answer() {
  static const std::string answer =
      "HTTP/1.1 200 OK\r\n"
      "Date: Mon, 28 Dec 2026 00:00:00 GMT\r\n"
      "Server: bench/1.0\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Length: 1234\r\n"
      "Connection: keep-alive\r\n"
      "Cache-Control: no-cache, no-store\r\n"
      "Pragma: no-cache\r\n"
      "Expires: 0\r\n"
      "ETag: \"abcdef0123456789\"\r\n"
      "Last-Modified: Sun, 27 Dec 2026 23:00:00 GMT\r\n"
      "Accept-Ranges: bytes\r\n"
      "Vary: Accept-Encoding\r\n"
      "X-Frame-Options: DENY\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Strict-Transport-Security: max-age=31536000\r\n"
      "Set-Cookie: session=0123456789abcdef; Path=/; HttpOnly\r\n"
      "X-Request-Id: 7f3c2a1b-0000-1111-2222-333344445555\r\n"
      "Content-Language: en\r\n"
      "X-Powered-By: bench\r\n"
      "Via: 1.1 proxy\r\n"
      "\r\n";
  return answer;
}

class BenchDriver : public vek::test::ScriptedTransportDriver {
 public:
  // The script is empty because this driver sends no request; its answers come in through Store().
  BenchDriver() : ScriptedTransportDriver({}) {}
  void Store(const std::string& block) { StoreAnswerHeaders(block.data(), block.size()); }
};

// Asks one field and returns its length, so the caller has a number that depends on the lookup.
// The value starts as null, so freeing it is harmless even when nothing was handed out.
size_t Query(BenchDriver& driver, unsigned long level) {
  char* value = nullptr;
  uint64_t length = 0;
  driver.GetResponseHeaders(&value, &length, nullptr, level, nullptr);
  std::free(value);
  return static_cast<size_t>(length);
}

void Ours() {
  // One driver lives through all runs and is not deleted, so its construction is paid once and not
  // in every round.
  static BenchDriver* driver = new BenchDriver();
  const std::string& answer = Answer();
  std::string block;
  size_t sum = 0;
  for (int i = 0; i < kAnswers; ++i) {
    driver->Store(answer);
    // The analysis gets a copy of its own, renewed each round, so whatever it does to the buffer
    // cannot reach Answer() or the next round. The string keeps its capacity, so later rounds only
    // copy the bytes.
    block = answer;
    int status = 0, chunked = 0, keepAlive = 0, hasBody = 0, isText = 0;
    uint64_t contentLength = 0;
    char* location = nullptr;
    driver->AnalyseResponse("http://h/", "GET", block.data(), block.size(), nullptr, &status, &contentLength,
                            &chunked, &keepAlive, &location, &hasBody, &isText, VEKHTTP_FLAG_NO_AUTH);
    // A right analysis adds 200 + 1234 = 1434 here in each round.
    sum += static_cast<size_t>(status) + contentLength;
    // These five lookups stand against the five field lookups in Peer(). The sums of the two sides
    // are not compared; they only keep the work from being optimised away.
    sum += Query(*driver, 1) + Query(*driver, 5 | 0x20000000) + Query(*driver, 54) + Query(*driver, 43) +
           Query(*driver, 23);
  }
  benchmark::DoNotOptimize(sum);
}

void Peer() {
  const std::string& answer = Answer();
  size_t sum = 0;
  for (int i = 0; i < kAnswers; ++i) {
    // A Beast parser takes a single message, so each round needs a new one.
    http::response_parser<http::empty_body> parser;
    // With skip, the parser counts the message as complete after the head; otherwise it would go
    // on expecting the 1234 bytes that Content-Length names.
    parser.skip(true);
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(answer), error);
    const auto& message = parser.get();
    sum += message.result_int();
    sum += message[http::field::content_type].size() + message[http::field::content_length].size() +
           message[http::field::etag].size() + message[http::field::set_cookie].size() +
           message[http::field::connection].size();
    sum += parser.keep_alive() ? 1 : 0;
  }
  benchmark::DoNotOptimize(sum);
}

void BM_DriverAnswerAnalysis_InTurns_BeastParser(benchmark::State& state) {
  bench_turns::RunInTurns(state, Ours, Peer);
}
BENCHMARK(BM_DriverAnswerAnalysis_InTurns_BeastParser)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
