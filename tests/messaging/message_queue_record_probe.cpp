// Started with the recording switches and, on LD_LIBRARY_PATH, the stand-in "KR4FM": runs one
// scenario ("capture", "replay" or "main") and prints what the library did and what KR4FM saw.
#include <veksys/librarymanager.h>
#include <veksys/thrmessagequeue.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Runs message queues in one of three modes and prints short lines that a caller can compare as
// text. Counting tallies the handler calls, and PrintLog adds KR4FM's own record of the calls it
// received. Recording and replay are process-wide states, so a process runs one mode only. Replay
// also depends on its order of calls, because each read moves KR4FM's script one entry on.
class Counting : public VEKThrMessageQueue {
 public:
  using VEKThrMessageQueue::VEKThrMessageQueue;
  int MessageHandler(VEKThrMessage_var message) override {
    // A one-by-one cycle without a message still calls the handler with an empty holder, which
    // must not count.
    if (message) ++handled;
    return VEKMsgQContinue;
  }
  int MultipleMessagesHandler(VEKThrMessage** messages) override {
    ++batches;
    return VEKThrMessageQueue::MultipleMessagesHandler(messages);
  }
  int handled = 0;
  int batches = 0;
};

void Put(VEKThrMessageQueue& queue, int count) {
  for (int i = 0; i < count; ++i) {
    auto* m = new VEKThrMessage;
    queue.PutMsg(VEKThrMessage_var(m));
    // Drops the creator's reference; the queue keeps its own.
    m->Release();
  }
}

void PrintLog() {
  auto log = reinterpret_cast<const char* (*)()>(VEKThrLibraryManager::GetFunctionAddress("KR4FM", "KR4FMTestLog").address);
  std::printf("%s", log != nullptr ? log() : "no KR4FM\n");
}

void Capture() {
  std::printf("capture=%d replay=%d\n", VEKThrMessageQueue::VEKThrMessageQueueCapture(),
              VEKThrMessageQueue::VEKThrMessageQueueReplay());
  Counting unnamed;
  Counting cap("cap");
  Counting second("cap2");  // the recording set-up ran once
  Put(cap, 1);
  cap.Wait(1, 0, VEKMsgQStopAfterOne);
  cap.Wait(1, 0, VEKMsgQStopAfterOne);  // nothing taken: still written
  cap.SetPolicy(VEKMsgQAllAtOnce);
  Put(cap, 3);
  cap.Wait(1, 0, VEKMsgQStopAfterOne);
  cap.SetPolicy(VEKMsgQOneByOne);
  Put(cap, 1);
  cap.WaitFromThrMessageQ(-1, 0, VEKMsgQStopAfterOne);
  cap.SetPolicy(VEKMsgQAllAtOnce);
  Put(cap, 2);
  cap.WaitFromThrMessageQ(-1, 0, VEKMsgQStopAfterOne);
  // A queue without a name is handled as usual but leaves no line in KR4FM's log.
  Put(unnamed, 1);
  unnamed.Wait(1, 0, VEKMsgQStopAfterOne);
  // The two handled are the single messages; the batches are those of 3 and 2.
  std::printf("handled=%d batches=%d\n", cap.handled, cap.batches);
  PrintLog();
}

void Replay() {
  Counting* queues[11];
  for (int i = 0; i < 11; ++i) queues[i] = new Counting(("q" + std::to_string(i)).c_str());
  std::printf("byname q3=%d q10=%d\n", VEKThrMessageQueue::GetMessageQueueByName("q3") == queues[3],
              VEKThrMessageQueue::GetMessageQueueByName("q10") != nullptr);
  // Two single messages are handled; the pair is read, does not fit one-by-one handling and ends
  // the loop.
  queues[3]->Wait(1, -1, VEKMsgQNeverStop);  // ends where the script stops fitting
  std::printf("q3 handled=%d\n", queues[3]->handled);
  // The next entry names q4, so the message goes to that queue.
  std::printf("replay=%d\n", ThrMsgReplayWait());
  std::printf("q4 handled=%d\n", queues[4]->handled);
  std::fflush(stdout);
  // First "nobody" matches no queue, then the script is at its end; both give -1.
  std::printf("replay=%d\n", ThrMsgReplayWait());
  std::printf("replay=%d\n", ThrMsgReplayWait());
  std::printf("connect=%d\n", queues[0]->Connect("nowhere", 1));
  auto* dropped = new VEKSysThrMsgTTI;
  // While replaying, a put reports success but stores nothing, as the next lines show.
  std::printf("put=%d\n", queues[0]->PutMsg(VEKThrMessage_var(dropped)));
  dropped->Release();
  std::printf("stored=%d\n", static_cast<int>(!!queues[0]->GetFirstMessage()));
  for (auto* q : queues) delete q;
  // A deleted queue must leave the name table, or the lookup would return a dangling pointer.
  std::printf("byname after=%d\n", VEKThrMessageQueue::GetMessageQueueByName("q3") != nullptr);
  PrintLog();
}

void Main() {
  VEKThrMessageQueue* queue = VEKThrMessageQueue::GetMainThreadMessageQueue();
  std::printf("main=%s again=%d\n", queue != nullptr ? queue->GetName() : "null",
              VEKThrMessageQueue::GetMainThreadMessageQueue() == queue);
  PrintLog();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "capture") Capture();
  else if (mode == "replay") Replay();
  else if (mode == "main") Main();
  else return 2;
  return 0;
}
