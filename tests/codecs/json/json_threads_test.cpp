// JSON trees built on one thread and changed and destroyed on others, and values that outlive
// their document: the element pool hands blocks between threads' caches and the heap.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <veksys/jsonreader.h>

namespace {

std::string Records(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    text += (i ? "," : "");
    text += "{\"id\":" + std::to_string(i) + ",\"name\":\"user " + std::to_string(i) +
            "\",\"tags\":[\"a\",\"b\"],\"pos\":{\"x\":" + std::to_string(i % 7) + "}}";
  }
  return text + "]";
}

std::string Write(QELSysJSONValue& value) {
  VEKUnicodeString out;
  EXPECT_EQ(value.SaveAsJSON(out, true, VEKUnicodeString("")), S_OK);
  return out.ConvertToChar();
}

TEST(JSONThreads, TreesMoveBetweenThreadsAndOutliveTheirDocument) {
  constexpr int kTrees = 8;
  const std::string text = Records(300);
  std::vector<QELSysJSONValue> trees(kTrees);
  std::string expected;
  {
    QELSysJSON document;
    for (auto& tree : trees) ASSERT_EQ(document.Load(tree, text.c_str()), S_OK);
    expected = Write(trees[0]);
  }  // the document goes; the trees stay

  std::vector<std::thread> threads;
  std::vector<std::string> written(kTrees);
  for (int t = 0; t < kTrees; ++t) {
    threads.emplace_back([&, t] {
      QELSysJSONValue mine(std::move(trees[t]));
      written[t] = Write(mine);
      // Grow and shrink the tree here, so this thread's cache takes blocks another thread made.
      QELSysJSONArray& items = mine.ToArray();
      for (int i = 0; i < 50; ++i) items.Push(QELSysJSONValue(items.Begin()[i]));
      items.Clear();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& w : written) EXPECT_EQ(w, expected);
}

TEST(JSONThreads, ParsersOnManyThreadsAgree) {
  const std::string text = Records(200);
  std::string expected;
  {
    QELSysJSON document;
    QELSysJSONValue value;
    ASSERT_EQ(document.Load(value, text.c_str()), S_OK);
    expected = Write(value);
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      QELSysJSON document;
      for (int round = 0; round < 20; ++round) {
        QELSysJSONValue value;
        if (document.Load(value, text.c_str()) != S_OK || Write(value) != expected) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

// Short texts that recur on a thread are shared from that thread's text cache. Values holding them
// outlive the thread and its cache, and threads that end without building a value hold no cache.
TEST(JSONThreads, SharedTextsOutliveTheThreadThatSharedThem) {
  constexpr int kThreads = 6;
  const auto text = [](int t, int i) { return "t" + std::to_string(t) + "-" + std::to_string(i % 40); };
  std::vector<std::vector<QELSysJSONValue>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      if (t % 3 == 2) return;  // never touches a text
      for (int i = 0; i < 400; ++i) {
        QELSysJSONValue v;
        v.Set(text(t, i).c_str());
        kept[t].push_back(std::move(v));
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(kept[t].size(), t % 3 == 2 ? 0u : 400u) << t;
    for (int i = 0; i < int(kept[t].size()); ++i)
      ASSERT_EQ(std::string(kept[t][i].ToString().ConvertToChar()), text(t, i)) << t << " " << i;
  }
  // Dropped on another thread than the one that shared them.
  std::thread dropper([&] { kept.clear(); });
  dropper.join();
}

// Built trees larger than a thread's cache keeps, built and destroyed on threads that end: the
// blocks that leave the caches (beyond their bound, and at each thread's end) are taken again by
// later builds on other threads, and every tree still holds what it was built with.
TEST(JSONThreads, BlocksLeavingTheCachesAreTakenAgainByLaterTrees) {
  const auto build = [](int records, int seed) {
    QELSysJSONValue root;
    QELSysJSONArray& items = root.ToArray();
    for (int i = 0; i < records; ++i) {
      QELSysJSONValue* record = items.Push(QELSysJSONValue());
      record->Set(QELSysJSONObject());
      QELSysJSONObject& o = record->ToObject();
      o.Add(QELSysJSONPair("id", i + seed));
      o.Add(QELSysJSONPair("name", ("user \"" + std::to_string(i + seed) + "\"").c_str(), true));
      QELSysJSONValue tags;
      for (int t = 0; t < 1 + i % 5; ++t) tags.ToArray().Push(QELSysJSONValue())->Set(std::to_string(t * seed).c_str());
      o.Add(QELSysJSONPair("tags", std::move(tags)));
    }
    return root;
  };
  const auto check = [](QELSysJSONValue& root, int records, int seed) {
    QELSysJSONArray& items = root.ToArray();
    if (items.Count() != records) return false;
    for (int i = 0; i < records; ++i) {
      QELSysJSONObject& o = items.Begin()[i].ToObject();
      if (o["id"].ToInteger() != i + seed || o["tags"].ToArray().Count() != 1 + i % 5) return false;
      if (std::string(o["name"].ToString(true).ConvertToChar()) != "user \"" + std::to_string(i + seed) + "\"") return false;
    }
    return true;
  };
  constexpr int kRecords = 40000;  // several times what one thread's cache keeps
  for (int round = 0; round < 3; ++round) {
    QELSysJSONValue kept;
    std::thread builder([&] { kept = build(kRecords, round); });
    builder.join();  // the builder's cache is given up as it ends
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int again = 0; again < 2; ++again) {
          QELSysJSONValue mine = build(kRecords / 4, t + again);
          good[size_t(t)] += check(mine, kRecords / 4, t + again) ? 1 : 0;
        }
      });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(check(kept, kRecords, round)) << round;
    for (int g : good) EXPECT_EQ(g, 2) << round;
    kept = QELSysJSONValue();  // destroyed here, on another thread than its builder
  }
}

}  // namespace
