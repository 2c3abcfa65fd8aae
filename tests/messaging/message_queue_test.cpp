// Message queues on one thread: the store, the schedule and stop policies, waits that only wait,
// queue copies and the main-thread queue without its library.
#include <veksys/thrmessagequeue.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tests/messaging/message_support.h"
#include "tests/support/probe.h"

namespace {

using vek::test::FiveByteMessage;

// Records what its handlers get and answers from a script (then VEKMsgQStop).
class ScriptedQueue : public VEKThrMessageQueue {
 public:
  explicit ScriptedQueue(std::vector<int> answers = {}) : m_answers(std::move(answers)) {}
  int MessageHandler(VEKThrMessage_var message) override {
    // Only the address is kept, without a reference, so a test compares it while it still holds
    // the message itself.
    handled.push_back(message.GetPointer());
    return Answer();
  }
  int MultipleMessagesHandler(VEKThrMessage** messages) override {
    std::vector<VEKThrMessage*> batch;
    // A null array, which a cycle without messages passes, is recorded as an empty batch.
    for (VEKThrMessage** m = messages; m != nullptr && *m != nullptr; ++m) batch.push_back(*m);
    batches.push_back(batch);
    nullTerminated.push_back(messages == nullptr || messages[batch.size()] == nullptr);
    return VEKThrMessageQueue::MultipleMessagesHandler(messages);
  }
  // Gives one scripted answer for each call of MessageHandler. Once the script has run out the
  // answer is VEKMsgQStop, so a wait that stops on an answer cannot go on forever. Batches do not
  // use up answers.
  int Answer() { return m_next < m_answers.size() ? m_answers[m_next++] : VEKMsgQStop; }

  std::vector<VEKThrMessage*> handled;  // null for a cycle without message
  std::vector<std::vector<VEKThrMessage*>> batches;
  std::vector<bool> nullTerminated;

