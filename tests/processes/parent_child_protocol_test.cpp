// The parent/child request protocol between real processes: started and attached children, the
// reserved procedures, child messages, application cards, the exit watch and the release.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <veksys/processparent.h>
#include <veksys/processutils.h>
#include <veksys/rpc.h>
#include <veksys/trace.h>

#include "platform/net/peer_user.h"
#include "platform/process/process_watch.h"
#include "tests/processes/parent_child_test_support.h"
#include "tests/support/probe.h"

namespace {

using vek::test::EventFifo;
using vek::test::NumberAfter;
using vek::test::PcProbePath;
using vek::test::SpawnPcProbe;
using vek::test::TemporaryHome;
using vek::test::WaitProbe;

// The requests a side's callback received, with the answers it gives.
struct Recorder {
  // Guards calls, which the library's server threads append to while the test reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, std::string>> calls;
  // Filled before the recorder is handed to the library, as the test writes it without the lock. A
  // procedure with no entry is answered with null.
  std::vector<std::pair<int, std::string>> answers;  // procedure -> answer text

  // user must point to a Recorder that outlives the server calling it. The answer is a heap copy
  // made by strdup, which the library takes over.
  static char* Callback(int procedure, const char* message, void* user) {
    auto* self = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    // Recorded before the answer is returned, so once a sender has its answer the call is already
    // in the list. A null message is kept as "(null)" to tell it from an empty one.
    self->calls.emplace_back(procedure, message != nullptr ? message : "(null)");
    self->changed.notify_all();
    for (const auto& [p, text] : self->answers)
      if (p == procedure) return strdup(text.c_str());
    return nullptr;
  }
  // The first call of procedure (with that message when expected is given).
  bool WaitFor(int procedure, std::string* message = nullptr, const char* expected = nullptr) {
    // Each wake-up scans the list from its start, so a call that came before the wait counts too.
    // Nothing is removed: waiting twice for one procedure finds the same call again, which is why
    // the tests use a fresh number or an expected text for each step.
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& [p, text] : calls) {
        if (p != procedure || (expected != nullptr && text != expected)) continue;
        if (message != nullptr) *message = text;
        return true;
      }
      return false;
    });
  }
  std::vector<std::pair<int, std::string>> Calls() {
    // Hands out a copy, so the caller can compare it without holding the lock.
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

// One raw request to port: the answer's action and message, or action -2 when it failed.
std::pair<int, std::string> Raw(int port, int procedure, const char* text) {
  // Goes past the parent handle, which refuses procedures 0 to 1023, so tests can send the
  // reserved ones themselves. -2 marks a failed request because -1 is what the action reads as
  // when an answer came back empty.
  void* client = nullptr;
  QELSysRpcClientNew(&client, port);
  QELSysRpcData request, answer;
  request.Set(procedure, text);
  const int rc = QELSysRpcClientRequest(client, &request, &answer);
  QELSysRpcClientDelete(&client);
  if (rc != 0) return {-2, ""};
  return {answer.GetAction(), answer.GetMessageW() != nullptr ? answer.GetMessageW() : "(null)"};
}

bool WaitForEnd(int pid, DWORD milliseconds) {
  vek::platform::ProcessEndWatch watch;
  // A process that cannot be opened for watching counts as ended, since it may be gone before the
  // watch starts.
  if (watch.Open(pid) != vek::platform::ProcessEndWatch::OpenResult::kOpened) return true;
  return watch.WaitForEnd(nullptr, milliseconds);
}

// Taken before and after a step to show that no server is left behind. The tests compare whole
// lists, so a listener this process opened for another purpose in between would fail them.
std::vector<uint16_t> OwnListeners() { return vek::platform::ListeningPortsOfProcess(static_cast<int>(::getpid())); }

class ParentChildProtocol : public testing::Test {
 protected:
  vek::test::ProcessTempDir dir_;
  // Built from dir_, so it has to stay declared after it: members are made in this order and
  // destroyed in reverse.
  EventFifo events_{dir_.Path()};
  // extra is appended as it stands, so it may hold several options parted by blanks.
  std::string ChildLine(const std::string& extra = "") const {
    return PcProbePath() + " child " + events_.Path() + (extra.empty() ? "" : " " + extra);
  }
};

TEST_F(ParentChildProtocol, StartedChildGetsItsPortsAndTheParentOnItsCommandLine) {
  const std::vector<uint16_t> before = OwnListeners();
  Recorder parentSide;
  void* parent = nullptr;
  QELSysProcessParentStartByCommandLine(&parent, ChildLine().c_str(), false, &Recorder::Callback, &parentSide, nullptr,
                                        nullptr);
  ASSERT_NE(parent, nullptr);
  // The child writes this line only once its server listens, or after its own 20 second limit, so
  // the ports can be used from here on.
  const auto args = events_.Take("args:");
  ASSERT_TRUE(args);
  const int processPort = NumberAfter(*args, "--pport ");
  const int childrenPort = NumberAfter(*args, "--cport ");
  // Compares the whole line, which fixes the order of the added options and shows that nothing
  // else was added. --cport is the port of the server in this process that takes the child's
  // messages.
  EXPECT_EQ(*args, "args:child " + events_.Path() + " --pport " + std::to_string(processPort) + " --ppid " +
                       std::to_string(::getpid()) + " --cport " + std::to_string(childrenPort));
  EXPECT_GT(processPort, 0);
  EXPECT_GT(childrenPort, 0);
  EXPECT_NE(processPort, childrenPort);
  EXPECT_TRUE(vek::platform::ProcessListensOnPort(static_cast<int>(::getpid()), childrenPort));
  const int child = QELSysProcessParentGetPid(parent);
  EXPECT_EQ(NumberAfter(*events_.Take("pid="), "pid="), child);
  EXPECT_EQ(QELSysProcessParentIsChildrenRunning(parent), 0);

  // A parent handle is no child handle.
  void* same = parent;
  QELSysProcessChildUninstall(&same);
  // Uninstall sets a handle it accepts to null, so an unchanged pointer shows that this one was
  // refused. The parent must still work for the stop that follows.
  EXPECT_EQ(same, parent);

  QELSysProcessParentStop(&parent);
  EXPECT_EQ(parent, nullptr);
  EXPECT_TRUE(events_.Take("proc=0 msg={}"));
  // 0 means running and -1 not running. There is no wait for the child's end here, so the stop has
  // to have seen to it.
  EXPECT_EQ(QELSysProcessUtilIsRunning(child), -1);
  EXPECT_EQ(Raw(childrenPort, 2000, "late").first, -2);  // the parent's server is gone
  EXPECT_EQ(OwnListeners(), before);
}

TEST_F(ParentChildProtocol, WithoutCallbackOnlyProcessPortAndParentAreAddedAndNoServerRuns) {
  const std::vector<uint16_t> before = OwnListeners();
  void* parent = nullptr;
  // With no callback there is nobody to hand child messages to, so no --cport is passed and no
  // server is started. Requests to the child work all the same.
  QELSysProcessParentStartByCommandLine(&parent, ChildLine().c_str(), false, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  const auto args = events_.Take("args:");
  ASSERT_TRUE(args);
  const int processPort = NumberAfter(*args, "--pport ");
  EXPECT_EQ(*args, "args:child " + events_.Path() + " --pport " + std::to_string(processPort) + " --ppid " +
                       std::to_string(::getpid()));
  ASSERT_TRUE(events_.Take("pid="));
  EXPECT_EQ(OwnListeners(), before);
  char* answer = nullptr;
  EXPECT_EQ(QELSysProcessParentSendMessage(parent, 1024, "plain", &answer), 0);
  EXPECT_STREQ(answer, "echo:plain");
  // The answer text belongs to the caller and is released with free.
  std::free(answer);
  QELSysProcessParentStop(&parent);
  EXPECT_TRUE(events_.Take("proc=0"));
}

TEST_F(ParentChildProtocol, RequestsReachTheChildAndChildMessagesComeBackInOrder) {
  Recorder parentSide;
  void* parent = nullptr;
  QELSysProcessParentStartByCommandLine(&parent, ChildLine().c_str(), false, &Recorder::Callback, &parentSide, nullptr,
                                        nullptr);
  ASSERT_NE(parent, nullptr);
  // Waits until the child serves, so that no request below depends on how fast it starts.
  ASSERT_TRUE(events_.Take("pid="));

  char* answer = nullptr;
  EXPECT_EQ(QELSysProcessParentSendMessage(parent, 1024, "x", &answer), 0);
  EXPECT_STREQ(answer, "echo:x");
  std::free(answer);
  EXPECT_TRUE(events_.Take("proc=1024 msg=x"));

  struct Case {
    int procedure;
    int result;
  } cases[] = {{0, -1}, {1, -1}, {2, -1}, {5, -1}, {1023, -1}, {-1, 0}, {1025, 0}, {2147483647, 0}};
  // 0 to 1023 are reserved and refused with -1 before anything is sent, while -1 and everything
  // tried from 1024 up goes out. The child's callback has no answer for 1025, which still counts
  // as success.
  for (const Case& c : cases) {
    EXPECT_EQ(QELSysProcessParentSendMessage(parent, c.procedure, "t", nullptr), c.result) << c.procedure;
  }
  // Requests are answered in order: after the last one every sent one has been seen, and no other.
  for (const Case& c : cases) {
    // The blank after the number matters: without it "proc=1" would also match the lines of 1024
    // and 1025, and the refused 1 would seem to have arrived.
    EXPECT_EQ(events_.Seen("proc=" + std::to_string(c.procedure) + " "), c.result == 0) << c.procedure;
  }

  answer = nullptr;
  ASSERT_EQ(QELSysProcessParentSendMessage(parent, 1030, "a,b,c,d,e,f,g,h", &answer), 0);
  EXPECT_STREQ(answer, "sent");
  std::free(answer);
  const std::vector<std::pair<int, std::string>> expected = {{2000, "a"}, {2001, "b"}, {2002, "c"}, {2003, "d"},
                                                             {2004, "e"}, {2005, "f"}, {2006, "g"}, {2007, "h"}};
  // The child answers "sent" only after releasing its sender, so all eight messages are expected
  // here without a wait, numbered up from 2000 in the order of the words.
  EXPECT_EQ(parentSide.Calls(), expected);

  answer = nullptr;
  ASSERT_EQ(QELSysProcessParentSendMessage(parent, 1031, "", &answer), 0);
  // The two directions differ: the parent may send procedure -1 to the child, but the child's own
  // send of -1 is refused, and the unchanged count below shows the parent never heard of it.
  EXPECT_STREQ(answer, "rc=-1");
  std::free(answer);
  EXPECT_EQ(parentSide.Calls().size(), expected.size());
  QELSysProcessParentStop(&parent);
}

// The end callback's calls.
struct EndRecorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, int>> calls;
  static void Callback(int state, int code, void* user) {
    auto* self = static_cast<EndRecorder*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->calls.emplace_back(state, code);
    self->changed.notify_all();
  }
  bool WaitFor(int state) {
    // Looks for the state anywhere in the list and ignores the code, so the caller checks codes
    // and order itself.
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::any_of(calls.begin(), calls.end(), [state](const auto& call) { return call.first == state; });
    });
  }
};

