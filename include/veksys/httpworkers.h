// The worker threads of the HTTP drivers (download and callback threads) and the process-wide
// pools that keep them, and the pool of clients. A driver takes one thread of each kind for a
// request; a thread puts itself back into its pool when the request is done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <veksys/dataqueue.h>
#include <veksys/export.h>
#include <veksys/threads.h>
#include <veksys/wintypes.h>

class QELSysHTTPPerfInfoCB;
class QELSysTrace;
class VEKEvent;
class VEKHttpDriverBase;
class VEKHttpPool;
struct VEKHttpBodyRecord;

// The body records of one request, reference-counted (1 at creation). Blocking reads; bounded
// when made with a maximum. The last release frees the records still queued and their data.
class VEK_API VEKHttpBodyQueue : public QELSysTSDataQueue {
 public:
  // A blocking queue of at most maximumRecords (0: unbounded); null when it cannot be made.
  static VEKHttpBodyQueue* Create(int maximumRecords);
  int32_t AddRef() { return m_references.fetch_add(1) + 1; }
  int32_t Release();
  // Frees the records queued right now, with their data, without waiting.
  void FreeRecords();
  // Waits until the caller's reference is the only one left (the writer has let the queue go).
  void WaitSoleReference();
  // When the caller's reference is the only one, empties the queue for another request and
  // returns true; false otherwise (the queue as it was).
  bool ClearIfSoleReference();

 private:
  VEKHttpBodyQueue() = default;
  ~VEKHttpBodyQueue() override;
  std::atomic<int32_t> m_references{1};
  std::mutex m_releaseGuard;
  std::condition_variable m_released;
};

// The number of records a download queue holds at most before the download thread waits for the
// reader: QELSysHTTPDownloadQueueSize (1 to 4096), default 64 (2 MiB of 32 KB blocks); read once.
VEK_API int VEKHttpDownloadQueueSize();

// Makes and destroys the objects of one pool.
class VEK_API VEKHttpPoolFactory {
 public:
  virtual ~VEKHttpPoolFactory();
  // A new object for pool, or null when it cannot be made.
  virtual void* Create(VEKHttpPool* pool) = 0;
  // Destroys an object made by Create; null is ignored.
  virtual void Destroy(void* object) = 0;
};

// A first-in, first-out pool filled at creation. Thread-safe. Owns its factory.
class VEK_API VEKHttpPool {
 public:
  // Makes the queue and size objects through the factory (a failed create leaves the pool smaller).
  VEKHttpPool(VEKHttpPoolFactory* factory, int size);
  // Takes out as many objects as are queued (each take waits like Get) and destroys them.
  virtual ~VEKHttpPool();
  VEKHttpPool(const VEKHttpPool&) = delete;
  VEKHttpPool& operator=(const VEKHttpPool&) = delete;

  // The oldest queued object, waiting without limit while none is queued; a new one from the
  // factory when the wait ends empty; null without queue.
  void* Get();
  // Appends object; nothing for null. 0, or E_POINTER without queue.
  long Put(void* object);
  // Objects queued right now.
  int Available();

 private:
  QELSysTSDataQueue* m_queue = nullptr;
  VEKHttpPoolFactory* m_factory = nullptr;
};

// What the two kinds of worker thread share: the driver of the current request, the wake event,
// the go, stop and end flags, and the return to the pool.
class VEK_API VEKHttpWorkerThread : public VEKThreads {
 public:
  ~VEKHttpWorkerThread() override;
  using VEKThreads::End;

  // Takes a reference to driver (null allowed); the previous driver gets its release event and
  // loses the reference.
  virtual long SetDriver(VEKHttpDriverBase* driver);
  // Stops the current request at its next block or wait.
  virtual long Stop() = 0;
  // Stop, only while the thread serves driver (a thread back in its pool may serve another).
  long StopFor(const VEKHttpDriverBase* driver);
  // Ends the thread (it leaves at its next wait).
  virtual long End() = 0;
  // The driver of the current request, or null.
  VEKHttpDriverBase* CurrentDriver() const { return m_driver.load(); }

 protected:
  VEKHttpWorkerThread(const char* name, const char* traceName, VEKHttpPool* pool);
  // Sends the go signal; E_FAIL without event.
  long Signal(bool go);
  // Waits for the next go: false when the thread is to end.
  bool WaitForWork();
  // The driver of the request that ends, no longer served (the caller holds its reference).
  VEKHttpDriverBase* ForgetDriver();

  VEKHttpPool* m_pool;
  std::atomic<bool> m_alive{true};
  std::atomic<bool> m_go{true};
  std::atomic<bool> m_work{false};  // a go is pending: only a go starts a request
  QELSysTrace* m_trace = nullptr;
  VEKEvent* m_wakeEvent = nullptr;
  std::atomic<VEKHttpDriverBase*> m_driver{nullptr};
  std::mutex m_control;  // the driver's hand-over against StopFor
};

