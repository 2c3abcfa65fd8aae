// The message object on its own: parsing heads, writing messages, URI and header operations,
// bodies and cookies as a message keeps them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <veksys/httprequest.h>

#include "tests/http/server/http_server_test_support.h"

namespace {

// Asks for the size first and then writes into a buffer of exactly that many bytes, so these tests
// also show that the message needs no room for a closing zero. In chunked mode, the "full message"
// is the piece due for the current chunk state.
std::string FullMessage(VEKSysHTTPRequest& message) {
  unsigned long long size = 0;
  EXPECT_EQ(message.GetFullMessageSize(&size), S_OK);
  std::string text(size, '\0');
  unsigned long long written = 0;
  EXPECT_EQ(message.GetFullMessage(text.data(), size, &written), S_OK);
  EXPECT_EQ(written, size);
  return text;
}

// The result tells whether the head gives a usable body length, not whether anything was read.
// After E_FAIL the method, URI and fields found so far can still be asked for, and many tests
// below do so.
HRESULT Parse(VEKSysHTTPRequest& message, const std::string& text) {
  return message.SetHeader(text.data(), text.size());
}

// The length reported leaves out the closing zero, so the second call needs one place more, and
// the final resize takes the zero off again. As the tests use them, flags 0 gives the path alone,
// 16 adds the query and 8 gives the full address with host and port.
std::string URI(VEKSysHTTPRequest& message, int flags = 0) {
  int length = 0;
  EXPECT_EQ(message.GetURI(nullptr, 0, &length, flags), S_OK);
  std::string uri(static_cast<size_t>(length) + 1, '\0');
  EXPECT_EQ(message.GetURI(uri.data(), length + 1, &length, flags), S_OK);
  uri.resize(static_cast<size_t>(length));
  return uri;
}

// The buffer starts as zeros, so a refused lookup that writes nothing returns "". Values of 64
// characters or more do not fit.
std::string Query(VEKSysHTTPRequest& message, const char* name, HRESULT expected = S_OK) {
  char value[64] = {};
  int length = -1;
  EXPECT_EQ(message.GetURIQuery(name, value, sizeof value, &length), expected) << name;
  return value;
}

// The result is dropped: a field that is missing or refused shows up as "", because the line
// starts as zeros.
std::string Header(VEKSysHTTPRequest& message, VEKSysSHRqHeader index) {
  char line[2048] = {};
  message.GetRqHeader(index, line, sizeof line);
  return line;
}

// The list ends with a null pointer. The caller owns the names and the list itself, so each name
// is freed before the list. A message without cookies refuses the call, which gives an empty
// vector here.
std::vector<std::string> CookieNames(VEKSysHTTPRequest& message) {
  std::vector<std::string> names;
  char** list = nullptr;
  if (message.GetCookieNamesList(&list) != S_OK) return names;
  for (char** n = list; *n != nullptr; ++n) {
    names.emplace_back(*n);
    std::free(*n);
  }
  std::free(list);
  return names;
}

// Holds copies, so the buffers they came from can be freed at once. Both stay empty when the
// cookie is not found, while a cookie found without a path shows "/".
struct CookieSeen {
  std::string value;
  std::string path;
};

// Finds the first cookie of that name. Both pointers start as null, so freeing them is also right
// when the lookup failed.
CookieSeen Cookie(VEKSysHTTPRequest& message, const char* name) {
  char* value = nullptr;
  char* path = nullptr;
  CookieSeen seen;
  if (message.GetCookie(name, &value, &path) == S_OK) {
    seen.value = value;
    seen.path = path;
  }
  std::free(value);
  std::free(path);
  return seen;
}


TEST(HttpMessageParse, GetRequestWithQueryAndKeepAlive) {
  VEKSysHTTPRequest message;
  // Fails only for want of a length; everything read from the head is still there, as the checks
  // that follow show.
  EXPECT_EQ(Parse(message, "GET /a?b=1 HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\n\r\n"), E_FAIL)
      << "no Content-Length";
  VEKSysSHMethod method = VEKSysSHMethodNone;
  EXPECT_EQ(message.GetMethod(&method), S_OK);
  EXPECT_EQ(method, VEKSysSHMethodGET);
  EXPECT_STREQ(message.GetMethod(), "GET");
  // Without a buffer this is a yes-or-no question: S_OK means keep-alive is on and S_FALSE that it
  // is off.
  EXPECT_EQ(message.GetRqHeader(VEKSysSHRqHeaderConnection, nullptr, 0), S_OK);
  EXPECT_EQ(Query(message, "b"), "1");
  EXPECT_EQ(URI(message), "/a");
  EXPECT_EQ(URI(message, 16), "/a?b=1");
  // The received field lines are kept as they came, from after the request line up to and
  // including the empty line.
  EXPECT_EQ(Header(message, VEKSysSHRqHeaderReceived), "Host: h\r\nConnection: Keep-Alive\r\n\r\n");
}

TEST(HttpMessageParse, KnownFieldsAndMethods) {
  // The method is checked even where the head is refused. An unknown one such as TRACE gives None.
  // Two different lengths are refused and two equal ones accepted. In the last row
  // "Content-Length: 9" is part of another field's value, so it doesn't count as a length.
  struct Case {
    const char* head;
    VEKSysSHMethod method;
    HRESULT result;
  } cases[] = {
      {"POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\n", VEKSysSHMethodPOST, S_OK},
      {"PUT /p HTTP/1.1\r\nContent-length: 0\r\n\r\n", VEKSysSHMethodPUT, S_OK},
      {"DELETE /p HTTP/1.0\r\n\r\n", VEKSysSHMethodDELETE, E_FAIL},
      {"TRACE /p HTTP/1.1\r\n\r\n", VEKSysSHMethodNone, E_FAIL},
      {"GET /p\r\n\r\n", VEKSysSHMethodGET, E_FAIL},  // no " HTTP/1"
      {"OPTIONS * HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", VEKSysSHMethodOPTIONS, E_FAIL},
      {"PATCH /p HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n", VEKSysSHMethodPATCH, S_OK},
      {"LINK /p HTTP/1.1\r\nContent-Length: -5\r\n\r\n", VEKSysSHMethodLINK, E_FAIL},
      {"CONNECT h:443 HTTP/1.1\r\nX-Note: Content-Length: 9\r\n\r\n", VEKSysSHMethodCONNECT, E_FAIL},
  };
  for (const Case& c : cases) {
    VEKSysHTTPRequest message;
    EXPECT_EQ(Parse(message, c.head), c.result) << c.head;
    // Starts at a value that no row expects, so a GetMethod that wrote nothing would be noticed.
    VEKSysSHMethod method = VEKSysSHMethodEnd;
    message.GetMethod(&method);
    EXPECT_EQ(method, c.method) << c.head;
  }
  VEKSysHTTPRequest message;
  // The three blanks before "curl/8" shrink to one, because a known field is kept as its value and
  // its line is written anew.
  ASSERT_EQ(Parse(message, "POST /f HTTP/1.1\r\nUser-Agent:   curl/8\r\nAccept: */*\r\nContent-Type: text/plain\r\n"
                           "Content-Length: 12\r\n\r\n"),
            S_OK);
  EXPECT_EQ(Header(message, VEKSysSHRqHeaderUserAgent), "User-Agent: curl/8");
  EXPECT_EQ(Header(message, VEKSysSHRqHeaderAccept), "Accept: */*");
  EXPECT_EQ(Header(message, VEKSysSHRqHeaderContentType), "Content-Type: text/plain");
  unsigned int length = 0;
  EXPECT_EQ(message.GetContentLength(&length), S_OK);
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(message.GetRqHeader(VEKSysSHRqHeaderConnection, nullptr, 0), S_FALSE) << "keep-alive off when absent";
}

TEST(HttpMessageParse, FieldsCountOnlyAtLineStarts) {
  VEKSysHTTPRequest message;
  EXPECT_EQ(Parse(message, "GET /a HTTP/1.1\r\nX-Info: Connection: Keep-Alive\r\nX-Len: Content-Length: 7\r\n\r\n"),
            E_FAIL);
  EXPECT_EQ(message.GetRqHeader(VEKSysSHRqHeaderConnection, nullptr, 0), S_FALSE);
  // Starts at 1 so that the 0 checked below must have been written by the call.
  unsigned int length = 1;
  message.GetContentLength(&length);
  EXPECT_EQ(length, 0u);
}

TEST(HttpMessageParse, AnswerStatusLines) {
  // A known code keeps the reason text the line brought, even an unusual one. An unknown code such
  // as 299, or a line without a code, leaves the message at 400 with its standard reason, the
  // state a new message has.
  struct Case {
    const char* line;
    HRESULT result;
    VEKSysSHStatus status;
    const char* reason;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", S_OK, VEKSysSHStatus404, "Not Found"},
      {"HTTP/1.1 404 Nothing here\r\nContent-Length: 0\r\n\r\n", S_OK, VEKSysSHStatus404, "Nothing here"},
      {"HTTP/1.0 505 HTTP Version Not Supported\r\nContent-Length: 0\r\n\r\n", S_OK, VEKSysSHStatus505,
       "HTTP Version Not Supported"},
      {"HTTP/1.1 299 Odd\r\nContent-Length: 0\r\n\r\n", E_FAIL, VEKSysSHStatus400, "Bad Request"},
      {"HTTP/1.1\r\n\r\n", E_FAIL, VEKSysSHStatus400, "Bad Request"},
  };
  for (const Case& c : cases) {
    VEKSysHTTPRequest message;
    EXPECT_EQ(Parse(message, c.line), c.result) << c.line;
    VEKSysSHStatus status = VEKSysSHStatusCount;
    EXPECT_EQ(message.GetStatus(&status), S_OK);
    EXPECT_EQ(status, c.status) << c.line;
    char reason[64];
    int length = 0;
    EXPECT_EQ(message.GetStatusString(reason, sizeof reason, &length), S_OK);
    EXPECT_STREQ(reason, c.reason);
    // The length counts the closing zero: "Not Found" gives 10.
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.reason) + 1));
    EXPECT_STREQ(message.GetMethod(), "HTTP");
  }
  VEKSysHTTPRequest message;
  int length = 0;
  // Too small for any reason text. The call fails but still reports the room needed, so a caller
  // can try again with a larger buffer.
  char small[3];
  EXPECT_EQ(message.GetStatusString(small, sizeof small, &length), E_FAIL);
  EXPECT_EQ(length, 12) << "\"Bad Request\" and its zero";
}