TEST_F(ParentChildProtocol, AKeptAliveChildIsFollowedAfterItsRestart) {
  Recorder parentSide;
  EndRecorder ends;
  void* parent = nullptr;
  QELSysProcessParentStartByCommandLine(&parent, ChildLine().c_str(), true, &Recorder::Callback, &parentSide,
                                        &EndRecorder::Callback, &ends);
  ASSERT_NE(parent, nullptr);
  const auto args = events_.Take("args:");
  ASSERT_TRUE(args);
  const int processPort = NumberAfter(*args, "--pport ");
  const int first = QELSysProcessParentGetPid(parent);
  // Uses up the first child's line, so the next "pid=" line taken has to come from the restarted
  // one.
  ASSERT_TRUE(events_.Take("pid=" + std::to_string(first)));

  // Sent raw because the parent handle refuses procedure 0. This way the child ends without the
  // parent having asked for it, which is what sets off the restart.
  EXPECT_EQ(Raw(processPort, 0, "{}").first, 200);  // the child serves no more and ends
  ASSERT_TRUE(ends.WaitFor(2));
  const auto again = events_.Take("pid=");
  ASSERT_TRUE(again);
  const int second = NumberAfter(*again, "pid=");
  EXPECT_NE(second, first);
  EXPECT_EQ(QELSysProcessParentGetPid(parent), second);
  {
    std::lock_guard<std::mutex> lock(ends.mutex);
    // Checked first because the two lines below index the list. More than two calls are allowed,
    // as only the first two are fixed: (3, 0) and then (2, -1).
    ASSERT_GE(ends.calls.size(), 2u);
    EXPECT_EQ(ends.calls[0], (std::pair<int, int>(3, 0)));
    EXPECT_EQ(ends.calls[1], (std::pair<int, int>(2, -1)));
  }
  char* answer = nullptr;
  // The same handle has to reach the new child, not just report its pid.
  EXPECT_EQ(QELSysProcessParentSendMessage(parent, 1024, "again", &answer), 0);
  EXPECT_STREQ(answer, "echo:again");
  std::free(answer);
  QELSysProcessParentStop(&parent);
  EXPECT_EQ(QELSysProcessUtilIsRunning(second), -1);
}

