// The WebSocket drivers through the synchronous client, in a process of its own (the driver
// setting and the loader's aliases are read once per process):
//   ws_client_probe send VERB URL SIZE...   OpenRequest(VERB, URL) and one SendRequest of a
//                                           patterned binary body (a NUL every 7th byte) of each
//                                           SIZE: "<kind> <open result>", then one result a line
//   ws_client_probe post URL SIZE...        one client Post of such a body of each SIZE (a new
//                                           request each): "<kind> <result> <body length>" a line
//   ws_client_probe withdrawn URL            "wininet" withdrawn first: the 'Z' driver's
//                                           operations and the client's OpenRequest of URL,
//                                           "<name> <result>" a line
// Results in hexadecimal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/httpclient.h>

#include "http/drivers/wws_driver.h"
#include "platform/system/loader.h"

namespace {

class ProbeClient : public VEKHttpClient {
 public:
  char Kind() const { return m_driver != nullptr ? m_driver->GetType() : '-'; }
};

std::string Body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = i % 7 == 0 ? '\0' : static_cast<char>('a' + i % 26);
  return body;
}

void Print(const char* name, long result) { std::printf("%s %lX\n", name, static_cast<unsigned long>(result) & 0xFFFFFFFFul); }

int Send(int argc, char** argv) {
  if (argc < 4) return 2;
  ProbeClient client;
  const int opened = client.OpenRequest(argv[2], argv[3], 0, nullptr);
  std::printf("%c %X\n", client.Kind(), static_cast<unsigned>(opened));
  if (client.Kind() == 'z') client.AddRequestHeaders("WS_BINARY", 0);
  for (int i = 4; i < argc; ++i) {
    const std::string body = Body(std::strtoul(argv[i], nullptr, 10));
    std::printf("%X\n", static_cast<unsigned>(client.SendRequest(body.data(), body.size())));
  }
  client.CloseRequest();
  return 0;
}

int Post(int argc, char** argv) {
  if (argc < 3) return 2;
  ProbeClient client;
  for (int i = 3; i < argc; ++i) {
    const std::string body = Body(std::strtoul(argv[i], nullptr, 10));
    char* answer = nullptr;
    int length = -1;
    const int result =
        client.Post(argv[2], 0, body.data(), body.size(), VEKHTTP_FORMAT_OCTETSTREAM, nullptr, &answer, &length);
    std::printf("%c %X %d\n", client.Kind(), static_cast<unsigned>(result), length);
    std::free(answer);
  }
  return 0;
}

int Withdrawn(const char* url) {
  if (!vek::platform::WithdrawOwnAliasForTest("wininet")) return 3;
  {
    VEKHttpWWSDriver driver("veksys-ws-probe", 1, 1);
    std::printf("type %c\n", driver.GetType());
    char path[] = "/x";
    unsigned long written = 0;
    Print("QXHttpOpenRequest", driver.QXHttpOpenRequest("GET", path, nullptr, 0));
    Print("AddRequestHeaders", driver.AddRequestHeaders("X: y\r\n", 0));
    Print("QXHttpSendRequestEx", driver.QXHttpSendRequestEx(nullptr));
    Print("QXHttpInternetWriteFile", driver.QXHttpInternetWriteFile("a", 1, written));
    Print("SendRawData", driver.SendRawData("a", 1));
    Print("CloseRequest", driver.CloseRequest());
    Print("FinalizeRequest", driver.FinalizeRequest());
    Print("InitData", driver.InitData());
    Print("ReleaseData", driver.ReleaseData());
  }
  ProbeClient client;
  const int opened = client.OpenRequest("POST", url, 0, nullptr);
  std::printf("client %c\n", client.Kind());
  Print("OpenRequest", opened);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "send") == 0) return Send(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "post") == 0) return Post(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "withdrawn") == 0) return Withdrawn(argv[2]);
  return 2;
}
