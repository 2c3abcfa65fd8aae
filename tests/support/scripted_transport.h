// A driver whose network is a table: each request it opens takes the next scripted answer (status
// line, headers and body as the server would send them) and records what went out (request line,
// header table, body bytes as written, pieces). Reads hand the body out in pieces of a chosen size.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <veksys/httpdriver.h>
#include <veksys/httptools.h>
#include <veksys/unicodestring.h>

namespace vek::test {

struct ScriptedAnswer {
  std::string bytes;   // "HTTP/1.1 200 OK\r\n...\r\n\r\n" and the body
  long closeError = 0;  // CloseRequest fails with this (no answer then)
};

struct SentRequest {
  std::string verb, url, host, path;
  unsigned short port = 0;
  std::string headers;  // "Name: value\r\n" per entry of the header table when the request went out
  std::string wire;     // body bytes as written, chunk framing included
  std::vector<size_t> writes;
  bool chunked = false;
  uint64_t announced = 0;
};

class ScriptedTransportDriver : public VEKHttpDriverBase {
 public:
  explicit ScriptedTransportDriver(std::vector<ScriptedAnswer> answers, char kind = 'Z')
      : m_answers(std::move(answers)), m_kind(kind) {}
  ScriptedTransportDriver(std::vector<ScriptedAnswer> answers, char kind, short major, short minor)
      : VEKHttpDriverBase(nullptr, major, minor), m_answers(std::move(answers)), m_kind(kind) {}
  // A driver on the stack outlives the worker threads that still hold it: they are let go and
  // their references awaited, as a facade's destruction does for a counted driver.
  ~ScriptedTransportDriver() override {
    ReleaseFromClient();
    while (m_references.load() > 1) std::this_thread::yield();
  }

  std::vector<SentRequest> sent;
  size_t readPiece = 1 << 20;  // bytes a read hands out at most
  int authenticateCalls = 0;
  bool noPoolManager = false;  // answers are read directly, as when no worker thread can be had
  long authenticateResult = 0;

  long Connect(const char*, unsigned short, int) override { return 0; }
  long Connection(const char*) override { return 0; }
  char GetType() override { return m_kind; }
  long GetThreads() override {
    if (!noPoolManager) return VEKHttpDriverBase::GetThreads();
    m_directRead = 1;
    return E_FAIL;
  }
  long CloseRequest() override {
    if (m_requestClosed) return 0;
    m_requestClosed = true;
    if (m_next >= m_answers.size()) return E_FAIL;
    const ScriptedAnswer& answer = m_answers[m_next++];
    if (answer.closeError != 0) {
      m_requestClosed = false;
      return answer.closeError;
    }
    size_t end = answer.bytes.find("\r\n\r\n");
    end = end == std::string::npos ? answer.bytes.size() : end + 4;
    StoreAnswerHeaders(answer.bytes.data(), end);
    m_body = answer.bytes.substr(end);
    m_bodyAt = 0;
    return 0;
  }
  long BeginSendRequest(int, uint64_t total, int chunked) override {
    SentRequest request;
    request.verb = m_verb;
    request.url = m_url;
    request.host = m_host;
    request.path = m_path;
    request.port = m_port;
    for (const auto& [name, value] : m_headerTable) request.headers += name + ": " + value + "\r\n";
    request.chunked = chunked != 0;
    request.announced = total;
    if (chunked) m_requestState |= 0x1;
    sent.push_back(std::move(request));
    return 0;
  }
  long QXHttpInternetWriteFile(const char* data, uint64_t size, unsigned long& written) override {
    if (sent.empty()) return E_FAIL;
    sent.back().wire.append(data, size);
    sent.back().writes.push_back(size);
    written = static_cast<unsigned long>(size);
    return 0;
  }
  long QXInternetQueryDataAvailableNetwork(unsigned long& available) override {
    const size_t left = m_body.size() - m_bodyAt;
    available = static_cast<unsigned long>(left < readPiece ? left : readPiece);
    return 0;
  }
  long QXInternetReadFileNetwork(uint64_t* length, char** buffer, unsigned long toRead, unsigned long& read) override {
    const size_t left = m_body.size() - m_bodyAt;
    read = static_cast<unsigned long>(left < toRead ? left : toRead);
    std::memcpy(*buffer + *length, m_body.data() + m_bodyAt, read);
    m_bodyAt += read;
    *length += read;
    return 0;
  }
  long QXHttpOpenRequest(const char*, char*, const char**, unsigned long) override { return 0; }
  long QELHttpSetSecurityOptions() override { return 0; }
  long GetAndApplySecurityContext() override { return 0; }
  long AnalysePath(const char* url, char** host, unsigned short* port, char** path, char** extra) override {
    std::string text(url);
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos) return E_INVALIDARG;
    const size_t slash = text.find('/', scheme + 3);
    std::string authority = text.substr(scheme + 3, slash == std::string::npos ? std::string::npos : slash - scheme - 3);
    m_path = slash == std::string::npos ? "/" : text.substr(slash);
    *port = text.compare(0, 5, "https") == 0 ? 443 : 80;
    const size_t colon = authority.find(':');
    if (colon != std::string::npos) {
      *port = static_cast<unsigned short>(std::atoi(authority.c_str() + colon + 1));
      authority.resize(colon);
    }
    m_host = authority;
    *host = strdup(authority.c_str());
    *path = strdup(m_path.c_str());
    *extra = nullptr;
    return 0;
  }
  // Answers a Basic challenge with the driver's credentials.
  long Authenticate(const char* url, int status, char* headers, uint64_t) override {
    ++authenticateCalls;
    if (authenticateResult != 0) return authenticateResult;
    const char* challenge = std::strstr(headers, status == 407 ? "proxy-authenticate: " : "www-authenticate: ");
    if (challenge == nullptr || std::strstr(challenge, "Basic") == nullptr) return 0;
    char* credentials = nullptr;
    const long result = GetCredentials(url, status, "Basic", "", &credentials);
    if (result < 0) return result;
    const std::string line = std::string(status == 407 ? "Proxy-Authorization" : "Authorization") + ": Basic " +
                             credentials + "\r\n";
    std::free(credentials);
    // The request has gone out: the line is for the retry.
    return NewAddHeaders(VEKUnicodeString(line.c_str()), VEKHTTP_ADDREQ_REPLACE);
  }

  // The answer-state object of the current request, for tests of the closed flag.
  VEKHttpRequest* AnswerState() const { return m_answerState; }
  int64_t ContentLengthState() const { return m_contentLengthState; }
  void SetBodyLeft(std::string body) {
    m_body = std::move(body);
    m_bodyAt = 0;
  }

 private:
  std::vector<ScriptedAnswer> m_answers;
  size_t m_next = 0;
  char m_kind;
  std::string m_host, m_path, m_body;
  size_t m_bodyAt = 0;
};

}  // namespace vek::test
