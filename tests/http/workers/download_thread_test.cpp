// The download thread's records (blocks, totals, end, errors, stop), its hand-over back to its
// pool, and the driver reading answers through it.
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <veksys/filefunctions.h>
#include <veksys/httpdriver.h>
#include <veksys/httpworkers.h>
#include <veksys/locks.h>

#include "http/client/user_agent.h"
#include "tests/http/workers/worker_driver.h"
#include "tests/support/probe.h"

using vek::test::MadeByte;
using vek::test::Ok;
using vek::test::TakeRecords;
using vek::test::TakenRecord;
using vek::test::WorkerDriver;
using Answers = std::vector<vek::test::ScriptedAnswer>;

namespace {

// One download thread in a pool of its own, given a driver and a fresh queue.
struct OneThread {
  // With a single thread, Available() is a yes-or-no answer: 0 while the thread is out, 1 once it
  // is back. Being a member, the pool is destroyed after the destructor's body has released the
  // queue.
  std::unique_ptr<VEKHttpPool> pool{new VEKHttpPool(new VEKHttpDownloadThreadFactory, 1)};
  VEKThreadHttpDownload* thread = nullptr;
  QELSysTSDataQueue* queue = nullptr;

  // Go is left to the tests. The driver passed in is declared before its OneThread, so it is
  // destroyed after the pool whose thread may still be using it.
  explicit OneThread(WorkerDriver& driver) {
    thread = static_cast<VEKThreadHttpDownload*>(pool->Get());
    thread->SetDriver(&driver);
    queue = thread->CreateInputQueue();
  }
  ~OneThread() {
    if (queue != nullptr) static_cast<VEKHttpBodyQueue*>(queue)->Release();
  }
  // Waits (up to 10 s) until the thread is back in its pool.
  bool Returned() {
    // 1000 rounds of 10 ms. The count is read again after the loop, so running out of rounds gives
    // false.
    for (int i = 0; i < 1000 && pool->Available() == 0; ++i) vek::test::PauseMs(10);
    return pool->Available() == 1;
  }
};

TEST(DownloadRecords, BlocksTotalsAndTheEndRecord) {
  struct Case {
    size_t size;
    std::vector<uint32_t> lengths;  // data records, then the end record when the last block held data
    std::vector<uint64_t> totals;
  };
  // 70000 bytes are two blocks of 32768 and a rest of 70000 - 65536 = 4464. Each total counts the
  // bytes up to and including its own record, so the end record repeats the last one.
  const Case cases[] = {
      {70000, {32768, 32768, 4464, 0}, {32768, 65536, 70000, 70000}},
      {32768, {32768, 0}, {32768, 32768}},  // a full block, then an empty one that ends it
      {32767, {32767, 0}, {32767, 32767}},
      {1, {1, 0}, {1, 1}},
      {0, {0}, {0}},  // an empty body: one data record of length 0 without data
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string body(c.size, '\0');
    // The pattern changes from block to block: byte 0 is 0, but byte 32768 is 7 (32768 * 31 ends
    // in a zero byte, 32768 / 4099 is 7). Swapped or repeated blocks would therefore break the
    // comparison with body.
    for (size_t i = 0; i < c.size; ++i) body[i] = MadeByte(i);
    WorkerDriver driver(Answers{});
    driver.SetBodyLeft(body);
    OneThread one(driver);
    ASSERT_NE(one.queue, nullptr);
    ASSERT_EQ(one.thread->Go(true), 0);
    std::vector<TakenRecord> records;
    // The full block and the empty block are two data records; take until the end record.
    while (records.size() < c.lengths.size()) {
      std::vector<TakenRecord> more = TakeRecords(one.queue);
      if (more.empty()) break;
      records.insert(records.end(), more.begin(), more.end());
    }
    ASSERT_EQ(records.size(), c.lengths.size());
    std::string joined;
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].status, 0);
      EXPECT_EQ(records[i].length, c.lengths[i]) << i;
      EXPECT_EQ(records[i].total, c.totals[i]) << i;
      EXPECT_EQ(records[i].hasData, c.lengths[i] != 0) << i;
      joined += records[i].data;
    }
    EXPECT_EQ(joined, body);
    EXPECT_TRUE(one.Returned());
    EXPECT_EQ(one.thread->CurrentDriver(), nullptr);
  }
}

