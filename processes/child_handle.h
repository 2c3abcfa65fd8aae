// The child handle of the parent/child protocol, shared by the install and the child messages.
#pragma once

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/wait/handles.h"
#include "processes/parent_child.h"

class QELSysThread;
class QELSysThreadCxx;
class QELSysConsumer;

namespace vek::processes {

struct ChildHandle : ProtocolHandle {
  ChildHandle() : ProtocolHandle(HandleKind::kChild) {}
  std::atomic<int> status{0};  // -1 once an exit request was accepted
  int parentId = 0;
  int processPort = 0;
  int childrenPort = 0;
  int mainResult = 0;
  int joinFlag = 0;
  int argumentCount = 0;
  char** arguments = nullptr;
  QELSysProcessChildMainFunction main = nullptr;
  void* mainUser = nullptr;
  QELSysProcessMessageCallback callback = nullptr;
  void* messageUser = nullptr;
  QELSysThread* watcher = nullptr;
  bool watcherRunning = false;
  std::atomic<bool> watchStop{false};
  platform::Handle watchWake = nullptr;  // wakes the exit watch for the uninstall
  QELSysConsumer* consumer = nullptr;
  QELSysThreadCxx* mainThread = nullptr;
  std::FILE* card = nullptr;
  std::string cardPath;
  std::map<int, int>* registry = nullptr;  // attached parents: identifier to port
  std::mutex registryMutex;
  // The uninstall's ownership and each running thread's: the last one frees the handle, so a
  // detached main function returning late writes into live memory.
  std::atomic<int> references{1};
  std::mutex lifetime;
  bool uninstalled = false;
};

// The child handle behind handle, null for a null handle or a parent handle.
ChildHandle* ChildOf(void* handle);

}  // namespace vek::processes
