// The worker pools in a process of their own, since their sizes are read once per process:
//   worker_pools_probe threads   the sizes of the download and callback thread pools
//   worker_pools_probe clients   the size of the client pool and the order clients come back in
//   worker_pools_probe memory    resident memory while a 256 MiB body is read piece by piece
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include <veksys/httpclient.h>

#include <veksys/httpworkers.h>
#include <veksys/locks.h>

#include "tests/http/workers/worker_driver.h"

namespace {

long ResidentKiB() {
  long kib = -1;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
    std::fclose(status);
  }
  return kib;
}

int Threads() {
  VEKHttpPoolManager* manager = VEKHttpPoolManager::GetInstance();
  std::printf("download:%d callback:%d\n", manager->DownloadPool()->Available(), manager->CallbackPool()->Available());
  return 0;
}

int Clients() {
  VEKHttpPool** holder = QELSysHTTPCommunicationGetPool();
  if (holder == nullptr || *holder == nullptr || QELSysHTTPCommunicationGetPool() != holder) return 2;
  const int size = (*holder)->Available();
  std::printf("clients:%d\n", size);
  std::vector<VEKHttpFileClient*> taken;
  for (int i = 0; i < size; ++i) taken.push_back(QELSysHTTPCommunicationPoolGetClient(holder));
  // Back in another order: they come out again in the order put.
  std::vector<VEKHttpFileClient*> order(taken.rbegin(), taken.rend());
  if (order.size() > 2) std::swap(order[0], order[1]);
  for (auto* client : order) QELSysHTTPCommunicationPoolPutClient(holder, client);
  bool same = true;
  for (auto* expected : order) same = same && QELSysHTTPCommunicationPoolGetClient(holder) == expected;
  std::printf("order:%d\n", same ? 1 : 0);
  // Every client is out: one more taker waits until a client is put back, and gets that one.
  std::atomic<VEKHttpFileClient*> got{nullptr};
  std::atomic<bool> returned{false};
  std::thread taker([&] {
    got = QELSysHTTPCommunicationPoolGetClient(holder);
    returned = true;
  });
  vek::test::PauseMs(200);
  const bool waited = !returned.load();
  QELSysHTTPCommunicationPoolPutClient(holder, order.back());
  taker.join();
  std::printf("waited:%d got:%d\n", waited ? 1 : 0, got.load() == order.back() ? 1 : 0);
  QELSysHTTPCommunicationPoolPutClient(holder, nullptr);
  return 0;
}

int Memory() {
  constexpr uint64_t kSize = uint64_t{256} << 20;
  vek::test::WorkerDriver driver(
      {vek::test::ScriptedAnswer{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n"}});
  driver.madeBody = kSize;
  uint32_t off = 0;
  driver.SetOptions(VEKHTTP_OPTION_BODY_MODE, &off, 4);
  char* none = nullptr;
  int length = 0, keepAlive = 0;
  if (driver.Get("http://h/big", 0, &none, &length, &keepAlive) != 0) return 2;
  VEKEvent* pause = CreateVEKEvent(0);
  uint64_t read = 0, sum = 0, pieces = 0;
  long start = -1, peak = 0;
  int done = 0;
  while (done == 0) {
    uint64_t piece = 0;
    char* body = nullptr;
    if (driver.DownloadEx(0x1000, &piece, &body, &done) < 0) return 3;
    for (uint64_t i = 0; i < piece; ++i) {
      if (body[i] != vek::test::MadeByte(read + i)) return 4;
      sum += static_cast<unsigned char>(body[i]);
    }
    read += piece;
    std::free(body);
    // A slow reader: the download thread runs ahead until the queue is full.
    if (++pieces % 8 == 0) WaitForSingleEvent(pause, 1);
    const long now = ResidentKiB();
    if (start < 0 && pieces == 64) start = now;
    if (now > peak) peak = now;
  }
  delete pause;
  std::printf("read:%llu start:%ld peak:%ld sum:%llu\n", static_cast<unsigned long long>(read), start, peak,
              static_cast<unsigned long long>(sum));
  return read == kSize ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "threads") return Threads();
  if (mode == "memory") return Memory();
  if (mode == "clients") return Clients();
  return 1;
}
