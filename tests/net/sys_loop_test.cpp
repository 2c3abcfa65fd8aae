// The select loop: ready callbacks and the stop flag, the before- and after-wait callbacks,
// the 64 watched descriptors and 1,024 slots, removal, and descriptors above 1,024.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include <veksys/sysloop.h>

namespace {

// What the callbacks saw; a record's argument points at one.
struct Seen {
  int ready = 0;
  int before = 0;
  int after = 0;
  int testAnswer = 0;
  bool stopOnReady = true;
  int* stop = nullptr;
  VEKSysLoopData* first = nullptr;
  VEKSysLoopData* second = nullptr;
};

Seen* Of(long long argument) { return reinterpret_cast<Seen*>(argument); }

void OnReady(long long argument, VEKSysLoopData* record, VEKSysLoopData* same) {
  Seen* seen = Of(argument);
  ++seen->ready;
  seen->first = record;
  seen->second = same;
  if (seen->stopOnReady && seen->stop != nullptr) *seen->stop = 1;
}
void OnBefore(long long argument) { ++Of(argument)->before; }
void OnAfter(long long argument) { ++Of(argument)->after; }
int Test(long long argument) { return Of(argument)->testAnswer; }

VEKSysLoopData* NewRecord(Seen* seen) {
  auto* record = static_cast<VEKSysLoopData*>(std::calloc(1, sizeof(VEKSysLoopData)));
  record->ready = OnReady;
  record->argument = reinterpret_cast<long long>(seen);
  record->afterWait = OnAfter;
  record->beforeWait = OnBefore;
  record->beforeWaitTest = Test;
  return record;
}

// A socket pair whose first end becomes readable once something is written to the second. The
// loop is the process's one: every test removes what it registered.
class SysLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop = VEKSysLoop::GetVEKSysLoop();
    ASSERT_NE(loop, nullptr);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quiet), 0);
  }
  void TearDown() override {
    for (int fd : registered)
      while (VEKSysLoopData* record = loop->RemoveSimpleFD(fd)) std::free(record);
    for (int fd : {pair[0], pair[1], quiet[0], quiet[1]}) close(fd);
  }
  int Register(int fd, Seen* seen) {
    registered.push_back(fd);
    VEKSysLoopData* record = NewRecord(seen);
    const int rc = loop->AddSimpleFD(fd, record);
    if (rc != 0) std::free(record);
    return rc;
  }
  void MakeReadable() { ASSERT_EQ(write(pair[1], "x", 1), 1); }

  VEKSysLoop* loop = nullptr;
  int pair[2] = {-1, -1};
  int quiet[2] = {-1, -1};  // never written
  std::vector<int> registered;
};

TEST_F(SysLoopTest, CallsBackReadyDescriptorsUntilStopped) {
  int stop = 0;
  Seen seen;
  seen.stop = &stop;
  ASSERT_EQ(Register(pair[0], &seen), 0);
  MakeReadable();
  EXPECT_EQ(loop->Wait(stop, -1), 1);
  EXPECT_EQ(seen.ready, 1);
  ASSERT_NE(seen.first, nullptr);
  EXPECT_EQ(seen.first, seen.second);
  EXPECT_EQ(seen.first->argument, reinterpret_cast<long long>(&seen));
  stop = 0;
  EXPECT_EQ(VEKSysLoopWait(stop, -1), 1);  // still readable: the process's loop again
  EXPECT_EQ(seen.ready, 2);
  VEKSysLoopData* record = loop->RemoveSimpleFD(pair[0]);
  EXPECT_EQ(record, seen.first);
  std::free(record);
}

TEST_F(SysLoopTest, RunsTheWaitCallbacksAroundATimeOut) {
  int stop = 0;
  Seen asking, silent;
  asking.testAnswer = 1;
  ASSERT_EQ(Register(quiet[0], &asking), 0);
  ASSERT_EQ(Register(quiet[0], &silent), 0);
  EXPECT_EQ(loop->Wait(stop, 0), 0);
  EXPECT_EQ(asking.before, 1);
  EXPECT_EQ(asking.after, 1);
  EXPECT_EQ(silent.before, 0);
  EXPECT_EQ(silent.after, 0);
  EXPECT_EQ(asking.ready + silent.ready, 0);
}