TEST(DownloadRecords, AFailureAfterPartOfABlockSendsTheDataThenTheError) {
  // The body of 70000 is longer than each of these, so the failure comes before the end: 0 gives
  // the error alone, 1000 a short block, 32768 one full block, 33768 a full block and 1000 more
  // bytes.
  for (uint64_t failAfter : {uint64_t{0}, uint64_t{1000}, uint64_t{32768}, uint64_t{33768}}) {
    SCOPED_TRACE(failAfter);
    WorkerDriver driver(Answers{});
    driver.SetBodyLeft(std::string(70000, 'x'));
    driver.failAfter = failAfter;
    OneThread one(driver);
    ASSERT_EQ(one.thread->Go(true), 0);
    std::vector<TakenRecord> records;
    while (records.empty() || records.back().status == 0) {
      std::vector<TakenRecord> more = TakeRecords(one.queue);
      ASSERT_FALSE(more.empty());
      records.insert(records.end(), more.begin(), more.end());
    }
    std::vector<uint32_t> lengths;
    for (const TakenRecord& r : records)
      if (r.status == 0) lengths.push_back(r.length);
    const uint64_t inBlock = failAfter % 32768;
    // The parentheses matter: this is a count and a value, so 33768 / 32768 gives one element of
    // 32768 and 0 gives none. The rest, here 1000, is added below.
    std::vector<uint32_t> expected(failAfter / 32768, 32768);
    if (inBlock != 0) expected.push_back(static_cast<uint32_t>(inBlock));
    EXPECT_EQ(lengths, expected);
    EXPECT_EQ(records.back().status, driver.failure);
    EXPECT_EQ(records.back().total, failAfter);
    EXPECT_TRUE(one.Returned());
  }
}

TEST(DownloadRecords, GoWithFalseSendsOneStopRecordAndReadsNothing) {
  WorkerDriver driver(Answers{});
  driver.SetBodyLeft("never read");
  OneThread one(driver);
  ASSERT_EQ(one.thread->Go(false), 0);
  // TakeRecords ends at the first record with a status other than 0, here 210. A second record
  // would still be in the queue, which is what the length check at the end of the test looks for.
  const std::vector<TakenRecord> records = TakeRecords(one.queue);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, 210);
  EXPECT_FALSE(records[0].hasData);
  EXPECT_TRUE(one.Returned());
  EXPECT_EQ(driver.reads.load(), 0);
  EXPECT_EQ(one.queue->GetCurrentLength(), 0);
}

TEST(DownloadRecords, AStopWhileTheQueueIsFullEndsTheTransfer) {
  WorkerDriver driver(Answers{});
  driver.madeBody = uint64_t{1} << 40;  // never ends by itself
  OneThread one(driver);
  ASSERT_EQ(one.thread->Go(true), 0);
  const int room = VEKHttpDownloadQueueSize();
  for (int i = 0; i < 1000 && one.queue->GetCurrentLength() < room; ++i) vek::test::PauseMs(10);
  ASSERT_EQ(one.queue->GetCurrentLength(), room) << "the queue is bounded and fills";
  // The stop has to work without a record being taken: nobody makes room here, so a thread that
  // waited only for room would never come back.
  ASSERT_EQ(one.thread->StopFor(&driver), 0);
  EXPECT_TRUE(one.Returned());
  // No record was added past the bound; the blocks left are freed with the queue.
  EXPECT_EQ(one.queue->GetCurrentLength(), room);
}