TEST_F(ParentChildProtocol, RequestAndResponseLinesHideSecrets) {
  // Drops a manager left from earlier, so the options given below are the ones in force. The one
  // made here is destroyed at the end and does not trace into other tests.
  QELSysTraceDestroyManager();
  int created = 0;
  ASSERT_EQ(QELSysTraceCreateManager("-E QELSysProcess", &created), 0);
  Recorder parentSide;
  void* parent = nullptr;
  testing::internal::CaptureStderr();
  QELSysProcessParentStartByCommandLine(&parent, ChildLine("--password hunter2 apikey=hunter2").c_str(), false,
                                        &Recorder::Callback, &parentSide, nullptr, nullptr);
  // The capture is closed before the first ASSERT, so a failed start does not leave stderr
  // captured for the tests that follow.
  const std::string startLines = testing::internal::GetCapturedStderr();
  ASSERT_NE(parent, nullptr);
  // Covers both ways of passing a secret: as the argument after its option, and behind an equals
  // sign in the same argument. Only the value is replaced; the name stays readable.
  EXPECT_NE(startLines.find("Process command line is '" + ChildLine("--password *** apikey=***") + " --pport "),
            std::string::npos)
      << startLines;
  EXPECT_EQ(startLines.find("hunter2"), std::string::npos) << startLines;
  ASSERT_TRUE(events_.Take("pid="));
  testing::internal::CaptureStderr();
  char* answer = nullptr;
  EXPECT_EQ(QELSysProcessParentSendMessage(parent, 1024, R"({"user":"bob","password":"hunter2"})", &answer), 0);
  const std::string lines = testing::internal::GetCapturedStderr();
  QELSysProcessParentStop(&parent);
  QELSysTraceDestroyManager();
  EXPECT_STREQ(answer, R"(echo:{"user":"bob","password":"hunter2"})");  // the answer itself is whole
  std::free(answer);
  EXPECT_NE(lines.find(R"(QELSysProcessParentSendMessageAsync: Request is '{"user":"bob","password":"***"}')"),
            std::string::npos)
      << lines;
  // The response is no valid JSON because of its "echo:" prefix, so the masking must not depend on
  // the whole text parsing.
  EXPECT_NE(lines.find(R"(QELSysProcessParentSendMessageAsync: Response is 'echo:{"user":"bob","password":"***"}')"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("hunter2"), std::string::npos) << lines;
}

TEST_F(ParentChildProtocol, HandStartedChildPublishesACardAndAcceptsOnlyRealParents) {
  // Set up before the child is spawned, so that the child publishes its card in this folder and
  // finds no others there.
  TemporaryHome home;
  const pid_t child = SpawnPcProbe({"child", events_.Path()});
  ASSERT_GT(child, 0);
  ASSERT_TRUE(events_.Take("pid="));

  // The card: empty, 0600, in a 0700 folder, named by the child's pid and port.
  std::vector<std::string> cards;
  for (const auto& entry : std::filesystem::directory_iterator(home.CardFolder())) cards.push_back(entry.path().filename());
  ASSERT_EQ(cards.size(), 1u);
  const std::string prefix = "appcard." + std::to_string(child) + ".";
  ASSERT_EQ(cards[0].rfind(prefix, 0), 0u) << cards[0];
  const int port = std::atoi(cards[0].c_str() + prefix.size());
  EXPECT_GT(port, 0);
  // atoi stops at the first character that is no digit, so the name is put together again to show
  // that nothing follows the port.
  EXPECT_EQ(cards[0], prefix + std::to_string(port));
  struct stat card{}, folder{};
  ASSERT_EQ(::stat((home.CardFolder() + "/" + cards[0]).c_str(), &card), 0);
  ASSERT_EQ(::stat(home.CardFolder().c_str(), &folder), 0);
  EXPECT_EQ(card.st_mode & 0777, 0600u);
  EXPECT_EQ(card.st_size, 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // Registrations that name no listening process of this user are refused.
  const std::string self = std::to_string(::getpid());
  const int idlePort = QELSysRpcGetFreePortNumber();
  // Each entry fails in its own way: pid 0 with a port that is in use, text that is no JSON, a
  // real pid with a port nobody listens on, no port, a pid given as a string, and an array in
  // place of an object.
  const std::string refused[] = {
      R"({"pid":0,"port":)" + std::to_string(port) + "}",
      "not json",
      R"({"pid":)" + self + R"(,"port":)" + std::to_string(idlePort) + "}",
      R"({"pid":)" + self + "}",
      R"({"pid":")" + self + R"(","port":1})",
      "[1,2]",
  };
  for (const std::string& text : refused) {
    // The probe's callback answers every one of these with "registered", so the refusal shows that
    // its answer cannot let a bad registration through.
    EXPECT_EQ(Raw(port, 1, text.c_str()).first, 500) << text;
    EXPECT_TRUE(events_.Take("proc=1 msg=" + text)) << text;  // the callback is asked first
  }
  // An unregistration that names no pid is refused as well.
  EXPECT_EQ(Raw(port, 2, "{}").first, 500);

  Recorder parentSide;
  void* parent = nullptr;
  // Only the pid is given; the port comes from the child's card. The attach then starts a server
  // here and registers it with the child by procedure 1, whose text is checked below.
  QELSysProcessParentAttach(&parent, child, &Recorder::Callback, &parentSide);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(QELSysProcessParentGetPid(parent), child);
  EXPECT_EQ(QELSysProcessParentIsChildrenRunning(parent), 0);
  const auto registered = events_.Take("proc=1 msg={\"pid\":" + self + ",\"port\":");
  ASSERT_TRUE(registered);
  const int parentPort = NumberAfter(*registered, "\"port\":");
  EXPECT_EQ(*registered, "proc=1 msg={\"pid\":" + self + ",\"port\":" + std::to_string(parentPort) + "}");
  EXPECT_TRUE(vek::platform::ProcessListensOnPort(static_cast<int>(::getpid()), parentPort));

  // The attached parent receives the child's messages.
  char* answer = nullptr;
  ASSERT_EQ(QELSysProcessParentSendMessage(parent, 1030, "p,q", &answer), 0);
  EXPECT_STREQ(answer, "sent");
  std::free(answer);
  const std::vector<std::pair<int, std::string>> expected = {{2000, "p"}, {2001, "q"}};
  EXPECT_EQ(parentSide.Calls(), expected);

  void* same = parent;
  QELSysProcessChildUninstall(&same);
  EXPECT_EQ(same, parent);

  QELSysProcessParentStop(&parent);
  EXPECT_EQ(parent, nullptr);
  // Stopping an attached parent sends procedure 2 with its pid, where a parent that started its
  // child sends 0. That is why the child goes on running.
  EXPECT_TRUE(events_.Take("proc=2 msg={\"pid\":" + self + "}"));
  EXPECT_EQ(Raw(parentPort, 2000, "late").first, -2);
  EXPECT_EQ(QELSysProcessUtilIsRunning(child), 0);  // an attached child keeps running

  // Nobody else ends this child, so the test sends procedure 0 itself. The probe then leaves its
  // install, writes "served" and exits with 0.
  EXPECT_EQ(Raw(port, 0, "{}").first, 200);
  EXPECT_TRUE(events_.Take("served"));
  EXPECT_EQ(WaitProbe(child), 0);
}

TEST_F(ParentChildProtocol, AttachSucceedsOnlyWhenTheChildAnswersTheRegistration) {
  TemporaryHome home;
  const pid_t child = SpawnPcProbe({"child", events_.Path(), "quiet-register"});
  ASSERT_GT(child, 0);
  ASSERT_TRUE(events_.Take("pid="));
  const std::vector<uint16_t> before = OwnListeners();
  void* parent = nullptr;
  QELSysProcessParentAttach(&parent, child, &Recorder::Callback, nullptr);
  EXPECT_EQ(parent, nullptr);
  // The registration did arrive, so the attach failed for want of an answer and not because the
  // child could not be reached.
  EXPECT_TRUE(events_.Take("proc=1 "));
  // A released attach stopped its server: nothing of this process listens any more.
  EXPECT_EQ(OwnListeners(), before);
  // No card, no attach.
  QELSysProcessParentAttachWait(&parent, static_cast<int>(::getpid()), &Recorder::Callback, nullptr, 1);
  // This process is running but has published no card in the temporary home, so a live pid alone
  // is not enough.
  EXPECT_EQ(parent, nullptr);
  ::kill(child, SIGKILL);
  WaitProbe(child);
}

TEST_F(ParentChildProtocol, InstallsDeleteTheCardsOfProcessesThatEnded) {
  TemporaryHome home;
  const pid_t first = SpawnPcProbe({"child", events_.Path()});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(events_.Take("pid="));
  ::kill(first, SIGKILL);
  // Collects the killed child, so its pid no longer belongs to any process. Being killed, it had
  // no chance to delete its own card.
  WaitProbe(first);
  const std::string folder = home.CardFolder();
  // Two files the clean-up must leave alone: the card of a process that is running, this one, and
  // a name with no pid in it.
  const std::string live = folder + "/appcard." + std::to_string(::getpid()) + ".5";
  const std::string other = folder + "/appcard.x.1";
  std::ofstream(live).flush();
  std::ofstream(other).flush();
  size_t before = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++before;
  EXPECT_EQ(before, 3u);

  const pid_t second = SpawnPcProbe({"child", events_.Path()});
  ASSERT_GT(second, 0);
  const auto pid = events_.Take("pid=");
  ASSERT_TRUE(pid);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // Three before and three after, but not the same ones: the first child's card has gone and the
  // second child's has come.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));
  for (const std::string& name : names) EXPECT_EQ(name.find("appcard." + std::to_string(first) + "."), std::string::npos);
  ::kill(second, SIGKILL);
  WaitProbe(second);
}

// The child's watch polls for its parent every 800 ms; each step gets many periods, for a loaded
// machine (how soon it stops is not this test's business).
TEST_F(ParentChildProtocol, KillingTheParentStopsTheChildsServer) {
  // 25 periods of 800 ms make 20 seconds for each step.
  constexpr int kCapMs = 25 * 800;
  const pid_t helper = SpawnPcProbe({"parent", events_.Path()});
  ASSERT_GT(helper, 0);
  const auto ready = events_.Take("parent-ready child=");
  ASSERT_TRUE(ready);
  const int child = NumberAfter(*ready, "child=");
  ASSERT_TRUE(events_.Take("pid="));
  // SIGKILL leaves the helper no chance to stop its child, so the child has to notice by itself.
  // The helper is not collected until the end of the test, so until then it is dead but still
  // holds its pid.
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  EXPECT_TRUE(events_.Take("proc=0", kCapMs));
  EXPECT_TRUE(events_.Take("served", kCapMs));
  // A second procedure 0 line besides the one taken above, told apart by its missing message.
  EXPECT_TRUE(events_.Take("proc=0 msg=(null)", kCapMs));  // the exit watch's own call
  // The child was started by the helper and not by this process, so it cannot be collected here,
  // only watched.
  EXPECT_TRUE(WaitForEnd(child, kCapMs));
  WaitProbe(helper);
}

// The child side in this process, attached to by this process: its registry seen from the
// messages it sends.
TEST_F(ParentChildProtocol, StoppingAnAttachedParentUnregistersIt) {
  TemporaryHome home;
  Recorder childSide;
  // The entry for procedure 1 is needed for the attach to succeed, since a registration without an
  // answer fails it.
  childSide.answers = {{1, "ok"}, {2, "bye"}};
  const char* arguments[] = {"inproc"};
  void* child = nullptr;
  // With the join flag 0 and no main function the install returns while the server goes on in the
  // background, so this thread can play the parent as well.
  QELSysProcessChildInstall(&child, 1, arguments, 0, nullptr, nullptr, &Recorder::Callback, &childSide);
  ASSERT_NE(child, nullptr);
  const int self = static_cast<int>(::getpid());
  EXPECT_EQ(QELSysProcessChildGetPid(child), self);

  Recorder parentSide;
  void* parent = nullptr;
  QELSysProcessParentAttach(&parent, self, &Recorder::Callback, &parentSide);
  ASSERT_NE(parent, nullptr);
  std::string registration;
  ASSERT_TRUE(childSide.WaitFor(1, &registration));
  const int parentPort = NumberAfter(registration, "\"port\":");

  EXPECT_EQ(QELSysProcessChildSendMessageUnit(child, 3000, "m1"), 0);
  EXPECT_TRUE(parentSide.WaitFor(3000));

  // Unregistering a pid never registered changes nothing.
  char* answer = nullptr;
  EXPECT_EQ(QELSysProcessParentSendMessage(parent, 1024, "ping", &answer), 0);
  std::free(answer);
  // The child's port is not returned by the install, so it is read from the only card in this
  // home: the digits after the last dot.
  const int childPort = [&] {
    std::string line;
    for (const auto& entry : std::filesystem::directory_iterator(home.CardFolder())) line = entry.path().filename();
    return std::atoi(line.c_str() + line.rfind('.') + 1);
  }();
  // Linux pids do not go beyond 4194304, so this one cannot belong to a process. The answer is
  // still 200 with the callback's text, and the next message shows that the real parent stayed
  // registered.
  EXPECT_EQ(Raw(childPort, 2, R"({"pid":4194999})"), (std::pair<int, std::string>(200, "bye")));
  EXPECT_EQ(QELSysProcessChildSendMessageUnit(child, 3001, "m2"), 0);
  EXPECT_TRUE(parentSide.WaitFor(3001));

  QELSysProcessParentStop(&parent);
  const std::string unregistration = "{\"pid\":" + std::to_string(self) + "}";
  // The text has to be given: the call for 4194999 is already recorded under procedure 2 and would
  // satisfy the wait by itself.
  EXPECT_TRUE(childSide.WaitFor(2, nullptr, unregistration.c_str()));

  // A server on the dropped parent's port hears nothing of the child's next message.
  Recorder standIn;
  std::thread server([&] {
    QELSysRpcServerListen(
        parentPort,
        [](QELSysRpcData* request, QELSysRpcData*, int* breakFlag, void* user) {
          // Action 1 ends the listen call, so the thread can be joined. The answer is left empty,
          // which is why the stop request below reads back as -1.
          if (request->GetAction() == 1) *breakFlag = -1;
          Recorder::Callback(request->GetAction(), request->GetMessageW(), user);
        },
        &standIn);
  });
  ASSERT_TRUE([&] {
    for (int i = 0; i < 1000; ++i) {
      if (vek::platform::ProcessListensOnPort(self, parentPort)) return true;
      std::this_thread::yield();
    }
    return vek::platform::ProcessListensOnPort(self, parentPort);
  }());
  // With no parent registered there is nobody to send to, and that counts as success.
  EXPECT_EQ(QELSysProcessChildSendMessageUnit(child, 3002, "m3"), 0);
  EXPECT_EQ(Raw(parentPort, 1, "stop").first, -1);
  server.join();
  const std::vector<std::pair<int, std::string>> heard = {{1, "stop"}};
  // The stop was sent after m3, so a message still going to this port would stand before it in the
  // list.
  EXPECT_EQ(standIn.Calls(), heard);

  QELSysProcessChildUninstall(&child);
  EXPECT_EQ(child, nullptr);
  EXPECT_TRUE(childSide.WaitFor(0));
}

TEST_F(ParentChildProtocol, PeersOfAnotherUserGetNoAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping a probe to another user needs root";
  TemporaryHome home;
  Recorder childSide;
  const char* arguments[] = {"inproc"};
  void* child = nullptr;
  QELSysProcessChildInstall(&child, 1, arguments, 0, nullptr, nullptr, &Recorder::Callback, &childSide);
  ASSERT_NE(child, nullptr);
  std::string name;
  for (const auto& entry : std::filesystem::directory_iterator(home.CardFolder())) name = entry.path().filename();
  const int port = std::atoi(name.c_str() + name.rfind('.') + 1);
  const vek::test::ProbeResult result = vek::test::RunProbe("parent_child_probe", {"asuser", std::to_string(port), "65534"});
  // The probe exits with 3 when it cannot change user, so 0 shows that the request was really made
  // as the other user and that the -1 below is its result.
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "probe:rc=-1\n");
  EXPECT_EQ(Raw(port, 1024, "own").first, -1);  // answered (empty), so the server still runs
  QELSysProcessChildUninstall(&child);
  // Refusing the answer is not enough: the text must not have reached the callback either.
  for (const auto& call : childSide.Calls()) EXPECT_NE(call.second, "from another user");
}

// Another user listening first on the port a child was handed (its command line is public) hears
// nothing from it: not the exit request its uninstall sends there.
TEST_F(ParentChildProtocol, AChildSendsNothingToAnotherUserOnItsPort) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping a probe to another user needs root";
  vek::test::RunningProbe probe("foreign_listener_probe", {"4"});
  ASSERT_TRUE(probe.Started());
  const std::string line = probe.ReadLine();
  ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
  const std::string port = line.substr(5);
  const std::string self = std::to_string(::getpid());
  // The options a parent without a callback would add, with this process as the parent and the
  // other user's port as the child's own.
  const char* arguments[] = {"child", "--pport", port.c_str(), "--ppid", self.c_str()};
  Recorder childSide;
  void* child = nullptr;
  QELSysProcessChildInstall(&child, 5, arguments, 0, nullptr, nullptr, &Recorder::Callback, &childSide);
  ASSERT_NE(child, nullptr);
  // The child's server takes what is left of the port (::1); the exit request must not come before
  // it listens, or it would never end. Without IPv6 it gives up at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Running out of time is not checked, because without IPv6 the child never listens here.
  while (!vek::platform::ProcessListensOnPort(static_cast<int>(::getpid()), std::stoi(port)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  QELSysProcessChildUninstall(&child);
  // Read after the uninstall, when the exit request has been sent, so the 0 covers that request
  // too.
  EXPECT_EQ(probe.ReadLine(), "got 0");
  EXPECT_EQ(probe.Finish(), 0);
}

}  // namespace