TEST_F(SysLoopTest, FailsAtOnceWithNothingWatched) {
  int stop = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(loop->Wait(stop, -1), -1);
  EXPECT_EQ(loop->Wait(stop, 60000), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(loop->RemoveSimpleFD(pair[0]), nullptr);  // never registered
  EXPECT_EQ(loop->AddSimpleFD(pair[0], nullptr), -1);
  EXPECT_EQ(loop->Wait(stop, -1), -1);  // the refused record changed nothing
}

TEST_F(SysLoopTest, WatchesOnlyTheFirst64) {
  int stop = 0;
  Seen quietSeen, lateSeen;
  lateSeen.stop = &stop;
  for (int i = 0; i < 64; ++i) ASSERT_EQ(Register(quiet[0], &quietSeen), 0);
  ASSERT_EQ(Register(pair[0], &lateSeen), 0);  // the 65th: accepted
  MakeReadable();
  EXPECT_EQ(loop->Wait(stop, 0), 0);  // but never reported
  EXPECT_EQ(lateSeen.ready, 0);
  std::free(loop->RemoveSimpleFD(quiet[0]));  // a watched place frees, yet the 65th stays out
  EXPECT_EQ(loop->Wait(stop, 0), 0);
  EXPECT_EQ(lateSeen.ready, 0);
}

TEST_F(SysLoopTest, ReusesFreedSlotsOfAFullTable) {
  Seen seen;
  // The table may hold slots freed by earlier tests; they count as used and are reused first.
  int added = 0;
  while (Register(quiet[0], &seen) == 0) ++added;
  EXPECT_GT(added, 0);
  EXPECT_LE(added, 1024);
  EXPECT_EQ(Register(quiet[1], &seen), -1);
  VEKSysLoopData* record = loop->RemoveSimpleFD(quiet[0]);
  ASSERT_NE(record, nullptr);
  std::free(record);
  EXPECT_EQ(Register(quiet[1], &seen), 0);  // the freed slot
  EXPECT_EQ(Register(quiet[1], &seen), -1);
}

TEST_F(SysLoopTest, ServesDescriptorsAbove1024) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur <= 1500) GTEST_SKIP() << "descriptor limit " << limit.rlim_cur;
  const int high = fcntl(pair[0], F_DUPFD_CLOEXEC, 1500);
  ASSERT_GE(high, 1500);
  int stop = 0;
  Seen seen;
  seen.stop = &stop;
  ASSERT_EQ(Register(high, &seen), 0);
  MakeReadable();
  EXPECT_EQ(loop->Wait(stop, -1), 1);
  EXPECT_EQ(seen.ready, 1);
  std::free(loop->RemoveSimpleFD(high));
  close(high);
}

TEST_F(SysLoopTest, CallbacksMayUnregisterDuringAPass) {
  struct Remover {
    VEKSysLoop* loop;
    int fd;
    int* stop;
    int calls = 0;
  };
  static Remover* current = nullptr;
  int stop = 0;
  Remover remover{loop, pair[0], &stop};
  current = &remover;
  registered.push_back(pair[0]);
  auto* record = static_cast<VEKSysLoopData*>(std::calloc(1, sizeof(VEKSysLoopData)));
  record->ready = [](long long, VEKSysLoopData* self, VEKSysLoopData*) {
    ++current->calls;
    if (current->loop->RemoveSimpleFD(current->fd) == self) std::free(self);
    *current->stop = 1;
  };
  ASSERT_EQ(loop->AddSimpleFD(pair[0], record), 0);
  Seen second;
  ASSERT_EQ(Register(pair[0], &second), 0);
  MakeReadable();
  EXPECT_EQ(loop->Wait(stop, -1), 2);  // both entries of the descriptor were ready
  EXPECT_EQ(remover.calls, 1);
  // The pass's second entry looks the descriptor up again and finds the registration left.
  EXPECT_EQ(second.ready, 1);
}

TEST_F(SysLoopTest, IsOneObjectForTheProcess) {
  EXPECT_EQ(VEKSysLoop::GetVEKSysLoop(), loop);
  Seen seen;
  ASSERT_EQ(Register(quiet[0], &seen), 0);
  *loop = *VEKSysLoop::GetVEKSysLoop();  // self-assignment changes nothing
  int stop = 0;
  seen.testAnswer = 1;
  EXPECT_EQ(loop->Wait(stop, 0), 0);
  EXPECT_EQ(seen.before, 1);
}

}  // namespace