TEST(DownloadRecords, AStopForAnotherDriverChangesNothing) {
  WorkerDriver driver(Answers{}), other(Answers{});
  driver.madeBody = 100000;
  OneThread one(driver);
  // Both calls come before Go and name a driver the thread does not serve. They answer 0 like a
  // real stop, yet the transfer below must still deliver its 100000 bytes.
  EXPECT_EQ(one.thread->StopFor(&other), 0);
  EXPECT_EQ(one.thread->StopFor(nullptr), 0);
  ASSERT_EQ(one.thread->Go(true), 0);
  uint64_t total = 0;
  std::vector<TakenRecord> records;
  while (records.empty() || records.back().length != 0 || records.back().hasData) {
    std::vector<TakenRecord> more = TakeRecords(one.queue);
    ASSERT_FALSE(more.empty());
    records.insert(records.end(), more.begin(), more.end());
  }
  for (const TakenRecord& r : records) total += r.length;
  EXPECT_EQ(total, 100000u);
  EXPECT_TRUE(one.Returned());
}

// Linux lists each thread of the process as an entry in /proc/self/task; the names starting with a
// dot are the directory's own. The calling thread counts too, so callers compare two counts. Gives
// 0 when the directory can't be opened.
int LiveThreads() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

// The queue of the request before serves the next one only when no one else holds it, and never
// with a record of the request before in it.
TEST(DownloadQueues, TheQueueBeforeServesAgainEmptyAndOnlyWhenNobodyElseHoldsIt) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "held elsewhere too" : "held by the caller only");
    WorkerDriver driver(Answers{});
    driver.SetBodyLeft(std::string(70000, 'a'));  // three blocks and the end, left unread
    OneThread one(driver);
    ASSERT_EQ(one.thread->Go(true), 0);
    // Once the thread is back, the four records (32768, 32768, 4464 and the end) are final, and
    // only the holders this test counts are left on the queue.
    ASSERT_TRUE(one.Returned());
    auto* previous = static_cast<VEKHttpBodyQueue*>(one.queue);
    ASSERT_EQ(previous->GetCurrentLength(), 4);
    if (shared) previous->AddRef();

    // The pool has one thread, so this is one.thread again, and one.Returned() stays valid for the
    // second transfer.
    auto* thread = static_cast<VEKThreadHttpDownload*>(one.pool->Get());
    ASSERT_NE(thread, nullptr);
    WorkerDriver next(Answers{});
    next.SetBodyLeft("second");
    thread->SetDriver(&next);
    // The result goes back into one.queue, so the destructor releases the new reference and not
    // the one given away here. When shared, the AddRef above keeps previous alive for the last
    // checks.
    one.queue = thread->CreateInputQueue(previous);  // the caller's reference goes with it
    ASSERT_NE(one.queue, nullptr);
    EXPECT_EQ(one.queue == previous, !shared);
    EXPECT_EQ(one.queue->GetCurrentLength(), 0);
    ASSERT_EQ(thread->Go(true), 0);
    const std::vector<TakenRecord> records = TakeRecords(one.queue);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].data, "second");
    EXPECT_EQ(records[1].length, 0u);
    // next is destroyed before one, so the thread has to be done with it by the end of this pass.
    EXPECT_TRUE(one.Returned());
    if (shared) {
      EXPECT_EQ(previous->GetCurrentLength(), 4);  // the other holder's records stay
      previous->Release();  // the last one: frees them
    }
  }
}

TEST(DownloadPools, DestructionEndsAndJoinsEveryThread) {
  VEKHttpPoolManager::GetInstance()->DownloadPool();  // the process-wide threads are not counted
  const int before = LiveThreads();
  {
    VEKHttpPool pool(new VEKHttpDownloadThreadFactory, 5);
    EXPECT_EQ(pool.Available(), 5);
    EXPECT_EQ(LiveThreads(), before + 5);
    std::vector<VEKThreadHttpDownload*> threads;
    for (int i = 0; i < 5; ++i) threads.push_back(static_cast<VEKThreadHttpDownload*>(pool.Get()));
    for (auto* thread : threads) EXPECT_NE(QELSysGetThreadHandle(*thread), nullptr);
    // All threads go back before the scope ends. The count after it is taken without polling, so
    // the destructor must have waited for them to finish.
    for (auto* thread : threads) pool.Put(thread);
  }
  EXPECT_EQ(LiveThreads(), before);
  VEKHttpPool empty(nullptr, 3);
  EXPECT_EQ(empty.Available(), 0);
  EXPECT_EQ(empty.Put(nullptr), 0);
}

