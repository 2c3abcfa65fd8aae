// QELSysProcess: a child process started hidden with its output sent to the null device, then
// forgotten, waited for, or kept alive by a watcher thread that reports its end and restarts it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <veksys/export.h>

class VEKUnicodeString;
class QELSysThread;
class QELSysConsumer;

class VEK_API QELSysProcess {
 public:
  // Called with (3, exit code) when a kept-alive child ended, on the watcher thread, and with
  // (2, -1) once it runs again, on the restarter thread. It may call Stop or delete the object.
  using EndCallback = void (*)(int state, int code, void* user);

  // States: 0 created, 1 initialised, 2 running, 3 ending, 4 stopped.
  QELSysProcess();
  // Ends watching; the child keeps running. Must not overlap another operation of the object.
  virtual ~QELSysProcess();
  QELSysProcess(const QELSysProcess&) = delete;
  QELSysProcess& operator=(const QELSysProcess&) = delete;

  // Stores the command line (UTF-8, the program first; a null entry stays empty). 0, or -1 for no
  // arguments or while another thread initialises or starts. Once initialised, 0 and the first
  // arguments stay.
  int Initialize(const char** arguments, int count);
  // The same from one command line, split as QELSysEnvironBuildArgumentFromCommandLine does.
  int Initialize(const char* commandLine);

  // Start the child (states 1, 3 or 4): 0, or -1 (wrong state, busy, not started). StartAndWait
  // returns -1 also when the child's exit code is not 0, and leaves the object stopped (4).
  int StartAndForget(EndCallback callback, void* user);
  int StartAndKeepAlive(EndCallback callback, void* user);
  int StartAndWait();

  // Ends watching and the child (signalled through its own pidfd, never by a reused identifier),
  // then stops the restarter; state 4. Nothing unless running or ending.
  void Stop();
  // Ends watching only: the watcher leaves the child alone and does not restart it.
  void StopPrepare();
  // The child's identifier, 0 when it is known to have ended.
  int GetId();

 protected:
  int Start(bool keepAlive, EndCallback callback, void* user);
  int StartInternal(bool keepAlive, bool wait, EndCallback callback, void* user);
  int Restart();
  static int S_fThreadKeepAlive(void* object);
  static void S_fThreadRestart(int kind, int stopping, void* data, void* object);
  static void S_StopAlert(int kind, int code, void* object);

 private:
  struct Child;

  std::atomic<int32_t> m_state{0};
  std::atomic<uint8_t> m_wait{0};
  uint8_t m_keepAlive = 0;
  int m_argumentCount = 0;
  VEKUnicodeString* m_arguments = nullptr;
  std::atomic<int> m_processId{0};
  QELSysThread* m_watcher = nullptr;
  QELSysConsumer* m_restarter = nullptr;
  EndCallback m_callback = nullptr;
  void* m_user = nullptr;
  std::mutex m_lock;
  Child* m_child = nullptr;  // the child's pidfd handle and the watcher's wake-up event
};
