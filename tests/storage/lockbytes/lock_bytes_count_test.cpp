// ctest-labels: concurrency
// The reference count of a lock bytes taken and dropped on several threads at once: no reference
// is lost, and the last Release destroys the object exactly once.
#include <veksys/lockbytes.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/fs/path_text.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

TEST(LockBytesCount, ReferencesFromManyThreadsBalance) {
  vektest::FsTempDir dir;
  const std::u16string name = vek::platform::PathUtf8ToUtf16(dir.Windows("count"));
  HRESULT hr = E_FAIL;
  auto* lb = new VEKFileLockBytes(name.c_str(), STGM_READWRITE, VEKSTG_CREATE, &hr, nullptr);
  ASSERT_EQ(hr, S_OK);
  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([lb] {
      for (int i = 0; i < kRounds; ++i) {
        void* again = nullptr;
        if (lb->QueryInterface(IID_VEKILockBytes, &again) == S_OK) static_cast<VEKILockBytes*>(again)->Release();
        lb->AddRef();
        lb->Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(lb->AddRef(), 2u);
  EXPECT_EQ(lb->Release(), 1u);
  EXPECT_EQ(lb->Release(), 0u);
}

}  // namespace