// ---- through the driver ------------------------------------------------------------------------

struct Fetched {
  long result = 0;
  std::string body;
};

Fetched Fetch(WorkerDriver& driver, const char* url = "http://h/x") {
  char* body = nullptr;
  int length = 0, keepAlive = 0;
  Fetched out;
  out.result = driver.Get(url, 0, &body, &length, &keepAlive);
  if (body != nullptr) out.body.assign(body, static_cast<size_t>(length));
  std::free(body);
  return out;
}

// Every thread of the process-wide download pool is back and serves no driver.
void ExpectAllThreadsBackAndFree() {
  VEKHttpPool* pool = VEKHttpPoolManager::GetInstance()->DownloadPool();
  ASSERT_NE(pool, nullptr);
  const int size = GetVEKHttpPoolSize();
  // Holds only while no request is running. With every thread in the pool, the Gets below take all
  // of them; they are put back only after all have been looked at, as one put back early could be
  // handed out twice.
  ASSERT_EQ(pool->Available(), size);
  std::vector<VEKThreadHttpDownload*> threads;
  for (int i = 0; i < size; ++i) threads.push_back(static_cast<VEKThreadHttpDownload*>(pool->Get()));
  for (auto* thread : threads) EXPECT_EQ(thread->CurrentDriver(), nullptr);
  for (auto* thread : threads) pool->Put(thread);
}

TEST(DriverDownloads, AnAnswerIsReadThroughTheDownloadThread) {
  std::string body(200000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = MadeByte(i);
  WorkerDriver driver({Ok("Content-Length: 200000\r\n", body), Ok("Transfer-Encoding: chunked\r\n", "abc"), Ok()});
  std::atomic<int> readsElsewhere{0};
  const auto self = VEKThreads::GetCurrentThreadId();
  // onRead runs on the thread that does the read, so comparing ids with the test's own thread
  // tells where each read ran.
  driver.onRead = [&] {
    if (VEKThreads::GetCurrentThreadId() != self) readsElsewhere.fetch_add(1);
  };
  for (const char* expected : {"big", "abc", ""}) {
    SCOPED_TRACE(expected);
    const Fetched fetched = Fetch(driver);
    ASSERT_EQ(fetched.result, 0);
    EXPECT_EQ(fetched.body, std::string(expected) == "big" ? body : std::string(expected));
    EXPECT_TRUE(driver.HoldsDownloadThread());
    EXPECT_FALSE(driver.ReadsDirectly());
  }
  EXPECT_EQ(readsElsewhere.load(), driver.reads.load()) << "every network read ran on a download thread";
  EXPECT_GT(driver.reads.load(), 0);
}

TEST(DriverDownloads, HeadReadsDirectlyAndTakesNoThread) {
  WorkerDriver driver({vek::test::ScriptedAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"}});
  _stat64 info{};
  EXPECT_EQ(driver.Head("http://h/x", 0, &info), 0);
  EXPECT_FALSE(driver.HoldsDownloadThread());
  EXPECT_TRUE(driver.ReadsDirectly());
}

TEST(DriverDownloads, TheReleaseEventComesAfterTheThreadIsBackInItsPool) {
  std::vector<vek::test::ScriptedAnswer> answers;
  for (int i = 0; i < 30; ++i) answers.push_back(Ok("", std::string(40000 + i, 'r')));
  WorkerDriver driver(answers);
  for (int i = 0; i < 30; ++i) {
    const Fetched fetched = Fetch(driver);
    ASSERT_EQ(fetched.result, 0);
    ASSERT_EQ(fetched.body.size(), static_cast<size_t>(40000 + i));
    // The checks after this do not poll: were the event set before the thread is put back,
    // Available() could still be one short.
    driver.WaitForRelease();
    EXPECT_FALSE(driver.Busy());
    ExpectAllThreadsBackAndFree();
  }
}

TEST(DriverDownloads, AnAbandonedBodyIsStoppedByTheNextRequest) {
  WorkerDriver driver({Ok("", std::string(10, 'a')), Ok("", "second")});
  // With the body mode off, Get returns without reading the body, which leaves the download thread
  // at work for an answer nobody takes.
  uint32_t off = 0;
  ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_BODY_MODE, &off, 4), 0);
  driver.madeBody = uint64_t{1} << 40;  // the first body never ends and is never read
  ASSERT_EQ(Fetch(driver).result, 0);
  driver.madeBody = 0;
  uint32_t on = 1;
  ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_BODY_MODE, &on, 4), 0);
  const Fetched second = Fetch(driver);
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(second.body, "second");
  driver.WaitForRelease();
  ExpectAllThreadsBackAndFree();
}

