// Helper process for the RPC peer check: optionally drops to another user, then sends one
// request to the RPC server on the given port and prints "probe:rc=<result>".
// Arguments: port [uid] (a uid drops group and user to it before the request).
#include <cstdio>
#include <cstdlib>

#include <grp.h>
#include <unistd.h>

#include <veksys/rpc.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int port = std::atoi(argv[1]);
  if (argc > 2) {
    const auto uid = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) return 3;
  }
  void* client = nullptr;
  QELSysRpcClientNew(&client, port);
  if (client == nullptr) return 4;
  QELSysRpcData request, answer;
  request.Set(7, "from the probe");
  const int rc = QELSysRpcClientRequest(client, &request, &answer);
  std::printf("probe:rc=%d\n", rc);
  QELSysRpcClientDelete(&client);
  return 0;
}
