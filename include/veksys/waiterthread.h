// The waiter thread: one process-wide thread that waits on handles and calls their callbacks, and
// its child socket waiter, which reads peer connections of message queues into their queues and
// hands readable descriptors to the main thread through the hidden-window messenger.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/threads.h>
#include <veksys/thrwinmessenger.h>

class VEKThrMessageQueue;
class VEKSocketConnector;

namespace vek::messaging {
struct WaiterState;
}

// The caller's record of a watched handle: function(first, second, record) runs on the waiter's
// thread while the handle is signalled.
struct VEKHandleCB {
  void (*function)(void* first, void* second, VEKHandleCB* record);
  void* first;
  void* second;
};

// Both roles of the waiter: without parent the handle waiter, with parent the socket waiter.
class VEK_API VEKWaiterThread : public VEKThreads {
 public:
  explicit VEKWaiterThread(VEKWaiterThread* parent = nullptr);
  // Frees the tables without stopping the thread.
  ~VEKWaiterThread() override;
  VEKWaiterThread(const VEKWaiterThread&) = delete;
  VEKWaiterThread& operator=(const VEKWaiterThread&) = delete;
  int Begin(void* argument) override;

  // The descriptor interface of the socket waiter (made on first use). AddSimpleFD: 0, -1 for a
  // null record or a full slot table. RemoveFd: the record, or null when not registered.
  int AddSimpleFD(int fd, VEKDescCB* record);
  VEKDescCB* RemoveFd(int fd);
  int AddQueueListener(VEKThrMessageQueue* queue, VEKSocketConnector* listener);
  void ForgetQueue(VEKThrMessageQueue* queue);
  int SuspendFd(int fd, int suspend);
  // Handles (handle waiter only): 0, or -1 for null or when 64 are watched.
  int AddHandle(void* handle, VEKHandleCB* record, int disabled);
  VEKHandleCB* RemoveHandle(void* handle);

 private:
  // The socket waiter's state (this one's, or the child's, made when make is set), or null.
  vek::messaging::WaiterState* SocketState(bool make);
  int HandleBody();
  int SocketBody();
  // A polled descriptor's readiness, for the registration (slot and its serial) it was polled as.
  void Serve(int fd, bool invalid, int slot, unsigned serial);
  vek::messaging::WaiterState* m_state;
};

class VEK_API VEKWaiterThreadWrapper {
 public:
  // The singleton around the started handle waiter, made on first use.
  static VEKWaiterThreadWrapper* GetWaiterThread();
  int AddHandle(void* handle, VEKHandleCB* record, int disabled);
  VEKHandleCB* RemoveHandle(void* handle);
  ~VEKWaiterThreadWrapper();

 private:
  explicit VEKWaiterThreadWrapper(VEKWaiterThread* waiter);
  VEKWaiterThread* m_waiter;
  static VEKWaiterThreadWrapper* _TheSingleton;
};

extern "C" {
// Watches fd for the main thread: record->callback runs there once per readiness, and fd is not
// reported again until it has returned. 0 registered, 1 failed.
VEK_API int VEKSimpleFDadd(int fd, VEKDescCB* record);
// Stops watching fd; a report still pending runs no callback. The record, or null.
VEK_API VEKDescCB* VEKSimpleFDrmv(int fd);

// The process-wide descriptor slot table (1,024 entries). Add: the slot, or -1 when full.
VEK_API int VEKFdSlotAdd(long long fd);
VEK_API int VEKFdSlotFind(long long fd);
VEK_API int VEKFdSlotRemoveFd(long long fd);
VEK_API long long VEKFdSlotRemoveAt(int slot);
VEK_API long long VEKFdSlotGet(int slot);

// The handle waiter, made and started on first use.
VEK_API VEKWaiterThread* VEKWaiterThreadGet();
VEK_API int VEKWaiterThreadAddQueueListener(VEKThrMessageQueue* queue, VEKSocketConnector* listener);
VEK_API void VEKWaiterThreadForgetQueue(VEKThrMessageQueue* queue);
// Leaves fd out of the socket waiter's poll until resumed; a resume of -1 only wakes it. 0, or -1
// for a descriptor that is not registered.
VEK_API int VEKWaiterThreadSuspendFd(int fd);
VEK_API int VEKWaiterThreadResumeFd(int fd);
VEK_API int VEKWaiterThreadAddHandle(void* handle, VEKHandleCB* record, int disabled);
VEK_API VEKHandleCB* VEKWaiterThreadRemoveHandle(void* handle);
}
