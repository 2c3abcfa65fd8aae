// Child program for the trace tests: receives a request carrying credentials over loopback, dumps
// messages and fails to send twice, so that the test can read what reached the standard error
// stream. Prints the trace switch's value on standard output.
#include <cstdio>
#include <memory>
#include <string>

#include <veksys/httprequest.h>

// Plays both ends of one loopback connection, then builds an answer by hand and makes two requests
// to a port it has just given up. Planted credentials pass through each of these steps, so any of
// them could show up in the traces. A setup step that fails returns its own code from 2 to 7, and
// 0 means that the whole sequence ran.
int main() {
  VEKSocketConnector connector(0, 10, VEKSocketFamilyIPv4);
  if (connector.Declare("127.0.0.1") != VEKSockOK) return 2;
  VEKSockets client;
  if (client.Connect(static_cast<unsigned short>(connector.GetPort()), "127.0.0.1") != VEKSockOK) return 3;
  VEKSockets* accepted = nullptr;
  if (connector.Accept(&accepted) != VEKSockOK) return 4;
  std::unique_ptr<VEKSockets> server(accepted);
  VEKSysSHProtocol* protocol = new VEKSysSHProtocol;
  server->SetExternalProtocol(protocol);
  protocol->Release(1);

  const std::string request =
      "GET /p?password=hunter2 HTTP/1.1\r\nCookie: sid=SECRETCOOKIE\r\nAuthorization: Basic U0VDUkVU\r\n"
      "Content-Length: 0\r\n\r\n";
  if (client.BasicSend(request.data(), static_cast<unsigned int>(request.size())) != VEKSockOK) return 5;
  if (server->Wait(10000) != VEKSockOK) return 6;
  VEKISysSockProtocolRq* received = nullptr;
  VEKSysSPResult result = VEKSysSPResultFailed;
  server->ReceiveWithProtocol(&received, &result);
  std::unique_ptr<VEKSysHTTPRequest> message(static_cast<VEKSysHTTPRequest*>(received));
  // The protocol result is not looked at; a missing message alone ends the run.
  if (message == nullptr) return 7;
  message->DebugDump("request");

  VEKSysHTTPRequest answer;
  answer.SetMethod(VEKSysSHMethodAnswer);
  answer.SetStatus(VEKSysSHStatus200);
  answer.SetServerCookie("sid", "SETSECRET", "/");
  answer.AddRqHeader("Proxy-Authorization: Basic UFJPWFlTRUNSRVQ=");
  answer.DebugDump("answer");

  int port = 0;
  {
    // Port 0 lets the system pick a free port. The connector closes at the end of the block, so
    // the sends below should find no listener there.
    VEKSocketConnector gone(0, 10, VEKSocketFamilyIPv4);
    gone.Declare("127.0.0.1");
    port = gone.GetPort();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x?token=TOPSECRET";
  VEKSysHTTPRequest* none = nullptr;
  int error = 0;
  VEKSysHTTPRequest::EasyRequest(VEKSysSHMethodGET, url.c_str(), &none, VEKSysSHFlagSend, 0, nullptr, &error);
  // The same call through the derived class, so that both versions of EasyRequest report a
  // failure.
  VEKSysSHRequest::EasyRequest(VEKSysSHMethodGET, url.c_str(), &none, VEKSysSHFlagSend, 0, nullptr, &error);
  std::printf("%d\n", VEKSysHTTPIsTraceActive());
  return 0;
}
