// The driver core over any answer: the status line and header analysis, every header query, and a
// whole GET (redirects, authentication retries, body reading) through the scripted transport
// driver, which must end with a result and without reading past what it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/scripted_transport.h"

using vek::test::ScriptedAnswer;
using vek::test::ScriptedTransportDriver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  {
    ScriptedTransportDriver driver({});
    std::string block = input;
    int status = 0, chunked = 0, keepAlive = 0, hasBody = 0, isText = 0, minor = 0;
    uint64_t length = 0;
    char* location = nullptr;
    const long result = driver.AnalyseResponse("http://h/a", "GET", block.data(), block.size(), &minor, &status,
                                               &length, &chunked, &keepAlive, &location, &hasBody, &isText, data[0]);
    if (result >= 0 && status <= 0) std::abort();
    std::free(location);
  }
  // Answers split at a NUL byte each; the first byte picks the body's read size.
  std::vector<ScriptedAnswer> answers;
  for (size_t at = 0; at <= input.size() && answers.size() < 16;) {
    size_t end = input.find('\0', at);
    if (end == std::string::npos) end = input.size();
    answers.push_back({input.substr(at, end - at), 0});
    at = end + 1;
  }
  ScriptedTransportDriver driver(answers);
  driver.readPiece = 1 + (data[0] & 0x3F);
  char* body = nullptr;
  int length = 0, keepAlive = 0;
  driver.Get("http://h/a/b", 0, &body, &length, &keepAlive);
  std::free(body);
  if (driver.sent.size() > 11) std::abort();
  static const unsigned long kLevels[] = {1, 5, 5 | 0x20000000, 9, 19, 19 | 0x20000000, 20, 22, 23, 33, 43, 63, 128, 65535, 7};
  for (unsigned long level : kLevels) {
    char* value = nullptr;
    uint64_t valueLength = 0;
    uint64_t index = data[0] & 3;
    if (driver.GetResponseHeaders(&value, &valueLength, &index, level, "x-a") == 0 && value != nullptr &&
        (level & 0x20000000) == 0 && std::strlen(value) != valueLength)
      std::abort();
    std::free(value);
  }
  return 0;
}
