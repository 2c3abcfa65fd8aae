// The small server's connection routine over a scripted stream: any bytes give answers,
// refusals or nothing, and the routine ends when the stream does, never touching the handler's
// socket after it is gone.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <veksys/httpserver.h>

#include "fuzz/http_fuzz_stream.h"
#include "http/server/sh_server.h"

namespace {

long FuzzHandler(VEKSysSHRequest* request, VEKSockets* socket, int* notHandled, int*, VEKSysSHRequestHandlerData*) {
  char command[64];
  int length = 0;
  if (request->GetCommand(command, sizeof command, &length) != S_OK || length % 2 == 1) {
    *notHandled = 1;
    return 0;
  }
  VEKSockets* target = socket;
  int error = 0;
  VEKSysSHRequest::EasyAnswer(VEKSysSHStatus200, command, static_cast<unsigned long long>(length), nullptr,
                              VEKSysSHFlagSend, &target, &error);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vek::http::ServerConnection connection;
  connection.handler = (data[0] & 1) != 0 ? &FuzzHandler : nullptr;
  connection.socket = new vek::fuzz::HttpStream(data + 1, size - 1);
  connection.timeoutMs = 0;
  connection.interface = "127.0.0.1";
  vek::http::ServeConnection(connection);
  vek::fuzz::Check(connection.socket == nullptr);
  return 0;
}