TEST(DriverDownloads, AReadErrorReachesTheCaller) {
  WorkerDriver driver({Ok("", std::string(50000, 'e'))});
  // 40000 lies in the second block, so a good block of 32768 comes before the error. The caller
  // still gets the error and no partial body.
  driver.failAfter = 40000;
  const Fetched fetched = Fetch(driver);
  EXPECT_EQ(fetched.result, driver.failure);
  EXPECT_TRUE(fetched.body.empty());
}

}  // namespace

namespace {

using vek::test::RunProbe;

TEST(PoolSizes, TheConnectionNumberSetsBothThreadPools) {
  struct Case {
    const char* value;
    const char* out;
  };
  const Case cases[] = {{"32", "download:32 callback:32\n"}, {"33", "download:16 callback:16\n"},
                        {"1", "download:1 callback:1\n"},    {"0", "download:16 callback:16\n"},
                        {"abc", "download:16 callback:16\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const vek::test::ProbeResult r =
        RunProbe("worker_pools_probe", {"threads"}, {std::string("QELSysMaxHTTPConnectionNumber=") + c.value});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(PoolSizes, TheClientPoolHoldsOneToEightClientsInOrder) {
  struct Case {
    const char* value;
    int clients;
  };
  const Case cases[] = {{"0", 4}, {"9", 4}, {"abc", 4}, {"", 4}, {"8", 8}, {"1", 1}, {"5", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const vek::test::ProbeResult r =
        RunProbe("worker_pools_probe", {"clients"}, {std::string("QELSysHTTPCommunicationPoolSize=") + c.value});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // order:1 says that clients came out in the order they were put back; waited:1 got:1 says that
    // a taker at an empty pool blocked until a client was put back, and received that one.
    EXPECT_EQ(r.out, "clients:" + std::to_string(c.clients) + "\norder:1\nwaited:1 got:1\n");
  }
}

TEST(DownloadMemory, ASlowReaderKeepsABigBodyOutOfMemory) {
  // AddressSanitizer normally keeps freed blocks in a quarantine, which would count as resident
  // memory and hide whether the queue is bounded; both sizes are set to 0.
  const vek::test::ProbeResult r = RunProbe(
      "worker_pools_probe", {"memory"},
      {"ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_leaks=0"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  long start = 0, peak = 0;
  unsigned long long read = 0, sum = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "read:%llu start:%ld peak:%ld sum:%llu", &read, &start, &peak, &sum), 4) << r.out;
  EXPECT_EQ(read, 256ull << 20);
  // The start value is taken at the 64th piece, when the transfer is already under way. Growth of
  // 8 MiB is allowed for a body of 256 MiB.
  EXPECT_LE(peak - start, 8 * 1024) << "resident KiB from " << start << " to " << peak;
}

}  // namespace