// Reads the body of the current request from the network in 32 KB blocks into the request's
// queue, while the request's thread (or the callback thread) consumes it. Started by its pool.
class VEK_API VEKThreadHttpDownload : public VEKHttpWorkerThread {
 public:
  explicit VEKThreadHttpDownload(VEKHttpPool* pool);
  ~VEKThreadHttpDownload() override;

  // The download loop.
  int Begin(void* argument) override;
  // Also notes whether the driver has a callback object.
  long SetDriver(VEKHttpDriverBase* driver) override;
  // A bounded queue for the current request: the thread keeps one reference and returns another
  // (null when it cannot be made). With previous, the caller's reference to the queue of its
  // previous request goes with the call: that one serves again when nobody else holds it, else it
  // is released and a new one made.
  QELSysTSDataQueue* CreateInputQueue(QELSysTSDataQueue* previous = nullptr);
  long SetPerformanceCallback(QELSysHTTPPerfInfoCB* callback);
  // Go with true reads the body, with false sends a stop record only; E_FAIL without event.
  long Go(bool go);
  long Stop() override;
  long End() override;
  // Serves the current request on the calling thread instead of the thread's own, as a go with
  // true would: for a body the driver already holds whole, whose reads complete at once and whose
  // records fit the queue. The thread is back in its pool, the release set, when it returns.
  long ServeHere();

 private:
  // One request: the blocks, the end or stop record, the return to the pool and the release.
  long Serve();
  long ReadBlock(uint64_t& total, bool& ended);
  // Appends a record, waiting for room in slices while go and alive hold; false when dropped.
  bool Push(VEKHttpBodyRecord* record, bool whileStopped);

  std::atomic<bool> m_hasCallback{false};
  std::atomic<VEKHttpBodyQueue*> m_queue{nullptr};
  std::atomic<QELSysHTTPPerfInfoCB*> m_performanceCallback{nullptr};
};

// Runs a whole request for a caller that attached a callback object and hands the answer to the
// object record by record. Started by its pool.
class VEK_API VEKThreadHttpCallback : public VEKHttpWorkerThread {
 public:
  explicit VEKThreadHttpCallback(VEKHttpPool* pool);
  ~VEKThreadHttpCallback() override;

  // The callback loop.
  int Begin(void* argument) override;
  // Takes a reference to queue (a download thread's); E_FAIL for null.
  long SetQueue(QELSysTSDataQueue* queue);
  // Go with false returns the thread to its pool without a final record; E_FAIL without event.
  long Go(bool go);
  long Stop() override;
  long End() override;

 private:
  // Releases the queue (its last release frees the records left in it).
  void FreeQueue();

  std::atomic<bool> m_stopped{false};
  std::atomic<VEKHttpBodyQueue*> m_queue{nullptr};
  std::atomic<bool> m_resultDelivered{false};
  int m_mode = 1;
};

// The process-wide pools of download and callback threads, each made on first use with
// GetVEKHttpPoolSize threads. Get waits without limit for a free thread.
class VEK_API VEKHttpPoolManager {
 public:
  // The process-wide manager, or null when it cannot be made.
  static VEKHttpPoolManager* GetInstance();
  VEKThreadHttpDownload* GetDownloadThread();
  // 0, E_POINTER when the pool cannot be made; nothing for null.
  long PutDownloadThread(VEKThreadHttpDownload* thread);
  VEKThreadHttpCallback* GetCallbackThread();
  long PutCallbackThread(VEKThreadHttpCallback* thread);
  // The pools themselves (made on first call), for their sizes.
  VEKHttpPool* DownloadPool();
  VEKHttpPool* CallbackPool();
};

// Factories of the two kinds of thread: a new thread started at once; destroying one ends it,
// wakes it, joins it and deletes it.
class VEK_API VEKHttpDownloadThreadFactory : public VEKHttpPoolFactory {
 public:
  void* Create(VEKHttpPool* pool) override;
  void Destroy(void* object) override;
};
class VEK_API VEKHttpCallbackThreadFactory : public VEKHttpPoolFactory {
 public:
  void* Create(VEKHttpPool* pool) override;
  void Destroy(void* object) override;
};

class VEKHttpFileClient;

// The process-wide client pool: a holder of the pool, made with QELSysHTTPCommunicationPoolSize
// (1 to 8, default 4; read once) file clients on the first call; null when the holder cannot be
// made (a later call tries again).
VEK_API VEKHttpPool** QELSysHTTPCommunicationGetPool();
// The oldest pooled client, waiting without limit while none is free; null without pool.
VEK_API VEKHttpFileClient* QELSysHTTPCommunicationPoolGetClient(VEKHttpPool** holder);
// Appends client to the pool (nothing without client or pool); 0.
VEK_API long QELSysHTTPCommunicationPoolPutClient(VEKHttpPool** holder, VEKHttpFileClient* client);

// File clients (no client name, HTTP 1.1); destroying one cancels it, then deletes it.
class VEK_API VEKHttpFileClientFactory : public VEKHttpPoolFactory {
 public:
  void* Create(VEKHttpPool* pool) override;
  void Destroy(void* object) override;
};
