// ctest-labels: concurrency
// The M1 store written by one thread while others read: every value read is one that was written,
// never a mix of two, and a status stored with its value.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <veksys/sidlmeasures.h>

TEST(SidlMeasureStore, ReadersNeverSeeTornValues) {
  QELSysHTTPCommunicationInfo* info = QELSysHTTPCommunicationInfo::GetQELSysHTTPCommunicationInfo();
  // Values whose halves agree: a torn read would pair halves of two writes.
  auto value = [](uint64_t i) { return (i << 32) | i; };
  constexpr uint64_t kWrites = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        uint64_t latency = 0, loss = 0, down = 0, up = 0;
        info->GetM1Latency(latency, loss);
        info->GetM1Download(down);
        info->GetM1Upload(up);
        for (uint64_t v : {latency, loss, down, up})
          if ((v >> 32) != (v & 0xFFFFFFFFu)) torn.fetch_add(1);
      }
    });
  }
  std::thread writer([&] {
    for (uint64_t i = 1; i <= kWrites; ++i) {
      info->SetM1Latency(value(i), value(i + 1), S_OK);
      info->SetM1Download(value(i + 2), S_OK);
      info->SetM1Upload(value(i + 3), S_OK);
    }
    done.store(true);
  });
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  uint64_t latency = 0, loss = 0, rate = 0;
  EXPECT_EQ(info->GetM1Latency(latency, loss), S_OK);
  EXPECT_EQ(latency, value(kWrites));
  EXPECT_EQ(loss, value(kWrites + 1));
  EXPECT_EQ(info->SetM1Download(5, E_FAIL), 0);
  EXPECT_EQ(info->GetM1Download(rate), E_FAIL);
  EXPECT_EQ(rate, 5u);
}
