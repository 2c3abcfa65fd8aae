// Parsing the head of a 20-field HTTP/1.1 request: the message object's SetHeader against
// Boost.Beast's request_parser<empty_body> on the same bytes, each on its own and timed in turn
// for their ratio in the same moments. Both start from a fresh object per head, as a server does
// per request.
#include <benchmark/benchmark.h>

#include <string>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <veksys/httprequest.h>

#include "bench/in_turns.h"

namespace {

namespace http = boost::beast::http;

const std::string& Head() {
  static const std::string head =
      "POST /api/v2/items?id=42&view=full HTTP/1.1\r\n"
      "Host: service.example.com:8443\r\n"
      "Connection: Keep-Alive\r\n"
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0\r\n"
      "Accept: application/json, text/plain, */*\r\n"
      "Accept-Language: en-GB,en;q=0.9,fr;q=0.8\r\n"
      "Accept-Encoding: gzip, deflate, br\r\n"
      "Content-Type: application/json; charset=utf-8\r\n"
      "Content-Length: 128\r\n"
      "Origin: https://app.example.com\r\n"
      "Referer: https://app.example.com/items/42/edit\r\n"
      "Cookie: session=4f9c2a7e1b; theme=dark\r\n"
      "Cache-Control: no-cache\r\n"
      "Pragma: no-cache\r\n"
      "X-Request-Id: 5b1e8f0c-7a9d-4c1e-b2f3-0d4e5a6b7c8d\r\n"
      "X-Forwarded-For: 203.0.113.7, 198.51.100.2\r\n"
      "X-Forwarded-Proto: https\r\n"
      "Sec-Fetch-Mode: cors\r\n"
      "Sec-Fetch-Site: same-site\r\n"
      "DNT: 1\r\n"
      "If-None-Match: \"33a64df551425fcc55e4d42a148795d9f25f89d4\"\r\n"
      "\r\n";
  return head;
}

void Ours() {
  VEKSysHTTPRequest message;
  const HRESULT parsed = message.SetHeader(Head().data(), Head().size());
  benchmark::DoNotOptimize(parsed);
  if (parsed != S_OK) std::abort();
}

void Beast() {
  http::request_parser<http::empty_body> parser;
  parser.eager(true);
  boost::beast::error_code error;
  const size_t used = parser.put(boost::asio::buffer(Head().data(), Head().size()), error);
  benchmark::DoNotOptimize(used);
  if (error || !parser.is_header_done()) std::abort();
}

void BM_SetHeader(benchmark::State& state) {
  for (auto _ : state) Ours();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Head().size()));
}
BENCHMARK(BM_SetHeader);

void BM_BeastRequestParser(benchmark::State& state) {
  for (auto _ : state) Beast();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Head().size()));
}
BENCHMARK(BM_BeastRequestParser);

// 1,000 heads a block, so that a block outlasts the clock's resolution.
void BM_SetHeaderVersusBeastInTurns(benchmark::State& state) {
  bench_turns::RunInTurns(
      state,
      [] {
        for (int i = 0; i < 1000; ++i) Ours();
      },
      [] {
        for (int i = 0; i < 1000; ++i) Beast();
      });
}
BENCHMARK(BM_SetHeaderVersusBeastInTurns);

}  // namespace

BENCHMARK_MAIN();
