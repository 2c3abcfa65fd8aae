// Messages a connected queue writes to a peer queue, read by the socket waiter and handled by the
// peer's Wait on another thread, side by side with the same bytes over plain send and a blocking
// reader that rebuilds each message (the waiter's work without the waiter).
#include <veksys/sockets.h>
#include <veksys/thrmessage.h>
#include <veksys/thrmessagequeue.h>

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "bench/messaging_bench_counting.h"

namespace {

// Rebuilt on the reading side through this library's own factory.
class PeerMessage : public VEKThrMessage {
 public:
  const char* IsA() const override { return VEKSysThrMsgTTI::ClassName(); }
};

using vek::bench::CountingQueue;
using vek::bench::WaitFor;

void BM_PeerQueueThroughWaiter(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  CountingQueue receiver;
  if (receiver.AcceptExternConnections(0) != 0) return state.SkipWithError("no listener");
  VEKThrMessage stop;
  receiver.stop = &stop;
  std::thread handler([&] { receiver.Wait(1, -1, VEKMsgQStopOnAnswer); });
  long target = 0;
  {
    VEKThrMessageQueue sender;
    if (sender.Connect("127.0.0.1", static_cast<unsigned short>(receiver.GetPort())) != 0) {
      receiver.PutMsg(VEKThrMessage_var(&stop));
      handler.join();
      return state.SkipWithError("no connection");
    }
    PeerMessage message;
    for (auto _ : state) {
      for (int i = 0; i < batch; ++i) sender.PutMsg(VEKThrMessage_var(&message));
      target += batch;
      WaitFor(receiver.handled, target);
    }
  }
  // The close message: the waiter is done with the connection before the queue goes.
  WaitFor(receiver.handled, target + 1);
  receiver.PutMsg(VEKThrMessage_var(&stop));
  handler.join();
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PeerQueueThroughWaiter)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

// The same messages written by one thread and read by another with the blocking reader, one
// message at a time, over a plain loopback connection.
void BM_PeerBlockingReader(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  VEKSocketConnector connector{0, 10, 2};
  VEKSockets client;
  if (connector.Declare("127.0.0.1") != 0 || client.Connect(connector.GetPort(), "127.0.0.1") != 0)
    return state.SkipWithError("no loopback connection");
  VEKSockets* accepted = nullptr;
  if (connector.Accept(&accepted) != 0) return state.SkipWithError("no accept");
  std::unique_ptr<VEKSockets> server(accepted);
  std::atomic<long> handled{0};
  std::thread reader([&] {
    while (VEKThrMessage* read = VEKThrMessageReadFromSocket(server.get())) {
      read->Release();
      handled.fetch_add(1, std::memory_order_release);
    }
  });
  PeerMessage message;
  long target = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) VEKThrMessageWriteToSocket(&message, &client, 0);
    target += batch;
    WaitFor(handled, target);
  }
  shutdown(client.GetHandler(), SHUT_WR);
  reader.join();
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PeerBlockingReader)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

}  // namespace