 private:
  std::vector<int> m_answers;
  size_t m_next = 0;
};

// Three messages, each referenced by the test until it releases them.
struct ThreeMessages {
  ThreeMessages() {
    for (auto*& m : held) m = new FiveByteMessage;
  }
  // Declared after its queue in the tests, this goes first; messages still queued then live on
  // through the queue's references.
  ~ThreeMessages() {
    for (auto* m : held)
      if (m != nullptr) m->Release();
  }
  void PutInto(VEKThrMessageQueue& queue) {
    for (auto* m : held) ASSERT_EQ(queue.PutMsg(VEKThrMessage_var(m)), 0);
  }
  VEKThrMessage* held[3];
};

TEST(MessageQueuePolicies, OneCycleHandlesWhatThePolicySays) {
  // Each of the three blocks makes three messages, and the counter is compared again once all
  // blocks have closed: 3 x 3 = 9, so neither the queues nor the handlers may keep a reference.
  const int destroyedBefore = vek::test::g_destroyedMessages.load();
  {
    ScriptedQueue oldest;
    ThreeMessages m;
    m.PutInto(oldest);
    // The 1 asks for messages to be handled, the 0 keeps the wait from blocking, and
    // VEKMsgQStopAfterOne ends it after one cycle.
    oldest.Wait(1, 0, VEKMsgQStopAfterOne);
    EXPECT_EQ(oldest.handled, std::vector<VEKThrMessage*>{m.held[0]});
    // The other two are still queued in order; each take removes one, so the third finds nothing.
    EXPECT_EQ(oldest.GetFirstMessage().GetPointer(), m.held[1]);
    EXPECT_EQ(oldest.GetFirstMessage().GetPointer(), m.held[2]);
    EXPECT_FALSE(oldest.GetFirstMessage());
  }
  {
    ScriptedQueue newest;
    newest.SetPolicy(VEKMsgQLastOnly);
    auto* a = new FiveByteMessage;
    auto* b = new FiveByteMessage;
    auto* c = new FiveByteMessage;
    const int destroyed = vek::test::g_destroyedMessages.load();
    newest.PutMsg(VEKThrMessage_var(a));
    newest.PutMsg(VEKThrMessage_var(b));
    newest.PutMsg(VEKThrMessage_var(c));
    // Leaves the queue with the last references to a and b, so dropping them destroys them. The
    // test keeps its reference to c to compare the address later.
    a->Release();
    b->Release();
    newest.Wait(1, 0, VEKMsgQStopAfterOne);
    // The older two went with their last references, unhandled.
    EXPECT_EQ(vek::test::g_destroyedMessages.load(), destroyed + 2);
    EXPECT_EQ(newest.handled, std::vector<VEKThrMessage*>{c});
    EXPECT_FALSE(newest.GetFirstMessage());
    c->Release();
  }
  {
    ScriptedQueue all;
    all.SetPolicy(VEKMsgQAllAtOnce);
    ThreeMessages m;
    m.PutInto(all);
    all.Wait(1, 0, VEKMsgQStopAfterOne);
    ASSERT_EQ(all.batches.size(), 1u);
    EXPECT_EQ(all.batches[0], (std::vector<VEKThrMessage*>{m.held[0], m.held[1], m.held[2]}));
    EXPECT_TRUE(all.nullTerminated[0]);
    EXPECT_EQ(all.GetMessages(), nullptr);
  }
  EXPECT_EQ(vek::test::g_destroyedMessages.load(), destroyedBefore + 9);
}

TEST(MessageQueuePolicies, AnEmptyCycleReachesOnlyTheHandlersThatTakeNothing) {
  ScriptedQueue oldest, newest, all;
  newest.SetPolicy(VEKMsgQLastOnly);
  all.SetPolicy(VEKMsgQAllAtOnce);
  // Nothing was put, and a timeout of 0 lets each queue run its one cycle at once.
  for (ScriptedQueue* q : {&oldest, &newest, &all}) q->Wait(1, 0, VEKMsgQStopAfterOne);
  EXPECT_EQ(oldest.handled, std::vector<VEKThrMessage*>{nullptr});  // an empty holder
  EXPECT_TRUE(newest.handled.empty());
  ASSERT_EQ(all.batches.size(), 1u);  // a null array
  EXPECT_TRUE(all.batches[0].empty());
}

TEST(MessageQueuePolicies, StopOnAnswerEndsAtTheFirstStop) {
  // The third answer is the stop, so messages 0 to 2 are handled, 3 and 4 stay queued, and the
  // last answer is not used.
  ScriptedQueue queue({VEKMsgQContinue, VEKMsgQContinue, VEKMsgQStop, VEKMsgQContinue});
  std::vector<FiveByteMessage*> messages;
  for (int i = 0; i < 5; ++i) {
    messages.push_back(new FiveByteMessage);
    queue.PutMsg(VEKThrMessage_var(messages.back()));
  }
  // No time limit is needed: five messages are waiting and the loop ends after the third.
  queue.Wait(1, -1, VEKMsgQStopOnAnswer);
  EXPECT_EQ(queue.handled, (std::vector<VEKThrMessage*>{messages[0], messages[1], messages[2]}));
  for (auto* m : messages) m->Release();
}

TEST(MessageQueuePolicies, AWaitWithoutLoopOnlyWaits) {
  ScriptedQueue queue;
  queue.Wait(0, 10, VEKMsgQStopAfterOne);  // times out
  auto* m = new FiveByteMessage;
  queue.PutMsg(VEKThrMessage_var(m));
  // The first argument is 0, so the message is noticed but neither handled nor taken; the take
  // below still finds it.
  queue.Wait(0, -1, VEKMsgQStopAfterOne);  // a message is there: returns at once
  EXPECT_TRUE(queue.handled.empty());
  EXPECT_EQ(queue.GetFirstMessage().GetPointer(), m);
  m->Release();
}

TEST(MessageQueuePolicies, UnknownPolicyHandlesNothing) {
  ScriptedQueue queue;
  // A value outside the known policies must not fall back to one of them: the cycle calls neither
  // handler, although a message is waiting.
  queue.SetPolicy(static_cast<VEKMsgQSchedulePolicy>(7));
  auto* m = new FiveByteMessage;
  queue.PutMsg(VEKThrMessage_var(m));
  queue.Wait(1, 0, VEKMsgQStopAfterOne);
  EXPECT_TRUE(queue.handled.empty());
  EXPECT_TRUE(queue.batches.empty());
  m->Release();
}

TEST(MessageQueueTakes, TakesOnAnEmptyQueueGiveNothing) {
  VEKThrMessageQueue queue("named");
  EXPECT_STREQ(queue.GetName(), "named");
  EXPECT_FALSE(queue.GetFirstMessage());
  EXPECT_FALSE(queue.GetLastMessage());
  EXPECT_EQ(queue.GetMessages(), nullptr);
  EXPECT_EQ(queue.PutMsg(VEKThrMessage_var()), -1);  // a null message cannot be stored
  // An all-at-once cycle without messages passes this same null array, so the base handler has to
  // accept it.
  EXPECT_EQ(queue.MultipleMessagesHandler(nullptr), VEKMsgQStop);
  EXPECT_EQ(queue.GetPort(), 0);
  EXPECT_EQ(queue.GetHandler(), 0);
}

TEST(MessageQueueTakes, ACopySharesTheStore) {
  auto* original = new VEKThrMessageQueue("first");
  // The copy is made before the put, so the message can only reach it through a store that both
  // queues use.
  VEKThrMessageQueue copy(*original);
  auto* m = new FiveByteMessage;
  original->PutMsg(VEKThrMessage_var(m));
  // Neither the store nor the name may go with the original while the copy is still using them.
  delete original;
  EXPECT_STREQ(copy.GetName(), "first");
  EXPECT_EQ(copy.GetFirstMessage().GetPointer(), m);
  m->Release();
}

TEST(MessageStore, KeepsOrderAcrossGrowthAndReleasesWhatItHolds) {
  const int destroyed = vek::test::g_destroyedMessages.load();
  std::vector<FiveByteMessage*> messages;
  {
    VEKThrMessageStore store;
    EXPECT_EQ(store.Put(nullptr), -1);
    EXPECT_EQ(store.TakeFirst(), nullptr);
    EXPECT_EQ(store.TakeLast(), nullptr);
    EXPECT_EQ(store.TakeAll(), nullptr);
    // Each round puts 25 and takes 20, so 5, 10 and then 15 messages stay behind: 75 put and 60
    // taken in all.
    for (int round = 0; round < 3; ++round) {
      // Takes and puts interleaved, so the ring wraps before it grows.
      for (int i = 0; i < 25; ++i) {
        messages.push_back(new FiveByteMessage);
        ASSERT_EQ(store.Put(messages.back()), 0);
        messages.back()->Release();  // the store's reference is the only one now
      }
      for (int i = 0; i < 20; ++i) {
        VEKThrMessage* first = store.TakeFirst();
        // Round 1 starts at messages[20], which round 0 put and left behind, so the order must
        // hold across rounds.
        ASSERT_EQ(first, messages[round * 20 + i]);
        // The take handed over the store's reference, the last one, so this destroys the message.
        first->Release();
      }
    }
    EXPECT_EQ(store.Count(), 15u);
    VEKThrMessage** all = store.TakeAll();
    ASSERT_NE(all, nullptr);
    // The first 60 were taken in the rounds, so the oldest one left is messages[60].
    for (int i = 0; i < 15; ++i) EXPECT_EQ(all[i], messages[60 + i]);
    EXPECT_EQ(all[15], nullptr);
    // These ten get a second reference from the store. The release loop then drops the array's
    // references to all 15, which destroys the last five and leaves the ten to the store.
    for (int i = 0; i < 10; ++i) store.Put(all[i]);
    for (int i = 0; i < 15; ++i) all[i]->Release();
    // The caller owns the array as well as the references in it, and it is released with free, not
    // delete.
    std::free(all);
    EXPECT_EQ(store.Count(), 10u);
  }
  // 60 went in the rounds, 5 in the release loop, and the last 10 with the store at the end of the
  // block.
  EXPECT_EQ(vek::test::g_destroyedMessages.load(), destroyed + 75);
}

// Puts a fresh message into a store when it is destroyed.
class PutsWhenDestroyed : public VEKThrMessage {
 public:
  explicit PutsWhenDestroyed(VEKThrMessageStore* store) : m_store(store) {}
  // Calls back into the store while a message is being destroyed. A store that released messages
  // while holding a plain mutex would deadlock here.
  ~PutsWhenDestroyed() override {
    auto* m = new FiveByteMessage;
    m_store->Put(m);
    m->Release();
  }

