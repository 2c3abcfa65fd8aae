// The socket driver in a process of its own, for what it reads once per process (the proxy
// settings, the computer name, the hub's port) and for its trace lines. Each mode prints
// "name=value" lines for the test to check:
//   socket_driver_probe proxy       a recording proxy from http_proxy, a 407 challenge, no_proxy
//   socket_driver_probe unauthorized  a server challenge asked again and again
//   socket_driver_probe localhost   the computer's own name connected as localhost
//   socket_driver_probe trace       credentials in the traced request (QELSysTrace=-E HTTP)
//   socket_driver_probe via PORT    a GET through the proxy of http_proxy to the peer on PORT,
//                                   and a CONNECT tunnel through it (VEKProbeProxyPort)
//   socket_driver_probe hub own|foreign   a proxy on the hub's port: this user's, or nobody's
//   socket_driver_probe client      requests through VEKHttpClient (run with HTTPDriver=X)
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <veksys/httpclient.h>
#include <veksys/httpqxdriver.h>
#include <veksys/httpsock.h>
#include <veksys/wintypes.h>

#include "platform/system/computer_name.h"
#include "platform/system/environ.h"
#include "tests/support/other_user.h"
#include "tests/support/scripted_peer.h"

using vek::test::ScriptedPeer;

namespace {

constexpr int kKeepAlive = 0x400000;

// Runs one GET and copies the answer into body. The returned length is not used, so the copy ends
// at the first zero byte; a null answer becomes an empty string, and the buffer the driver handed
// out is released here with std::free.
long Get(VEKHttpQXDriver& driver, const std::string& url, std::string* body) {
  char* data = nullptr;
  int length = 0, keepAlive = 0;
  const long result = driver.Get(url.c_str(), kKeepAlive, &data, &length, &keepAlive);
  body->assign(data != nullptr ? data : "");
  std::free(data);
  return result;
}

// With no line end in the text, find gives npos and the whole text comes back.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Three GETs through the proxy make four recorded requests, since the driver repeats the one that
// drew the 407: request 0 gets "via proxy", 1 the 407, 2 "authorized" and 3 "later". The last GET
// names localhost and goes straight to target. Nothing has to listen on port 9, as the proxy
// answers in its place.
int Proxy() {
  ScriptedPeer proxy, target;
  proxy.Answer(ScriptedPeer::Ok("via proxy"));
  proxy.Answer("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
               "Content-Length: 0\r\n\r\n");
  proxy.Answer(ScriptedPeer::Ok("authorized"));
  proxy.Answer(ScriptedPeer::Ok("later"));
  target.Answer(ScriptedPeer::Ok("direct"));
  vek::platform::SetEnvironmentValue("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str());
  vek::platform::SetEnvironmentValue("no_proxy", "localhost");
  VEKHttpQXDriver driver(nullptr, 1, 1);
  std::string body;
  long result = Get(driver, "http://u:p@127.0.0.1:9/a?b", &body);
  std::printf("first=%ld %s\n", result, body.c_str());
  // Indexing the recorded requests needs at least one of them to be there. The exit codes tell the
  // waits apart: 2 for this one, 3 for the one further down.
  if (!proxy.WaitForRequests(1)) return 2;
  std::string request = proxy.Requests()[0].bytes;
  std::printf("line=%s\n", FirstLine(request).c_str());
  std::printf("userinfo=%d\n", Has(request, "u:p@") ? 1 : 0);
  std::printf("host=%d\n", Has(request, "\r\nHost: 127.0.0.1:9\r\n") ? 1 : 0);
  std::printf("proxy-connection=%d connection=%d\n", Has(request, "\r\nProxy-Connection: Keep-Alive\r\n") ? 1 : 0,
              Has(request, "\r\nConnection: Keep-Alive\r\n") ? 1 : 0);
  // dTpw is the Base64 form of u:p, the user information of the URL, which belongs in this header
  // and not in the request line.
  std::printf("authorization=%d\n", Has(request, "\r\nAuthorization: Basic dTpw\r\n") ? 1 : 0);
  result = Get(driver, "http://127.0.0.1:9/c", &body);
  std::printf("challenged=%ld %s\n", result, body.c_str());
  result = Get(driver, "http://127.0.0.1:9/d", &body);
  std::printf("later=%ld %s\n", result, body.c_str());
  if (!proxy.WaitForRequests(4)) return 3;
  const auto requests = proxy.Requests();
  // Request 0 was examined above. The flags for 1, 2 and 3 show when proxy credentials start:
  // absent on the try that is challenged, present on its repeat, and still present on the next GET
  // without a new challenge.
  for (size_t i = 1; i < 4; ++i)
    std::printf("proxy-authorization%zu=%d\n", i, Has(requests[i].bytes, "\r\nProxy-authorization: Basic ") ? 1 : 0);
  result = Get(driver, "http://localhost:" + std::to_string(target.Port()) + "/e", &body);
  std::printf("bypass=%ld %s\n", result, body.c_str());
  if (target.WaitForRequests(1)) std::printf("direct-line=%s\n", FirstLine(target.Requests()[0].bytes).c_str());
  // Counted after the localhost GET, so a bypass that failed would show as a fifth request.
  std::printf("proxy-requests=%zu\n", proxy.Requests().size());
  return 0;
}

// A server challenge is answered with credentials that the requests do not carry: the driver
// asks again until the redirect bound ends it.
int Unauthorized() {
  ScriptedPeer target;
  // Twelve answers are one more than the eleven requests the test expects, so it is the driver's
  // own bound that ends the exchange and not a script that has run out.
  for (int i = 0; i < 12; ++i)
    target.Answer("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n");
  VEKHttpQXDriver driver(nullptr, 1, 1);
  std::string body;
  const long result = Get(driver, "http://127.0.0.1:" + std::to_string(target.Port()) + "/secret", &body);
  std::printf("result=%ld requests=%zu\n", result, target.Requests().size());
  std::printf("authorization=%d\n", Has(target.Requests().back().bytes, "Authorization:") ? 1 : 0);
  return 0;
}

// The name is set in mixed case and asked for in lower case, so the driver has to compare without
// regard to case. The Host line must still carry the name from the URL, even though the connection
// goes to localhost.
int Localhost() {
  vek::platform::SetHostNameForTest("QxProbeBox");
  ScriptedPeer target;
  target.Answer(ScriptedPeer::Ok("local"));
  VEKHttpQXDriver driver(nullptr, 1, 1);
  std::string body;
  const long result = Get(driver, "http://qxprobebox:" + std::to_string(target.Port()) + "/n", &body);
  std::printf("result=%ld %s\n", result, body.c_str());
  if (target.WaitForRequests(1))
    std::printf("host=%d\n", Has(target.Requests()[0].bytes, "\r\nHost: qxprobebox:" + std::to_string(target.Port())));
  return 0;
}

// Puts one secret in each direction, the user information in the request and a cookie in the
// answer. Standard output carries just the result; the test looks for the masked forms in the
// trace on standard error.
int Trace() {
  ScriptedPeer target;
  target.Answer(ScriptedPeer::Ok("traced", "Set-Cookie: sid=cookie-secret\r\n"));
  VEKHttpQXDriver driver(nullptr, 1, 1);
  std::string body;
  const long result =
      Get(driver, "http://u:p@127.0.0.1:" + std::to_string(target.Port()) + "/t", &body);
  std::printf("result=%ld %s\n", result, body.c_str());
  return 0;
}

// Speaks to the peer on port twice: first with a driver GET that follows http_proxy from the
// environment, then with a bare VEKHttpSock that connects to the proxy and asks it for a tunnel.
// The exit codes 2, 3 and 4 name the step of the tunnel that failed.
int Via(int port) {
  VEKHttpQXDriver driver(nullptr, 1, 1);
  std::string body;
  const long result = Get(driver, "http://127.0.0.1:" + std::to_string(port) + "/via", &body);
  std::printf("get=%ld %s\n", result, body.c_str());
  std::string proxyPort;
  vek::platform::GetEnvironmentValue("VEKProbeProxyPort", &proxyPort);
  VEKHttpSock tunnel(1);
  if (tunnel.Connect("127.0.0.1", static_cast<uint16_t>(port), "127.0.0.1",
                     static_cast<uint16_t>(std::atoi(proxyPort.c_str())), 0) != 0)
    return 2;
  const int opened = tunnel.ConnectHTTP("127.0.0.1", static_cast<uint16_t>(port), "127.0.0.1",
                                        static_cast<uint16_t>(std::atoi(proxyPort.c_str())), 0);
  // Success is any positive value and prints as 1; zero or a negative result is printed as it is,
  // to show in the test's output.
  std::printf("tunnel=%d\n", opened > 0 ? 1 : opened);
  const std::string get = "GET /tunnelled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (tunnel.Send(get.data(), get.size()) != static_cast<int>(get.size())) return 3;
  char* header = nullptr;
  size_t length = 0;
  if (tunnel.GetResponseHeader(&header, &length) <= 0) return 4;
  std::free(header);
  char answer[64] = {};
  char* at = answer;
  // Fourteen is the length of "GET /tunnelled", with which the peer's body is expected to begin.
  // The 64 bytes of answer start out as zeros, so the text stays terminated after these 14.
  size_t size = 14;
  tunnel.GetBody(0, &size, &at);
  std::printf("tunnelled=%s\n", answer);
  return 0;
}

// A listener of the user "nobody" on a loopback port: its port, and the bytes its first
// connection sent before it ended, as "port\n" then the count, through out.
pid_t ForeignListener(int* port) {
  // The pipe carries the port to the parent, which cannot know it beforehand. What the connection
  // sent is reported by the child's exit status instead: 0 for no bytes, 1 for some, 3 to 5 for a
  // failed setup.
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    ::alarm(30);
    // The user has to change before the socket is made, so that the listener belongs to nobody and
    // not to root.
    if (!vek::test::BecomeNobody()) _exit(3);
    uint16_t bound = 0;
    vek::test::Descriptor listener = vek::test::BoundLoopbackSocket(&bound);
    if (listener.Get() < 0) _exit(4);
    const std::string text = std::to_string(bound) + "\n";
    if (::write(pipeEnds[1], text.data(), text.size()) < 0) _exit(5);
    const int accepted = ::accept(listener.Get(), nullptr, nullptr);
    char buffer[4096];
    size_t total = 0;
    ssize_t n;
    while (accepted >= 0 && (n = ::recv(accepted, buffer, sizeof buffer, 0)) > 0) total += static_cast<size_t>(n);
    _exit(total == 0 ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  char text[16] = {};
  // The parent has closed its own write end, so a child that exits before writing gives an end of
  // file here, and -1 is returned instead of waiting forever.
  if (::read(pipeEnds[0], text, sizeof text - 1) <= 0) return -1;
  ::close(pipeEnds[0]);
  *port = std::atoi(text);
  return child;
}

// Either this process or a child running as nobody listens on the port, and the same GET is made
// in both cases. Changing user needs root; without it the foreign case prints a skip line and
// exits with 0, which the test turns into a skip.
int Hub(const char* whose) {
  const bool own = std::strcmp(whose, "own") == 0;
  int port = 0;
  pid_t child = -1;
  std::unique_ptr<ScriptedPeer> hub;
  if (own) {
    hub = std::make_unique<ScriptedPeer>();
    hub->Answer(ScriptedPeer::Ok("from the hub"));
    port = hub->Port();
  } else {
    if (::geteuid() != 0) {
      std::printf("skip=not root\n");
      return 0;
    }
    child = ForeignListener(&port);
    if (child < 0) return 2;
  }
  const std::string portText = std::to_string(port);
  // Hub port and proxy port are the same number, so the proxied request is headed for the very
  // port the driver must check. The URL's host need not resolve, since the proxy is given the
  // whole URL.
  vek::platform::SetEnvironmentValue("QELCommunicationHub", portText.c_str());
  vek::platform::SetEnvironmentValue("http_proxy", ("http://127.0.0.1:" + portText).c_str());
  std::string body;
  long result = 0;
  {
    // The block destroys the driver before the wait below. The child's recv loop ends when its
    // connection does, so a driver still holding it open would keep waitpid waiting until the
    // child's alarm.
    VEKHttpQXDriver driver(nullptr, 1, 1);
    result = Get(driver, "http://service.example/x", &body);
  }
  // Cutting the result to 32 bits prints a negative code as eight hex digits even where long has
  // 64 bits; -1 gives ffffffff.
  std::printf("result=%lx %s\n", static_cast<unsigned long>(static_cast<uint32_t>(result)), body.c_str());
  if (own && hub->WaitForRequests(1)) std::printf("line=%s\n", FirstLine(hub->Requests()[0].bytes).c_str());
  if (child > 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by its alarm has not exited normally, so it counts as 0 here and fails the
    // test.
    std::printf("foreign-got-nothing=%d\n", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0);
  }
  return 0;
}

// The second answer asks to close, so the first two requests share a connection and the third
// needs a new one: the test expects connections 1,1,2. The driver behind the facade is picked by
// the HTTPDriver setting the test passes in.
int Client() {
  ScriptedPeer target;
  target.Answer(ScriptedPeer::Ok("first"));
  target.Answer(ScriptedPeer::Ok("second", "Connection: close\r\n"));
  target.Answer(ScriptedPeer::Ok("third"));
  target.Answer(ScriptedPeer::Ok("posted"));
  target.Answer(ScriptedPeer::Ok("authorized"));
  VEKHttpClient client(nullptr, 1, 1);
  const std::string base = "http://127.0.0.1:" + std::to_string(target.Port());
  auto get = [&](const std::string& url) {
    char* data = nullptr;
    int length = 0, keepAlive = 0;
    const int result = client.Get(url.c_str(), kKeepAlive, &data, &length, &keepAlive);
    std::printf("get=%d %s\n", result, data != nullptr ? data : "");
    std::free(data);
  };
  get(base + "/p?q=1");
  std::printf("type=%c\n", static_cast<char>(client.GetType()));
  get(base + "/two");
  get(base + "/three");
  char* data = nullptr;
  int length = 0, keepAlive = 0;
  // Post takes keepAlive before data and length, while Get takes it after them.
  const int posted = client.Post((base + "/post").c_str(), kKeepAlive, "0123456789", 10, VEKHTTP_FORMAT_FORM,
                                 &keepAlive, &data, &length);
  std::printf("post=%d %s\n", posted, data != nullptr ? data : "");
  std::free(data);
  get("http://u:p@127.0.0.1:" + std::to_string(target.Port()) + "/auth");
  if (!target.WaitForRequests(5)) return 2;
  const auto requests = target.Requests();
  const std::string& first = requests[0].bytes;
  // The value is cut before the Accept line but still holds several lines, so the test reads it
  // from "head=" onwards and not as a single line.
  std::printf("head=%s\n", first.substr(0, first.find("\r\nAccept")).c_str());
  std::printf("connections=%d,%d,%d\n", requests[0].connection, requests[1].connection, requests[2].connection);
  std::printf("content-length=%d\n", Has(requests[3].bytes, "\r\nContent-Length: 10\r\n") ? 1 : 0);
  std::printf("authorization=%d\n", Has(requests[4].bytes, "\r\nAuthorization: Basic dTpw\r\n") ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 64 stands for a missing or unknown mode, and also for via or hub without their
  // argument; no mode returns it itself.
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  if (mode == "proxy") return Proxy();
  if (mode == "localhost") return Localhost();
  if (mode == "unauthorized") return Unauthorized();
  if (mode == "trace") return Trace();
  if (mode == "via" && argc > 2) return Via(std::atoi(argv[2]));
  if (mode == "hub" && argc > 2) return Hub(argv[2]);
  if (mode == "client") return Client();
  return 64;
}
