// Helper process for the diagnostic lines of local RPC and the select loop, set up from this
// process's own environment. "rpc": a server with user pointer answers one request and the break
// request, then a request finds no server. "loop": a descriptor is registered, waited on idle and
// readable, and removed, then an empty wait fails. Reports on standard output begin with "probe:".
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <veksys/rpc.h>
#include <veksys/sysloop.h>

namespace {

int Rpc() {
  const int port = QELSysRpcGetFreePortNumber();
  std::printf("probe:port=%d\n", port);
  std::thread server([port] {
    QELSysRpcServerListen(port, static_cast<QELSysRpcUserCallback>(QELSysRpcDefaultBreakCallback), nullptr);
  });
  void* client = nullptr;
  QELSysRpcClientNew(&client, port);
  QELSysRpcData request, answer;
  request.Set(5, "hello");
  while (QELSysRpcClientRequest(client, &request, &answer) != 0) std::this_thread::yield();  // until it listens
  request.Set(1, "-b-");
  const int broke = QELSysRpcClientRequest(client, &request, &answer);
  server.join();
  const int after = QELSysRpcClientRequest(client, &request, &answer);
  QELSysRpcClientDelete(&client);
  return broke == 0 && after == -1 ? 0 : 5;
}

void Ready(long long, VEKSysLoopData*, VEKSysLoopData*) {}

int Loop() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 2;
  auto* record = static_cast<VEKSysLoopData*>(std::calloc(1, sizeof(VEKSysLoopData)));
  record->ready = Ready;
  std::printf("probe:fd=%d\nprobe:record=%016llX\n", pair[0],
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record)));
  std::fflush(stdout);
  VEKSysLoop* loop = VEKSysLoop::GetVEKSysLoop();
  int stop = 0;
  if (loop->AddSimpleFD(pair[0], record) != 0) return 3;
  const int idle = loop->Wait(stop, 0);
  if (write(pair[1], "x", 1) != 1) return 4;
  stop = 1;
  const int ready = loop->Wait(stop, -1);
  std::free(loop->RemoveSimpleFD(pair[0]));
  const int empty = loop->Wait(stop, -1);
  return idle == 0 && ready == 1 && empty == -1 ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  return std::strcmp(argv[1], "rpc") == 0 ? Rpc() : Loop();
}