 private:
  // Not owned; the store has to outlive every message of this type.
  VEKThrMessageStore* m_store;
};

TEST(MessageStore, TakeLastReleasesEveryOlderMessageOutsideItsLock) {
  const int destroyed = vek::test::g_destroyedMessages.load();
  VEKThrMessageStore store;
  std::vector<VEKThrMessage*> messages;
  // After this the store has the only reference, so the addresses in messages serve for comparison
  // and may no longer point to a living message.
  auto put = [&](VEKThrMessage* m) {
    messages.push_back(m);
    ASSERT_EQ(store.Put(m), 0);
    m->Release();
  };
  put(new PutsWhenDestroyed(&store));
  put(new FiveByteMessage);
  put(new PutsWhenDestroyed(&store));
  // Older messages both among those a take has already looked at and among later puts.
  VEKThrMessage* first = store.TakeFirst();
  EXPECT_EQ(first, messages[0]);
  put(new FiveByteMessage);
  put(new FiveByteMessage);
  EXPECT_EQ(store.Count(), 4u);
  // Returns messages[4] and drops 1, 2 and 3. Number 2 puts a fresh message while it is destroyed.
  VEKThrMessage* last = store.TakeLast();
  EXPECT_EQ(last, messages[4]);
  // The three older ones are gone; the one destroyed message that puts has put its own.
  EXPECT_EQ(vek::test::g_destroyedMessages.load(), destroyed + 2);
  // The message put during the take must survive it, so the store may not be cleared after the old
  // messages are released.
  EXPECT_EQ(store.Count(), 1u);
  last->Release();
  // The last reference to messages[0]: its destructor puts a second fresh message, hence the count
  // of 2.
  first->Release();
  EXPECT_EQ(store.Count(), 2u);
  VEKThrMessage* next = store.TakeFirst();
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(next->IsA(), FiveByteMessage::kName);
  next->Release();
}

TEST(MessageQueueTakes, APutMessageKeepsExactlyTheReferencesOfItsHolders) {
  // Runs the same reference count check over each way of taking a message. The lambdas capture
  // nothing, so they convert to plain function pointers.
  struct Take {
    const char* name;
    void (*take)(VEKThrMessageQueue& queue, VEKThrMessage* expected);
  };
  const Take takes[] = {
      {"first",
       [](VEKThrMessageQueue& queue, VEKThrMessage* expected) {
         VEKThrMessage_var held = queue.GetFirstMessage();
         EXPECT_EQ(held.GetPointer(), expected);
         EXPECT_EQ(expected->AddRef(), 2u);  // the test's and the holder's
         expected->Release();
       }},
      {"last",
       [](VEKThrMessageQueue& queue, VEKThrMessage* expected) {
         VEKThrMessage_var held = queue.GetLastMessage();
         EXPECT_EQ(held.GetPointer(), expected);
         EXPECT_EQ(expected->AddRef(), 2u);
         expected->Release();
       }},
      {"all",
       [](VEKThrMessageQueue& queue, VEKThrMessage* expected) {
         VEKThrMessage** all = queue.GetMessages();
         ASSERT_NE(all, nullptr);
         EXPECT_EQ(all[0], expected);
         EXPECT_EQ(all[1], nullptr);
         EXPECT_EQ(expected->AddRef(), 2u);
         expected->Release();
         // The array carries one reference for each entry; freeing it alone would leave the
         // message alive.
         all[0]->Release();
         std::free(all);
       }},
  };
  for (const Take& take : takes) {
    SCOPED_TRACE(take.name);
    const int destroyed = vek::test::g_destroyedMessages.load();
    VEKThrMessageQueue queue;
    auto* m = new FiveByteMessage;
    ASSERT_EQ(queue.PutMsg(VEKThrMessage_var(m)), 0);
    // AddRef answers with the count from before the call, so 2 means the test and the store; the
    // Release after it takes the extra reference back.
    EXPECT_EQ(m->AddRef(), 2u);  // the test's and the store's
    m->Release();
    take.take(queue, m);
    // Release answers with the count that is left. A take that kept a reference would give 1 here
    // and the message would not be destroyed.
    EXPECT_EQ(m->Release(), 0u);
    EXPECT_EQ(vek::test::g_destroyedMessages.load(), destroyed + 1);
    EXPECT_EQ(queue.PutMsg(VEKThrMessage_var()), -1);
  }
}

// Without KR4FM the main-thread queue is null, both recording modes read 0, and a replay fails
// with -1 instead of waiting.
TEST(MainThreadQueue, IsNullWithoutTheMainLoopLibrary) {
  EXPECT_EQ(VEKThrMessageQueue::GetMainThreadMessageQueue(), nullptr);
  EXPECT_EQ(VEKThrMessageQueue::VEKThrMessageQueueCapture(), 0);
  EXPECT_EQ(VEKThrMessageQueue::VEKThrMessageQueueReplay(), 0);
  EXPECT_EQ(VEKThrMessageQueue::GetMessageQueueByName("named"), nullptr);
  EXPECT_EQ(ThrMsgReplayWait(), -1);
}

// The stand-in "KR4FM" as libKR4FM.so in a directory of its own, for a probe's LD_LIBRARY_PATH.
class MainLoopLibrary {
 public:
  // The process id keeps test programs that run side by side apart. Within one process the path is
  // the same each time, so two of these objects must not exist at once.
  MainLoopLibrary() : m_dir(std::filesystem::temp_directory_path() / ("kr4fm-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(m_dir);
    // The link gives the test library the file name that the loader looks for. It throws if the
    // link is already there, so the destructor's cleanup matters to the next test.
    std::filesystem::create_symlink(std::string(VEKSYS_TESTLIB_DIR) + "/libkr4fm_testlib.so", m_dir / "libKR4FM.so");
  }
  ~MainLoopLibrary() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do. It removes the link and not the library behind it.
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  std::string SearchPath() const { return "LD_LIBRARY_PATH=" + m_dir.string(); }

 private:
  std::filesystem::path m_dir;
};

TEST(MessageRecording, CaptureHandsEachCycleToTheRecordingLibrary) {
  // Has to live until the probe has ended, since its destructor removes the directory the probe
  // loads from.
  const MainLoopLibrary library;
  const vek::test::ProbeResult probe = vek::test::RunProbe(
      "message_queue_record_probe", {"capture"},
      {library.SearchPath(), "VEKThrMsgRecord=1", "VEKRECORDCAPTURE=1"}, {"VEKRECORDREPLAY"});
  EXPECT_EQ(probe.exitCode, 0) << probe.err;
  // The number in brackets is the count passed, the one in parentheses the messages really
  // present: an empty cycle still passes one slot, so it shows [1] and 0. The set-up line appears
  // once for three queues, and the two kinds of wait are logged by different calls.
  EXPECT_EQ(probe.out,
            "capture=1 replay=0\n"
            "handled=2 batches=2\n"
            "ThrMsgRecordInits(-,0)\n"
            "WriteThrMsgState[1](cap,1)\n"
            "WriteThrMsgState[1](cap,0)\n"
            "WriteThrMsgState[3](cap,3)\n"
            "ThrMsgRecordLogWait(cap,1)\n"
            "ThrMsgRecordMultipleLogWait(cap,2)\n");
  EXPECT_EQ(probe.err, "");
}

TEST(MessageRecording, ReplayFeedsRegisteredQueuesFromTheRecordingLibrary) {
  const MainLoopLibrary library;
  const vek::test::ProbeResult probe = vek::test::RunProbe(
      "message_queue_record_probe", {"replay"},
      {library.SearchPath(), "VEKThrMsgRecord=1", "VEKRECORDREPLAY=1"}, {"VEKRECORDCAPTURE"});
  EXPECT_EQ(probe.exitCode, 0) << probe.err;
  // There are five reads in the log but six attempts: the last one finds the script at its end and
  // is not logged. The pair is listed although q3 handled only the two single messages.
  EXPECT_EQ(probe.out,
            "byname q3=1 q10=0\n"
            "q3 handled=2\n"
            "replay=0\n"
            "q4 handled=1\n"
            "replay=-1\n"
            "replay=-1\n"
            "connect=0\n"
            "put=0\n"
            "stored=0\n"
            "byname after=0\n"
            "ThrMsgRecordInits(-,0)\n"
            "ReadThrMsgState(,1)\n"
            "ReadThrMsgState(,1)\n"
            "ReadThrMsgState(,2)\n"
            "ReadThrMsgState(q4,1)\n"
            "ReadThrMsgState(nobody,1)\n");
  // Ten queues, q0 to q9, fill the name table, so the eleventh is reported and cannot be found by
  // name.
  EXPECT_EQ(probe.err,
            "MAX Q Recording limit reached, cannot record <q10> \n"
            "ThrMsgReplayWait: GetMessageQueueByName(nobody) returned NULL \n");
}

TEST(MessageRecording, TheMainThreadQueueComesFromTheMainLoopLibrary) {
  const MainLoopLibrary library;
  const std::vector<std::string> quiet = {"VEKThrMsgRecord", "VEKRECORDCAPTURE", "VEKRECORDREPLAY"};
  vek::test::ProbeResult probe = vek::test::RunProbe("message_queue_record_probe", {"main"}, {library.SearchPath()}, quiet);
  EXPECT_EQ(probe.exitCode, 0) << probe.err;
  // The queue is asked for twice but installed once, so the first result is kept.
  EXPECT_EQ(probe.out, "main=main again=1\nInstall(-,0)\n");
  probe = vek::test::RunProbe("message_queue_record_probe", {"main"}, {}, quiet);
  // Here "again=1" only says that both answers were the same null.
  EXPECT_EQ(probe.out, "main=null again=1\nno KR4FM\n");
}

}  // namespace
