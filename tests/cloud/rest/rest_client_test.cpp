// The REST client against the loopback server: the strict order of calls, the method table,
// headers and a body in pieces as the server receives them, and the judgement of statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <veksys/internetnumbers.h>
#include <veksys/restclient.h>

#include "tests/support/sidl_peer.h"

namespace {

using Rest = QELSysRestClient;

// One server serves every test here and starts at first use. It keeps the requests it received, so
// a test that counts them calls Reset beforehand.
vek::test::SidlServicesPeer& Peer() {
  static vek::test::SidlServicesPeer peer;
  return peer;
}

// The scenario name becomes part of the address and selects how the server answers.
VEKUnicodeString Url(const std::string& scenario) { return VEKUnicodeString(Peer().Base(scenario).c_str()); }

// The whole body, piece by piece, until the last one.
HRESULT ReadAll(Rest& rest, std::string& body) {
  body.clear();
  // The bound turns an answer that never ends into E_FAIL instead of a hang.
  for (int guard = 0; guard < 1000; ++guard) {
    void* piece = nullptr;
    uint64_t size = 0;
    const HRESULT result = rest.ReadResponseBody(&piece, size);
    // Appended before the result is looked at, because the call that returns S_FALSE for the end
    // may still bring data. The caller owns each piece and frees it, and freeing null does
    // nothing.
    if (piece != nullptr) body.append(static_cast<char*>(piece), size_t(size));
    std::free(piece);
    if (result != S_OK) return result;
  }
  return E_FAIL;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  // Two digits make one byte, so "7b" gives '{'. The i + 1 bound leaves out an odd last digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

TEST(RestOrder, CallsOutOfOrderAreAborted) {
  const Rest::Method_t get = Rest::GET, post = Rest::POST;
  const char byte = 'x';
  const uint64_t one = 1;
  // One call and the result it must give at that point in the sequence.
  struct Step {
    const char* what;
    std::function<HRESULT(Rest&)> call;
    HRESULT expected;
  };
  auto begin = [&](Rest& r) { return r.BeginSyncRequestWithBody(Url("plain"), post); };
  auto write = [&](Rest& r) { return r.WriteRequestBody(&byte, one); };
  auto end = [](Rest& r) { return r.EndRequest(); };
  auto sync = [&](Rest& r) { return r.SyncRequestWithoutBody(Url("plain"), get); };
  auto read = [](Rest& r) {
    void* piece = nullptr;
    uint64_t size = 0;
    const HRESULT result = r.ReadResponseBody(&piece, size);
    std::free(piece);
    return result;
  };
  auto headers = [](Rest& r) {
    void* buffer = nullptr;
    uint64_t size = 0;
    const HRESULT result = r.GetResponseHeaders(&buffer, &size, 22, VEKUnicodeString());
    std::free(buffer);
    return result;
  };
  // GetError needs less than the two reads above: it is refused before a request has begun but
  // answers S_OK once one has, even before EndRequest.
  auto error = [](Rest& r) {
    VEKUnicodeString c, k;
    bool flag = false;
    return r.GetError(c, k, flag);
  };
  // The rows walk a client through its states: idle, begun, ended. Writes need a begun request,
  // reads an ended one, and a new request an idle client, which only Reset gives back after use. A
  // call in the wrong state returns E_ABORT.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"second sync without reset", {{"sync", sync, S_OK}, {"sync", sync, E_ABORT}}},
      {"write before begin", {{"write", write, E_ABORT}, {"end", end, E_ABORT}}},
      {"write after end", {{"begin", begin, S_OK}, {"write", write, S_OK}, {"end", end, S_OK}, {"write", write, E_ABORT}}},
      {"reads before end",
       {{"read", read, E_ABORT}, {"headers", headers, E_ABORT}, {"error", error, E_ABORT}, {"begin", begin, S_OK},
        {"read", read, E_ABORT}, {"headers", headers, E_ABORT}, {"error", error, S_OK}}},
      {"begin twice", {{"begin", begin, S_OK}, {"begin", begin, E_ABORT}, {"sync", sync, E_ABORT}}},
      {"begin after end", {{"begin", begin, S_OK}, {"end", end, S_OK}, {"begin", begin, E_ABORT}}},
      {"reset starts over", {{"sync", sync, S_OK}, {"reset", [](Rest& r) { r.Reset(); return S_OK; }, S_OK},
                             {"sync", sync, S_OK}, {"headers", headers, S_OK}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case, shared by its steps, so every expected result depends on the
    // steps before it.
    Rest rest;
    for (const Step& s : c.steps) EXPECT_EQ(s.call(rest), s.expected) << s.what;
  }
}

TEST(RestOrder, RefusedArgumentsSendNothing) {
  Peer().Reset();
  Rest rest;
  const Rest::Method_t get = Rest::GET;
  // A count without an array is refused, and so is an empty address further down. These refusals
  // leave the client idle: the valid call that follows works on the same object without a Reset,
  // where a begun request would have given E_ABORT.
  EXPECT_EQ(rest.SyncRequestWithoutBody(Url("plain"), get, nullptr, 2), E_INVALIDARG);
  EXPECT_EQ(rest.BeginSyncRequestWithBody(Url("plain"), get, nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(rest.BeginSyncRequestWithBody(VEKUnicodeString(), get), E_INVALIDARG);
  // Zero headers need no array.
  EXPECT_EQ(rest.SyncRequestWithoutBody(Url("plain"), get, nullptr, 0), S_OK);
  // Only the accepted call reached the server; a refused one that still sent something would raise
  // the count.
  EXPECT_EQ(Peer().Requests().size(), 1u);
}

TEST(RestRequest, MethodsAreSentByTheirText) {
  struct Case {
    // A plain integer, so that the table can hold values outside the enumeration. 5, 7 and -1 have
    // no method text of their own and go out as GET.
    int32_t method;
    const char* text;
  } cases[] = {{0, "GET"}, {1, "POST"}, {2, "PUT"}, {3, "DELETE"}, {4, "PATCH"}, {5, "GET"}, {7, "GET"}, {-1, "GET"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Clears the requests of the previous case, so that entry 0 below is the one just sent.
    Peer().Reset();
    Rest rest;
    const auto method = static_cast<Rest::Method_t>(c.method);
    EXPECT_EQ(rest.SyncRequestWithoutBody(Url("plain"), method), S_OK);
    const auto requests = Peer().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.text);
  }
}

TEST(RestRequest, BodyInPiecesArrivesJoinedWithHeadersInOrder) {
  Peer().Reset();
  Rest rest;
  // Lines of one name coalesce in the order given; the driver's table orders distinct names itself.
  const VEKUnicodeString headers[] = {VEKUnicodeString("X-List: one"), VEKUnicodeString("X-Other: 1"),
                                      VEKUnicodeString("X-List: two")};
  const Rest::Method_t post = Rest::POST;
  ASSERT_EQ(rest.BeginSyncRequestWithBody(Url("plain"), post, headers, 3), S_OK);
  // Neither half is valid JSON alone. The server must see {"half":"whole"} as one body, with
  // nothing added at the seam.
  const std::string a = "{\"half\":", b = "\"whole\"}";
  uint64_t size = a.size();
  ASSERT_EQ(rest.WriteRequestBody(a.data(), size), S_OK);
  size = b.size();
  ASSERT_EQ(rest.WriteRequestBody(b.data(), size), S_OK);
  ASSERT_EQ(rest.EndRequest(), S_OK);
  std::string body;
  // S_FALSE is a success code that marks the last piece, which is why a complete read does not end
  // in S_OK.
  EXPECT_EQ(ReadAll(rest, body), S_FALSE);
  EXPECT_EQ(body, "plain answer body");
  void* raw = nullptr;
  uint64_t length = 0;
  // Query 22 with an empty name gives the header text with its status line, in a buffer that the
  // caller frees.
  ASSERT_GE(rest.GetResponseHeaders(&raw, &length, 22, VEKUnicodeString()), 0);
  ASSERT_NE(raw, nullptr);
  EXPECT_NE(std::string(static_cast<char*>(raw), size_t(length)).find("HTTP/1.1 200"), std::string::npos);
  std::free(raw);
  const auto requests = Peer().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The server reports the body as hex digits, so it is decoded before the comparison.
  EXPECT_EQ(Unhex(requests[0].body), a + b);
  int list = 0, other = 0;
  for (const std::string& h : requests[0].headers) {
    // Adds 1 for each matching line. A total of exactly 1 shows that the two X-List lines arrived
    // as one, in the order given, although X-Other stood between them.
    list += h == "X-List: one, two";
    other += h == "X-Other: 1";
  }
  EXPECT_EQ(list, 1);
  EXPECT_EQ(other, 1);
}

TEST(RestStatus, AnswersAreJudgedWhereTheyShow) {
  struct Case {
    const char* scenario;
    // The result of the request call itself. A 201 still gives S_OK here and shows its failure
    // only when the body is read.
    HRESULT ended;
    HRESULT firstRead;
    const char* key;
  } cases[] = {
      {"plain", S_OK, S_FALSE, ""},
      // Only 200 is success among 200 to 399, judged at the first read.
      {"status201", S_OK, E_FAIL, "ERR_SidlUnsupportedHttpStatus_141075"},
      // 400 and above fail the end with the negated status; no pair is set.
      {"status404", -404, E_FAIL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Rest rest;
    const Rest::Method_t get = Rest::GET;
    EXPECT_EQ(rest.SyncRequestWithoutBody(Url(c.scenario), get), c.ended);
    std::string body;
    // The read has to come before GetError: the 201 is judged there, and its key would not be set
    // yet.
    const HRESULT read = ReadAll(rest, body);
    // For a failure only the sign is compared, so the table's E_FAIL stands for any negative
    // result.
    if (c.firstRead < 0) {
      EXPECT_LT(read, 0);
    } else {
      EXPECT_EQ(read, c.firstRead);
    }
    VEKUnicodeString catalogue, key;
    bool flag = false;
    // GetError succeeds even when the request failed. An empty key, with an empty catalogue, is
    // how it says that there is no message.
    EXPECT_EQ(rest.GetError(catalogue, key, flag), S_OK);
    EXPECT_STREQ(key.ConvertToChar(), c.key);
    if (*c.key == '\0') EXPECT_TRUE(catalogue.IsEmpty());
  }
}

TEST(RestOrder, ChannelRefusalsPassThrough) {
  const uint64_t none = 0, one = 1;
  const char byte = 'x';
  struct Case {
    const char* name;
    Rest::Method_t method;
    uint64_t size;
    // Tells the channel's refusals from those of the call order: the order check would give
    // E_ABORT, the channel gives E_INVALIDARG or E_FAIL. Beginning with GET is accepted, and the
    // write is what fails.
    HRESULT written;
  } cases[] = {
      {"a byte to a POST", Rest::POST, one, S_OK},
      {"nothing to a POST", Rest::POST, none, E_INVALIDARG},
      // A GET carries no body.
      {"a byte to a GET", Rest::GET, one, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rest rest;
    ASSERT_EQ(rest.BeginSyncRequestWithBody(Url("plain"), c.method), S_OK);
    // The result of this write must not change the state. After the refused empty write a POST
    // still takes one byte with S_OK, and a GET repeats E_FAIL rather than turning to E_ABORT.
    EXPECT_EQ(rest.WriteRequestBody(&byte, c.size), c.written);
    // A refusal of the channel leaves the request begun.
    EXPECT_EQ(rest.WriteRequestBody(&byte, one), c.method == Rest::GET ? E_FAIL : S_OK);
  }
}

TEST(RestRequest, ResponseHeaderByName) {
  Rest rest;
  const Rest::Method_t get = Rest::GET;
  ASSERT_EQ(rest.SyncRequestWithoutBody(Url("plain"), get), S_OK);
  // "plain answer body" is 17 characters long, hence the value. The lower-case row shows that
  // names match without regard to case.
  struct Case {
    const char* name;
    bool found;
    const char* value;
  } cases[] = {{"Content-Length", true, "17"}, {"content-length", true, "17"}, {"X-Absent", false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* buffer = nullptr;
    uint64_t size = 0;
    // HTTP_QUERY_CUSTOM looks up the header named in the last argument. An absent header is a
    // failure, not an empty value.
    const HRESULT result = rest.GetResponseHeaders(&buffer, &size, HTTP_QUERY_CUSTOM, VEKUnicodeString(c.name));
    if (c.found) {
      ASSERT_GE(result, 0);
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(std::string(static_cast<char*>(buffer), size_t(size)), c.value);
    } else {
      EXPECT_LT(result, 0);
    }
    std::free(buffer);
  }
}

TEST(RestStatus, JudgementAtItsBounds) {
  struct Case {
    const char* scenario;
    // The status with its sign turned, so 400 gives -400. Being negative, it counts as a failed
    // HRESULT like any other.
    HRESULT ended;
    bool firstReadFails;
  } cases[] = {
      // Below 400 the end succeeds and the first read judges; from 400 the end fails.
      {"status202", S_OK, true},
      {"status399", S_OK, true},
      {"status400", -400, true},
      {"status500", -500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Rest rest;
    const Rest::Method_t get = Rest::GET;
    EXPECT_EQ(rest.SyncRequestWithoutBody(Url(c.scenario), get), c.ended);
    void* piece = nullptr;
    uint64_t size = 0;
    // A single read is enough, since the first one already carries the judgement. It fails on both
    // sides of 400, so the result of the request call is what tells 399 from 400.
    const HRESULT first = rest.ReadResponseBody(&piece, size);
    std::free(piece);
    EXPECT_EQ(first < 0, c.firstReadFails) << std::hex << first;
  }
}
