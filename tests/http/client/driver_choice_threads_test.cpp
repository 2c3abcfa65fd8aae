// ctest-labels: concurrency
// Facades on many threads at once: driver choice, switching and the outside builder share one
// process-wide mutex and the builder table, while each facade keeps to its own driver.
#include <gtest/gtest.h>

#include <veksys/httpclient.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http/drivers/driver_builders.h"
#include "system/frame/group_library.h"
#include "tests/support/scripted_transport.h"

namespace {

std::atomic<int> g_built{0};

template <char Kind>
VEKHttpDriverBase* Build(const char*, short major, short minor) {
  g_built.fetch_add(1);
  return new vek::test::ScriptedTransportDriver({}, Kind, major, minor);
}

TEST(DriverChoiceThreads, SwitchesOnManyThreadsKeepEachFacadeToItsOwnDriver) {
  if (std::getenv("HTTPDriver") != nullptr) GTEST_SKIP() << "HTTPDriver is set in the test environment";
  vek::http::SetDriverBuilderForTest('W', &Build<'W'>);
  vek::http::SetDriverBuilderForTest('Z', &Build<'Z'>);
  vek::frame::SetGroupLibraryName(VEKSYS_TESTLIB_DIR "/http_group_testlib");
  constexpr int kThreads = 8, kRounds = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      VEKHttpClient client;
      VEKHttpClient outside("ext", nullptr, 1, 1);
      if (outside.GetType() != 'X') wrong.fetch_add(1);
      for (int i = 0; i < kRounds; ++i) {
        const bool socket = (i + t) % 2 == 0;
        if (client.Connection(socket ? "ws://h/" : "http://h/") != 0) wrong.fetch_add(1);
        if (client.GetType() != (socket ? 'Z' : 'W')) wrong.fetch_add(1);
        VEKHttpClient copy(client);
        if (copy.GetType() != client.GetType()) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // One first driver each; a thread that starts on its first driver's kind switches once less.
  EXPECT_EQ(g_built.load(), kThreads + kThreads / 2 * kRounds + kThreads / 2 * (kRounds - 1));
  vek::http::SetDriverBuilderForTest('W', nullptr);
  vek::http::SetDriverBuilderForTest('Z', nullptr);
}

}  // namespace
