// ctest-labels: concurrency
// Several RPC servers of both forms at once, each served by clients on their own threads and
// stopped in turn while the others go on writing on the shared "RPC" channel; the select loop
// made from many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <veksys/rpc.h>
#include <veksys/sysloop.h>
#include <veksys/trace.h>

#include "tests/net/rpc_test_support.h"

namespace {

void Echo(QELSysRpcData* request, QELSysRpcData* answer, int* flag, void*) {
  answer->Set(request->GetAction(), request->GetMessageW());
  if (request->GetAction() == 1) *flag = -1;
}

void EchoPlain(QELSysRpcData* request, QELSysRpcData* answer, int* flag) { Echo(request, answer, flag, nullptr); }

TEST(RpcConcurrency, ServersOfOneFormShareTheirChannelSafely) {
  int created = 0;
  ASSERT_EQ(QELSysTraceCreateManager("-E RPC", &created), 0);
  constexpr int kServers = 4;
  constexpr int kRequests = 20;
  std::vector<int> ports;
  std::vector<std::thread> servers;
  for (int i = 0; i < kServers; ++i) {
    const int port = QELSysRpcGetFreePortNumber();
    ports.push_back(port);
    servers.emplace_back([port, i] {
      if (i % 2 == 0)
        QELSysRpcServerListen(port, Echo, nullptr);
      else
        QELSysRpcServerListen(port, EchoPlain);
    });
    // A free port is only free until a server binds it: the next one is asked for once this one
    // is taken, so that two servers never get the same number.
    ASSERT_TRUE(vek::test::WaitListening(port));
  }
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kServers; ++i) {
    clients.emplace_back([&, i] {
      void* client = nullptr;
      QELSysRpcClientNew(&client, ports[i]);
      QELSysRpcData request, answer;
      // Server i stops after i * 5 + 5 requests while the others still run.
      const int count = (i + 1) * kRequests / kServers;
      for (int n = 0; n < count; ++n) {
        request.Set(n + 1 == count ? 1 : 7, "ping");
        if (QELSysRpcClientRequest(client, &request, &answer) == 0 && answer.GetMessageW() != nullptr) ++answered;
      }
      QELSysRpcClientDelete(&client);
    });
  }
  for (std::thread& t : clients) t.join();
  for (std::thread& t : servers) t.join();
  EXPECT_EQ(answered.load(), kRequests * (1 + 2 + 3 + 4) / kServers);
  QELSysTraceDestroyManager();
}

TEST(SysLoopConcurrency, IsMadeOnceFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<VEKSysLoop*> seen(8, nullptr);
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = VEKSysLoop::GetVEKSysLoop(); });
  for (std::thread& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (VEKSysLoop* loop : seen) EXPECT_EQ(loop, seen[0]);
}

}  // namespace
