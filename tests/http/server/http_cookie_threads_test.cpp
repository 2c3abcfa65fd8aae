// ctest-labels: concurrency
// Cookie records shared between threads: readers walk, measure, write and find in a list while
// another thread appends to it and cuts its tail; every record they hold stays valid.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <veksys/httprequest.h>

namespace {

TEST(HttpCookieThreads, ReadersAndAWriterShareOneList) {
  int error = 0;
  VEKSysHTTPCookie* head = VEKSysHTTPCookie::Create("first", "1", "/", &error);
  ASSERT_NE(head, nullptr);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int> walks{0};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      while (!done.load()) {
        const int method = r % 2 == 0 ? VEKSysSHMethodGET : VEKSysSHMethodAnswer;
        const int size = VEKSysHTTPCookie::Size(head, method, 1, 1);
        if (size > 0) {
          // The list may change between the measure and the write: the write then says what it
          // wrote, or refuses when that no longer fits.
          std::string text(static_cast<size_t>(size), '\0');
          const int written = VEKSysHTTPCookie::Write(head, method, text.data(), size, 1, 1);
          EXPECT_TRUE((written > 0 && written <= size) || written == -3) << written;
          if (written > 0) {
            EXPECT_EQ(std::string(text.c_str()).size() + 1, static_cast<size_t>(written));
          }
        }
        VEKSysHTTPCookie* previous = nullptr;
        VEKSysHTTPCookie* found = VEKSysHTTPCookie::Find(head, "n5", &previous);
        if (found != nullptr) {
          char* value = nullptr;
          char* path = nullptr;
          EXPECT_EQ(found->GetValueAndPath(&value, &path), 0);
          std::free(value);
          std::free(path);
          found->Release();
        }
        if (previous != nullptr) previous->Release();
        char** names = nullptr;
        const int count = VEKSysHTTPCookie::GetNames(head, &names, 0);
        for (int i = 0; i < count; ++i) std::free(names[i]);
        std::free(names);
        walks.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 10; ++i) {
      VEKSysHTTPCookie* record = VEKSysHTTPCookie::Create(("n" + std::to_string(i)).c_str(), "v", nullptr, &error);
      ASSERT_NE(record, nullptr);
      ASSERT_EQ(VEKSysHTTPCookie::Append(head, record), 0);
      record->Release();
    }
    head->DropNext();  // the ten records go while readers may hold some of them
  }
  while (walks.load() < 8) std::this_thread::yield();
  done.store(true);
  for (std::thread& t : readers) t.join();
  head->Release();
}

}  // namespace
