// Message queues: named mailboxes of VEKThrMessage objects that any thread puts into and one thread
// handles in cycles (by waiting on the queue, or on the main thread through the hidden-window
// messenger), optionally connected to a queue of another process over TCP, and their recording.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/thrmessage.h>
#include <veksys/wintypes.h>

class VEKSockets;
class VEKSocketConnector;

namespace vek::messaging {
struct StoreState;
struct QueueRecord;
}  // namespace vek::messaging

// Results of Connect and AcceptExternConnections besides 0 and -1.
constexpr int VEKMsgQAlreadyAccepting = 30721;
constexpr int VEKMsgQListenFailed = 30722;

enum VEKMsgQSchedulePolicy : unsigned int {
  VEKMsgQOneByOne = 0,    // one message per cycle, oldest first
  VEKMsgQLastOnly = 1,    // only the newest; older ones are released unhandled
  VEKMsgQAllAtOnce = 2,   // every stored message in one array
};

enum VEKMsgQStopPolicy : int {
  VEKMsgQNeverStop = 0,
  VEKMsgQStopAfterOne = 1,
  VEKMsgQStopOnAnswer = 2,  // stop when the handler answers VEKMsgQStop
};

// A handler's answer; VEKMsgQStop ends a loop under VEKMsgQStopOnAnswer.
enum VEKMsgQLoopControl : int { VEKMsgQContinue = 0, VEKMsgQStop = 1 };

// A first-in first-out store of message references. Every operation is thread-safe.
class VEK_API VEKThrMessageStore {
 public:
  VEKThrMessageStore();
  // Releases every stored message.
  ~VEKThrMessageStore();
  VEKThrMessageStore(const VEKThrMessageStore&) = delete;
  VEKThrMessageStore& operator=(const VEKThrMessageStore&) = delete;

  // Takes a reference of its own: 0, or -1 (store unchanged) for null or when it cannot grow.
  int Put(VEKThrMessage* message);
  // The oldest message with the store's reference (the caller releases it), or null.
  VEKThrMessage* TakeFirst();
  // The newest message with the store's reference; every older one is released. Null when empty.
  VEKThrMessage* TakeLast();
  // A malloc'd array of every message (with the store's references) and a null, or null when
  // empty; the caller releases the messages and frees the array.
  VEKThrMessage** TakeAll();
  unsigned int Count();

 private:
  friend struct vek::messaging::StoreState;
  vek::messaging::StoreState* m_state;
};

// A named mailbox. PutMsg is thread-safe; one thread at a time should handle a queue (Wait, or the
// main thread once the queue reacts from the main loop). Derive and replace the two handlers.
class VEK_API VEKThrMessageQueue {
 public:
  // name may be null; a named queue takes part in recording and replay.
  explicit VEKThrMessageQueue(const char* name = nullptr);
  // A copy shares the original's record (one reference each) and keeps its own copy of the name.
  VEKThrMessageQueue(const VEKThrMessageQueue& other);
  VEKThrMessageQueue& operator=(const VEKThrMessageQueue& other);
  // Stops accepting peer connections; a wait in progress on another thread ends without handling.
  virtual ~VEKThrMessageQueue();

  // Stores the message (or, while connected, writes it to the peer) and wakes the queue's handler:
  // 0; 1 when the main-thread notification could not be posted; -1 without record, when the store
  // cannot hold the message, or when the peer write failed. The holder's reference is dropped.
  virtual int PutMsg(VEKThrMessage_var message);
  // The oldest stored message (an empty holder without).
  virtual VEKThrMessage_var GetFirstMessage();
  // The newest stored message; older ones are released.
  virtual VEKThrMessage_var GetLastMessage();
  // Every stored message in a null-terminated malloc'd array, or null; the caller owns both.
  virtual VEKThrMessage** GetMessages();
  // Sends every later put to the queue accepting connections on host:port. 0; 30721 when this queue
  // accepts connections itself; -1 when the connection fails.
  virtual int Connect(const char* host, unsigned short port);
  // Listens on port (0: any free one; see GetPort) at the address of the VEKThrMsgQListenAddress
  // setting, 127.0.0.1 by default; messages read from connecting peers are put into the queue.
  // 0; 30721 when already accepting; 30722 when the listener cannot be declared.
  virtual int AcceptExternConnections(unsigned short port);
  virtual void SetPolicy(VEKMsgQSchedulePolicy policy);
  // Handles cycles on the calling thread. loop 0 only waits (at most timeoutMs, -1 without limit)
  // for a message to be stored. Otherwise each cycle waits the same way, then hands messages to
  // the handlers by the schedule policy, until the stop policy ends the loop.
  virtual void Wait(int loop, int timeoutMs, VEKMsgQStopPolicy stop);
  // Makes every later put post one handling cycle to the main thread (the hidden-window messenger,
  // made here: call it on the main thread first). Answers -1.
  virtual int ReactFromMainLoop();
  virtual int CeaseReactingFromMainLoop();
  // Default handlers release what they are given and answer VEKMsgQStop.
  virtual int MessageHandler(VEKThrMessage_var message);
  virtual int MultipleMessagesHandler(VEKThrMessage** messages);
  virtual int GetHandler();
  // The listening port, or 0 when not accepting connections.
  virtual int GetPort();

  // Wait, with the cycles flagged as main-loop cycles for recording.
  void WaitFromThrMessageQ(int loop, int timeoutMs, VEKMsgQStopPolicy stop);
  // Replay: hands a replayed array (count messages) to the handler the policy names. 0; E_FAIL
  // without record.
  HRESULT ThrReplayHandlers(VEKThrMessage** messages, int count);
  const char* GetName() const { return m_name; }

  // The queue that "InstallVEKMainThreadMessageQueue" of KR4FM installs (asked once), or null.
  static VEKThrMessageQueue* GetMainThreadMessageQueue();
  // In replay mode the first live queue registered under name, else null.
  static VEKThrMessageQueue* GetMessageQueueByName(const char* name);
  // 1 when VEKThrMsgRecord and VEKRECORDCAPTURE (VEKRECORDREPLAY) were set at load time, else 0.
  static int VEKThrMessageQueueCapture();
  static int VEKThrMessageQueueReplay();

 private:
  friend struct vek::messaging::QueueRecord;
  void RunLoop(int loop, int timeoutMs, VEKMsgQStopPolicy stop, bool mainLoop);
  int HandleCycle(vek::messaging::QueueRecord* record, bool mainLoop, bool* ended);
  int ReplayCycle(vek::messaging::QueueRecord* record, bool* ended);
  void Link();

  vek::messaging::QueueRecord* m_record;
  char* m_name;
};

extern "C" {
// Makes the main-loop notification use "VEKCsbMessageQueueEvt" of VEKSrvMainInfra (resolved by the
// next ReactFromMainLoop) instead of the hidden-window messenger.
VEK_API void VEKSysThrMQDeclareMainLight();
// Replay: reads the next recorded cycle and hands it to the queue it names. 0, or -1 when nothing
// could be read, the queue is unknown or its handler failed.
VEK_API int ThrMsgReplayWait();
}