TEST(HttpMessageParse, ChunkedHeadReadsTheFirstSizeLine) {
  VEKSysHTTPRequest message;
  // The size line "1a;x=y" announces 0x1a, that is 26 bytes, and the extension after the semicolon
  // is skipped. With its line break the line takes 8 characters, which is the chunk offset checked
  // below: where the data starts, counted from the end of the head.
  const std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n1a;x=y\r\n";
  EXPECT_EQ(Parse(message, text), S_OK);
  EXPECT_EQ(message.IsChunked(), -1);
  unsigned int length = 0;
  message.GetContentLength(&length);
  EXPECT_EQ(length, 0x1au) << "the Content-Length beside chunked is ignored";
  EXPECT_EQ(message.GetChunkOffset(), 8);
  VEKSysSHChunkInfo info = VEKSysSHChunkNone;
  unsigned short sequence = 0;
  message.GetChunkInfo(&info, &sequence);
  EXPECT_EQ(info, VEKSysSHChunkFirst);
  EXPECT_EQ(sequence, 1);

  // A first chunk of size zero is a valid but empty body, told apart from success by S_FALSE.
  VEKSysHTTPRequest empty;
  EXPECT_EQ(Parse(empty, "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n0\r\n\r\n"), S_FALSE);
  // No line break follows "1a", so more digits could still come and the size can't be trusted yet.
  VEKSysHTTPRequest cut;
  EXPECT_EQ(Parse(cut, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a"), E_FAIL);
  // Nine hex digits need more than 32 bits, while the length is handed out as an unsigned int.
  VEKSysHTTPRequest wide;
  EXPECT_EQ(Parse(wide, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n123456789\r\n"), E_FAIL);
}

TEST(HttpMessageParse, CookieFields) {
  VEKSysHTTPRequest request;
  // The result is ignored because a request without a length fails. "$Path" is an attribute, not a
  // cookie, so it isn't listed between a and b.
  Parse(request, "GET / HTTP/1.1\r\nCookie: a=1; $Path=/; b=2\r\n\r\n");
  EXPECT_EQ(CookieNames(request), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Cookie(request, "a").value, "1");
  EXPECT_EQ(Cookie(request, "b").path, "/") << "no path: shown as /";

  VEKSysHTTPRequest answer;
  // Each Set-Cookie line is read by itself, and the name "path" is matched in either case.
  // HttpOnly is passed over.
  Parse(answer,
        "HTTP/1.1 200 OK\r\nSet-Cookie: s=9; path=/x; HttpOnly\r\nSet-Cookie: t=8\r\nSet-Cookie: u=7; Path=/\r\n"
        "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(CookieNames(answer), (std::vector<std::string>{"s", "u"})) << "a line without path stores nothing";
  EXPECT_EQ(Cookie(answer, "s").path, "/x");
}

TEST(HttpMessageWrite, EasyRequestBuildsTheRequest) {
  VEKSysHTTPRequest* request = nullptr;
  ASSERT_EQ(VEKSysHTTPRequest::EasyRequest(VEKSysSHMethodGET, "http://h:8080/p", &request, 0, 0, nullptr, nullptr),
            S_OK);
  // The object made by EasyRequest belongs to the caller, who deletes it.
  std::unique_ptr<VEKSysHTTPRequest> owned(request);
  EXPECT_EQ(FullMessage(*request),
            "GET /p HTTP/1.1\r\nHost: h:8080\r\nConnection: Keep-Alive\r\nUser-Agent: QXHttp/1.0\r\n"
            "Content-Length: 0\r\n\r\n");
  char host[16];
  unsigned short port = 0;
  EXPECT_EQ(request->GetTarget(host, sizeof host, &port), S_OK);
  EXPECT_STREQ(host, "h");
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(URI(*request, 8), "http://h:8080/p");

  // Each row breaks one condition: a method EasyRequest doesn't take, a missing URI, a send flag
  // it refuses. The output pointer must stay null, so nothing is left for the caller to delete.
  struct Refused {
    VEKSysSHMethod method;
    const char* uri;
    int sendFlags;
  } refused[] = {{VEKSysSHMethodOPTIONS, "/p", 0}, {VEKSysSHMethodGET, nullptr, 0}, {VEKSysSHMethodGET, "/p", 0x200}};
  for (const Refused& r : refused) {
    VEKSysHTTPRequest* none = nullptr;
    EXPECT_EQ(VEKSysHTTPRequest::EasyRequest(r.method, r.uri, &none, 0, r.sendFlags, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(none, nullptr);
  }
  EXPECT_EQ(VEKSysHTTPRequest::EasyRequest(VEKSysSHMethodGET, "/p", nullptr, 0, 0, nullptr, nullptr), E_FAIL);
}

TEST(HttpMessageWrite, AnswersAndVersions) {
  VEKSysHTTPRequest* answer = nullptr;
  ASSERT_EQ(VEKSysHTTPRequest::EasyAnswer(VEKSysSHStatus300, "abc", 3, &answer, 0, nullptr, nullptr), S_OK);
  std::unique_ptr<VEKSysHTTPRequest> owned(answer);
  EXPECT_EQ(FullMessage(*answer),
            "HTTP/1.1 300 Multiple Choices\r\nConnection: Keep-Alive\r\nUser-Agent: QXHttp/1.0\r\n"
            "Content-Length: 3\r\n\r\nabc");
  ASSERT_EQ(answer->SetStatusString("Pick one"), S_OK);
  // The 24 characters are the status line with the new reason, its line break and the first letter
  // of the next field: the code 300 stays, only the words change.
  EXPECT_EQ(FullMessage(*answer).substr(0, 24), "HTTP/1.1 300 Pick one\r\nC");

  VEKSysHTTPRequest old;
  old.SetMethod(VEKSysSHMethodGET);
  old.SetURI("http://h/x");
  old.SetHTTPVersion(VEKSysSHPVersion10);
  // Skipping the default Connection line doesn't drop the field: it is written as "Close".
  // Skipping User-Agent does remove its line. In this 1.0 request no Host line appears either,
  // although the URI names a host.
  old.SkipDefaultRqHeader(VEKSysSHRqHeaderConnection);
  old.SkipDefaultRqHeader(VEKSysSHRqHeaderUserAgent);
  EXPECT_EQ(FullMessage(old), "GET /x HTTP/1.0\r\nConnection: Close\r\nContent-Length: 0\r\n\r\n");

  VEKSysHTTPRequest* head = nullptr;
  // With the head flag, a null body and a length of 50 go together: the length is announced for
  // the body a GET would have got, and no body follows.
  ASSERT_EQ(VEKSysHTTPRequest::EasyAnswer(VEKSysSHStatus200, nullptr, 50, &head, VEKSysSHFlagHead, nullptr, nullptr),
            S_OK);
  std::unique_ptr<VEKSysHTTPRequest> ownedHead(head);
  EXPECT_EQ(head->IsAnswerToHeadRequest(), 1);
  const std::string text = FullMessage(*head);
  EXPECT_NE(text.find("Content-Length: 50\r\n\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n") << "no body after the head";
  // A head announces any length, up to the widest number, whole.
  for (const unsigned long long length : {0ull, 9999999999999999999ull, 10000000000000000000ull, ~0ull}) {
    // The lengths go from one digit to 19 and 20 digits, where a buffer or a signed number that is
    // too small would cut or change the text. The last is the largest 64-bit value,
    // 18446744073709551615.
    VEKSysHTTPRequest* wide = nullptr;
    ASSERT_EQ(VEKSysHTTPRequest::EasyAnswer(VEKSysSHStatus200, nullptr, length, &wide, VEKSysSHFlagHead, nullptr,
                                            nullptr),
              S_OK);
    std::unique_ptr<VEKSysHTTPRequest> ownedWide(wide);
    const std::string line = "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    const std::string whole = FullMessage(*wide);
    // Must stop the test on failure, because the subtraction in the next line would wrap round to
    // a huge position.
    ASSERT_GE(whole.size(), line.size()) << length;
    EXPECT_EQ(whole.substr(whole.size() - line.size()), line) << length;
  }

  VEKSysHTTPRequest empty;
  unsigned long long size = 1;
  EXPECT_EQ(empty.GetFullMessageSize(&size), E_FAIL) << "method 0";
  VEKSysHTTPRequest request;
  request.SetMethod(VEKSysSHMethodGET);
  request.SetURI("/");
  ASSERT_EQ(request.GetFullMessageSize(&size), S_OK);
  // One byte short of the size just reported: a message is written whole or refused, not cut.
  std::string small(size - 1, '\0');
  EXPECT_EQ(request.GetFullMessage(small.data(), size - 1, &size), E_FAIL);
  EXPECT_EQ(request.GetFullMessage(nullptr, size, &size), E_FAIL);
}

TEST(HttpMessageWrite, ChunkedFirstNextAndLast) {
  // One message object is taken through a chunked answer. The caller sets the chunk state and the
  // content before each step, and the state decides what is written: the first chunk brings the
  // head along, the next ones only a size line and data, the last one the closing zero chunk as
  // well.
  VEKSysHTTPRequest message;
  message.SetMethod(VEKSysSHMethodAnswer);
  message.SetStatus(VEKSysSHStatus200);
  message.SkipDefaultRqHeader(VEKSysSHRqHeaderUserAgent);
  message.SetChunkInfo(VEKSysSHChunkFirst, 1);
  message.SetContent(const_cast<char*>("hello"), 5, 1);
  EXPECT_EQ(FullMessage(message),
            "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
  // "5" and its line break are three characters, so the data starts at 3.
  EXPECT_EQ(message.GetChunkOffset(), 3);
  message.SetChunkInfo(VEKSysSHChunkNext, 2);
  message.SetContent(const_cast<char*>("0123456789ab"), 12, 1);
  // Twelve bytes are announced as "c", in hex.
  EXPECT_EQ(FullMessage(message), "c\r\n0123456789ab\r\n") << "the size follows the new chunk";
  message.SetChunkInfo(VEKSysSHChunkLast, 3);
  message.SetContent(const_cast<char*>("world"), 5, 1);
  EXPECT_EQ(FullMessage(message), "5\r\nworld\r\n0\r\n\r\n");
  // A last chunk without data writes the zero chunk once, not an empty data chunk and then the
  // closing one.
  message.SetContent(nullptr, 0, 1);
  EXPECT_EQ(FullMessage(message), "0\r\n\r\n");
}

TEST(HttpMessageURI, SetURIBoundsAndSplitting) {
  // 2,048 characters is the limit for a URI. The tests swap the first letter for "/", which keeps
  // the lengths at 2,048 and 2,049.
  const std::string at(2048, 'a');
  const std::string past(2049, 'a');
  VEKSysHTTPRequest message;
  EXPECT_EQ(message.SetURI(("/" + at.substr(1)).c_str()), S_OK);
  EXPECT_EQ(message.SetURI(("/" + past.substr(1)).c_str()), E_FAIL);
  EXPECT_EQ(URI(message).size(), 2048u) << "a refused URI keeps the one before";

  // Line breaks are refused because they would end the request line early; a tab passes. The ports
  // fail for being above 65535, for holding a letter and for having too many digits. Leading
  // blanks are dropped, not refused.
  struct Case {
    const char* uri;
    HRESULT result;
  } cases[] = {
      {"/a\r\nX: 1", E_FAIL}, {"/a\nb", E_FAIL},         {"/a\tb", S_OK},   {"http://h:99999/", E_FAIL},
      {"http://h:8x/", E_FAIL}, {"http://h:123456/", E_FAIL}, {"  /lead", S_OK}, {nullptr, E_FAIL},
  };
  for (const Case& c : cases) {
    VEKSysHTTPRequest m;
    EXPECT_EQ(m.SetURI(c.uri), c.result) << (c.uri ? c.uri : "null");
  }
  VEKSysHTTPRequest lead;
  lead.SetURI("  /lead");
  EXPECT_EQ(URI(lead), "/lead");

  VEKSysHTTPRequest answer;
  // An answer has no request line to carry a URI, so setting one fails and stores nothing.
  answer.SetMethod(VEKSysSHMethodAnswer);
  EXPECT_EQ(answer.SetURI("/a"), E_FAIL);
  EXPECT_EQ(URI(answer), "");

  VEKSysHTTPRequest bare;
  // Without a slash after the host the path stays empty, and without a port the target gets 80.
  EXPECT_EQ(bare.SetURI("http://host.example"), S_OK);
  EXPECT_EQ(URI(bare), "");
  char host[8];
  unsigned short port = 0;
  EXPECT_EQ(bare.GetTarget(host, sizeof host, &port), S_OK);
  // Seven characters and the zero fill the buffer of eight. The cut is not reported: GetTarget
  // still returns S_OK.
  EXPECT_STREQ(host, "host.ex") << "cut to the buffer";
  EXPECT_EQ(port, 80);
  VEKSysHTTPRequest none;
  EXPECT_EQ(none.GetTarget(host, sizeof host, &port), E_FAIL);

  vek::test::HttpSettings settings;
  // In proxy mode the address is not split: the request carries scheme, host and port along with
  // path and query.
  settings.Set("QELSysProxyMode", "1");
  VEKSysHTTPRequest proxied;
  EXPECT_EQ(proxied.SetURI("http://h:81/p?q=1"), S_OK);
  EXPECT_EQ(URI(proxied, 16), "http://h:81/p?q=1");
}

TEST(HttpMessageURI, AppendingKeepsTheBound) {
  VEKSysHTTPRequest message;
  EXPECT_EQ(message.SetURIQuery("a", "1"), E_FAIL) << "needs a URI";
  ASSERT_EQ(message.SetURI("/p"), S_OK);
  // SetURIQuery brings its own "?", while AddToURI appends its text just as given, so the "&" has
  // to be part of it.
  EXPECT_EQ(message.SetURIQuery("a", "1"), S_OK);
  EXPECT_EQ(message.AddToURI("&b=2"), S_OK);
  EXPECT_EQ(URI(message, 16), "/p?a=1&b=2");
  EXPECT_EQ(message.SetURIQuery("c", "x\r\nSet-Cookie: y"), E_FAIL);
  const std::string before = URI(message, 16);
  // "?c=" and the value: exactly at 2,048 characters, then one past.
  const std::string fits(2048 - before.size() - 3, 'v');
  // The copy takes the value that fits exactly, which leaves message at its short URI for the test
  // one character past the limit. With "/p?a=1&b=2" being 10 characters, the value has 2048 - 10 -
  // 3 = 2035.
  VEKSysHTTPRequest copy(message);
  EXPECT_EQ(copy.SetURIQuery("c", fits.c_str()), S_OK);
  EXPECT_EQ(URI(copy, 16).size(), 2048u);
  EXPECT_EQ(message.SetURIQuery("c", (fits + "v").c_str()), E_FAIL);
  EXPECT_EQ(URI(message, 16), before) << "the URI stays as it was";
  EXPECT_EQ(message.AddToURI(nullptr), E_FAIL);
}

TEST(HttpMessageURI, QueryValuesByWholeName) {
  VEKSysHTTPRequest message;
  // Built to catch careless searching: "id" also ends "userid", "d" is only the end of a name, and
  // "p" stands in the path. A value ends at "&", but also at "+" and at a further "?", so x gives
  // "a" and y gives "1".
  message.SetURI("/p?userid=5&id=7&flag&x=a+b&y=1?z");
  EXPECT_EQ(Query(message, "id"), "7");
  EXPECT_EQ(Query(message, "userid"), "5");
  EXPECT_EQ(Query(message, "x"), "a");
  EXPECT_EQ(Query(message, "y"), "1");
  EXPECT_EQ(Query(message, "flag"), "") << "a name without '=' gives nothing";
  Query(message, "d", E_FAIL);
  Query(message, "p", E_FAIL);
  char small[2];
  int length = 0;
  EXPECT_EQ(message.GetURIQuery("userid", small, sizeof small, &length), S_OK) << "one character and the zero";
  message.SetURI("/p?long=123");
  // The value is cut to what fits and the call fails, but length still tells the whole length, 3,
  // for a second try.
  EXPECT_EQ(message.GetURIQuery("long", small, sizeof small, &length), E_FAIL);
  EXPECT_STREQ(small, "1");
  EXPECT_EQ(length, 3);
  EXPECT_EQ(message.GetURIQuery("long", nullptr, 0, &length), S_OK) << "the length alone";
  EXPECT_EQ(message.GetURIQuery(nullptr, small, sizeof small, &length), E_FAIL);
}

TEST(HttpMessageHeaders, KnownLinesAndExtraLines) {
  VEKSysHTTPRequest message;
  message.SetMethod(VEKSysSHMethodPOST);
  message.SetURI("/");
  // A value may not hold a line break, since it would start a field of its own.
  EXPECT_EQ(message.SetRqHeader(VEKSysSHRqHeaderContentType, "text/x\r\nX-Evil: 1"), E_FAIL);
  EXPECT_EQ(message.SetRqHeader(VEKSysSHRqHeaderContentType, "application/json"), S_OK);
  EXPECT_EQ(message.SetRqHeader(VEKSysSHRqHeaderUserAgent, "probe/1"), S_OK);
  EXPECT_EQ(message.SetRqHeader(VEKSysSHRqHeaderConnection, "x"), E_FAIL);
  EXPECT_EQ(message.SetRqHeader(VEKSysSHRqHeaderAccept, nullptr), E_FAIL);
  EXPECT_EQ(message.AddRqHeader(nullptr), E_INVALIDARG);
  EXPECT_EQ(message.AddRqHeader(""), S_FALSE);
  // Extra lines are written into the head as given. An empty line among them would end the head
  // and turn the rest into a second request, and a lone line feed could be read as a line end too.
  // Several fields joined by full line breaks are allowed.
  EXPECT_EQ(message.AddRqHeader("X-A: 1\r\n\r\nGET /smuggled HTTP/1.1"), E_FAIL);
  EXPECT_EQ(message.AddRqHeader("X-A: 1\nX-B: 2"), E_FAIL);
  EXPECT_EQ(message.AddRqHeader("X-A: 1\r\nX-B: 2"), S_OK);
  const std::string text = FullMessage(message);
  // Checks the order as well: known fields come first, then the added lines, then Content-Length.
  EXPECT_NE(text.find("User-Agent: probe/1\r\nContent-Type: application/json\r\nX-A: 1\r\nX-B: 2\r\nContent-Length"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("QXHttp"), std::string::npos) << "an own User-Agent replaces the default";

  unsigned int size = 0;
  EXPECT_EQ(message.GetRqHeaderSize(VEKSysSHRqHeaderConnection, &size), S_OK);
  // "Connection: " has 12 characters and "Keep-Alive" 10. The size leaves out the closing zero, so
  // reading the line takes 23.
  EXPECT_EQ(size, 22u);
  EXPECT_EQ(message.GetRqHeaderSize(VEKSysSHRqHeaderAccept, &size), S_OK);
  EXPECT_EQ(size, 0u);
  char line[23];
  EXPECT_EQ(message.GetRqHeader(VEKSysSHRqHeaderConnection, line, 23), S_OK);
  EXPECT_STREQ(line, "Connection: Keep-Alive");
  EXPECT_EQ(message.GetRqHeader(VEKSysSHRqHeaderConnection, line, 22), E_FAIL) << "no room for the zero";
  EXPECT_EQ(message.GetRqHeader(VEKSysSHRqHeaderAccept, line, sizeof line), S_FALSE);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(message.GetRqHeader(VEKSysSHRqHeaderContentLength, line, sizeof line), E_FAIL);
  // The value may already begin with the field's name, and the name is then not written twice: the
  // line has 22 characters and just fits in the buffer of 23.
  message.SetRqHeader(VEKSysSHRqHeaderUserAgent, "User-Agent: QXHttp/1.0");
  EXPECT_EQ(message.GetRqHeader(VEKSysSHRqHeaderUserAgent, line, sizeof line), S_OK);
  // Keep-alive is off after this call although it returns E_FAIL, as the next check shows.
  EXPECT_EQ(message.SetRqHeader(VEKSysSHRqHeaderClose, ""), E_FAIL);
  EXPECT_EQ(message.GetRqHeader(VEKSysSHRqHeaderConnection, nullptr, 0), S_FALSE);
  EXPECT_EQ(message.SetStatusString("a\r\nb"), E_FAIL);
  EXPECT_EQ(message.SetMethod(VEKSysSHMethodEnd), E_FAIL);
  VEKSysSHMethod method = VEKSysSHMethodGET;
  message.GetMethod(&method);
  // A refused method is not ignored: the POST set earlier is gone and the message has no method.
  EXPECT_EQ(method, VEKSysSHMethodNone);
  EXPECT_EQ(message.GetMethod(static_cast<VEKSysSHMethod*>(nullptr)), E_FAIL);
}

TEST(HttpMessageBody, ContentModesAndHandingOut) {
  VEKSysHTTPRequest message;
  // Taken with malloc because mode 0 gives the buffer to the message, and whoever holds it last
  // releases it with free.
  char* owned = static_cast<char*>(std::malloc(4));
  std::memcpy(owned, "abcd", 4);
  ASSERT_EQ(message.SetContent(owned, 4, 0), S_OK);
  void* data = nullptr;
  unsigned long long length = 0;
  int handed = 0;
  ASSERT_EQ(message.TransmitContent(&data, &length, &handed, 1), S_OK);
  EXPECT_EQ(data, owned) << "flags 1 shows the body and keeps it";
  EXPECT_EQ(handed, 0);
  ASSERT_EQ(message.TransmitContent(&data, &length, &handed, 0), S_OK);
  EXPECT_EQ(data, owned);
  EXPECT_EQ(length, 4u);
  // -1 says that ownership went to the caller with the pointer. The message has let go of the
  // body, so its length is 0 afterwards.
  EXPECT_EQ(handed, -1) << "the caller frees it";
  std::free(data);
  unsigned int left = 9;
  message.GetContentLength(&left);
  EXPECT_EQ(left, 0u);

  char borrowed[] = "xyz";
  // Mode 2 only borrows the caller's buffer. Flags 2 insists on receiving ownership and is
  // refused, which leaves the body in place. Flags 0 then returns the same pointer with handed at
  // 0, and freeing it would be wrong.
  ASSERT_EQ(message.SetContent(borrowed, 3, 2), S_OK);
  EXPECT_EQ(message.TransmitContent(&data, &length, &handed, 2), E_FAIL) << "not owned";
  EXPECT_EQ(message.TransmitContent(nullptr, &length, &handed, 0), E_FAIL);
  ASSERT_EQ(message.TransmitContent(&data, &length, &handed, 0), S_OK);
  EXPECT_EQ(data, borrowed);
  EXPECT_EQ(handed, 0);

  // A length announced before the body describes it in pieces.
  VEKSysHTTPRequest pieces;
  // The order matters: the length set before the content makes each call hand out two bytes of the
  // six, "ab" and then "cd". Each piece is a buffer of its own that the caller frees.
  pieces.SetRqHeader(VEKSysSHRqHeaderContentLength, "2");
  pieces.SetContent(const_cast<char*>("abcdef"), 6, 1);
  ASSERT_EQ(pieces.TransmitContent(&data, &length, &handed, 0), S_OK);
  EXPECT_EQ(std::string(static_cast<char*>(data), length), "ab");
  EXPECT_EQ(handed, -1);
  std::free(data);
  ASSERT_EQ(pieces.TransmitContent(&data, &length, &handed, 0), S_OK);
  EXPECT_EQ(std::string(static_cast<char*>(data), length), "cd");
  std::free(data);
}

TEST(HttpMessageCopy, CopiesAreDeepAndMovesEmptyTheSource) {
  VEKSysHTTPRequest source;
  source.SetMethod(VEKSysSHMethodPOST);
  source.SetURI("http://h:1/u?x=1");
  source.SetRqHeader(VEKSysSHRqHeaderAccept, "a/b");
  source.AddRqHeader("X-Y: z");
  source.SetContent(const_cast<char*>("body"), 4, 1);
  source.SetClientCookie("c", "1");
  const std::string text = FullMessage(source);

  // The second argument chooses between copying (1) and moving (2).
  VEKSysHTTPRequest copy(source, 1);
  EXPECT_EQ(FullMessage(copy), text);
  VEKSysHTTPRequest assigned;
  assigned = copy;
  // Assigning a message to itself must not free its texts before reading them.
  assigned = assigned;
  EXPECT_EQ(FullMessage(assigned), text);
  // Cookies and a header are changed in copy only after assigned was made from it. Any buffer the
  // two shared would now alter assigned.
  copy.ResetAllCookies();
  copy.SetRqHeader(VEKSysSHRqHeaderAccept, "c/d");
  EXPECT_EQ(FullMessage(assigned), text) << "the copy shares nothing";

  // Moving takes the URI and the header lines out of source, which stays usable and reads as
  // empty.
  VEKSysHTTPRequest moved(source, 2);
  EXPECT_EQ(FullMessage(moved), text);
  EXPECT_EQ(URI(source, 16), "");
  EXPECT_EQ(Header(source, VEKSysSHRqHeaderAccept), "");
  EXPECT_EQ(CookieNames(source), (std::vector<std::string>{"c"})) << "cookies are copied, not moved";
  VEKSysSHRequest server(moved, 1);
  EXPECT_EQ(FullMessage(server), text);
}

TEST(HttpMessageCookies, SettingFindingResettingStoring) {
  VEKSysHTTPRequest message;
  // A blank or semicolon in a value would end it early when the cookie is read back, and a line
  // break in name or path would start a new field.
  EXPECT_EQ(message.SetServerCookie("a", "has blank", "/"), E_FAIL);
  EXPECT_EQ(message.SetServerCookie("a", "x;y", "/"), E_FAIL);
  EXPECT_EQ(message.SetServerCookie("a\r\nX", "1", "/"), E_FAIL);
  EXPECT_EQ(message.SetServerCookie("a", "1", "/p\r\n"), E_FAIL);
  EXPECT_EQ(message.GetCookieNamesList(nullptr), E_FAIL);
  // Starts as a non-null pointer that must not be followed. The call fails because the four
  // refused cookies have left nothing behind.
  char** names = reinterpret_cast<char**>(1);
  EXPECT_EQ(message.GetCookieNamesList(&names), E_FAIL);
  EXPECT_EQ(message.SetServerCookie("a", "1", "/app/"), S_OK);
  EXPECT_EQ(message.SetClientCookie("b", "2"), S_OK);
  EXPECT_EQ(message.SetServerCookie("a", "3", "/"), S_OK) << "appends, replacing nothing";
  EXPECT_EQ(CookieNames(message), (std::vector<std::string>{"a", "b", "a"}));
  // With two cookies called "a", the lookup gives the one set first.
  EXPECT_EQ(Cookie(message, "a").value, "1");

  std::vector<std::string> stored;
  // The lambda captures nothing; the vector to fill travels as the context pointer instead.
  auto collect = [](void* context, const char* text, int) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
  };
  EXPECT_EQ(message.StoreCookies(&stored, collect), S_OK);
  // Only the cookies set as server cookies are stored, so "b" is absent. The slash at the end of
  // "/app/" is dropped, while the root path keeps its only one.
  EXPECT_EQ(stored, (std::vector<std::string>{"a=1 ; path=/app", "a=3 ; path=/"}));
  EXPECT_EQ(message.StoreCookies(nullptr, nullptr), E_FAIL);

  EXPECT_EQ(message.ResetCookie("b"), S_OK);
  // Removes the first match alone, so the second "a" with the value 3 is what a lookup finds next.
  EXPECT_EQ(message.ResetCookie("a"), S_OK);
  EXPECT_EQ(CookieNames(message), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Cookie(message, "a").value, "3");
  EXPECT_EQ(message.ResetCookie("zz"), E_FAIL);

  VEKSysHTTPRequest parsed;
  EXPECT_EQ(parsed.SetCookiesFromString("a=1; $Path=/; b=2", 0), S_OK);
  EXPECT_EQ(CookieNames(parsed), (std::vector<std::string>{"a", "b"}));
  VEKSysHTTPRequest withPath;
  // With flags 1 each pair needs a path behind it to be stored, and with flags 0 attributes are
  // skipped.
  withPath.SetCookiesFromString("s=1; path=/x; t=2; PATH=/y; u=3", 1);
  EXPECT_EQ(CookieNames(withPath), (std::vector<std::string>{"s", "t"})) << "a pair without path ends the scan";
  EXPECT_EQ(Cookie(withPath, "t").path, "/y");
}

TEST(HttpMessageDefaults, VersionAndNewMessage) {
  EXPECT_EQ(VEKSysHTTPRequest::GetDefaultHTTPVersion(), VEKSysSHPVersion11);
  // The default is shared by the whole process and read when a message is constructed. It is put
  // back at once so that later tests get 1.1, while old keeps the 1.0 it was made with.
  VEKSysHTTPRequest::SetDefaultHTTPVersion(VEKSysSHPVersion10);
  VEKSysHTTPRequest old;
  VEKSysHTTPRequest::SetDefaultHTTPVersion(VEKSysSHPVersion11);
  EXPECT_EQ(old.GetHTTPVersion(), VEKSysSHPVersion10);
  VEKSysHTTPRequest fresh;
  EXPECT_EQ(fresh.GetSpecialFlags(), 0x30000000);
  // Starts at another status, so the 400 below has to come from the message.
  VEKSysSHStatus status = VEKSysSHStatus200;
  fresh.GetStatus(&status);
  EXPECT_EQ(status, VEKSysSHStatus400);
  EXPECT_EQ(VEKSysHTTPRequest::GetStatusCode(VEKSysSHStatus504), 504);
  EXPECT_EQ(VEKSysHTTPRequest::GetStatusCode(VEKSysSHStatus101), 101);
  EXPECT_STREQ(fresh.GetProtocolId(), "U9 SubHTTP Protocol");
  EXPECT_EQ(fresh.SetStatus(VEKSysSHStatusCount), E_FAIL);
  fresh.SetMethod(VEKSysSHMethodPOST, VEKSysSHFlagOneShotPost);
  // The flag is added to the message's special flags, so only its bit is tested.
  EXPECT_EQ(fresh.GetSpecialFlags() & 0x800, 0x800);
}

}  // namespace
