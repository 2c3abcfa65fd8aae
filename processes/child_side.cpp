// The child side of the protocol: the install with its options and card, the child's server and
// its dispatch with the registry of attached parents, the exit watch of the parent, and the
// uninstall.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <system_error>

#include <veksys/consumer.h>
#include <veksys/processparent.h>
#include <veksys/rpc.h>
#include <veksys/threadwrappers.h>

#include "platform/wait/handles.h"
#include "platform/net/peer_user.h"
#include "platform/process/process_watch.h"
#include "platform/wait/thread_info.h"
#include "processes/child_handle.h"

namespace vek::processes {

namespace {

// Longest single wait of the exit watch, and so about the delay until it notices that status has
// changed.
constexpr DWORD kWatchPeriodMs = 800;

// A reference for a thread that runs on the handle; the last one frees what such a thread reads.
void TakeReference(ChildHandle* child) { child->references.fetch_add(1); }

// fetch_sub returns the count before the decrement, so 1 marks the last holder. The copied
// arguments are freed here and not in Release, because a detached main function may still be
// reading them.
void DropReference(ChildHandle* child) {
  if (child->references.fetch_sub(1) != 1) return;
  for (int i = 0; i < child->argumentCount; ++i) std::free(child->arguments[i]);
  std::free(child->arguments);
  delete child;
}

// A line written by a thread that may outlive the uninstall, which destroys the trace.
template <typename Write>
void LateLine(ChildHandle* child, const Write& write) {
  // Held during the write as well: Release destroys the trace under the same lock, so a line is
  // either finished before that or skipped.
  std::lock_guard<std::mutex> lock(child->lifetime);
  if (!child->uninstalled) write(child->trace);
}

// The returned text belongs to the caller, which releases it with free; the callback must
// therefore return malloc'ed memory or null.
char* CallBack(ChildHandle* child, int procedure, const char* message) {
  return child->callback != nullptr ? child->callback(procedure, message, child->messageUser) : nullptr;
}

// A system_error from the join is swallowed, so that an exit request or an uninstall carries on
// with its remaining steps.
void JoinThread(QELSysThreadCxx* thread) {
  try {
    thread->Join();
  } catch (const std::system_error&) {
  }
}

// Runs for a request that reached the server loop. The user's callback sees every well-formed
// request first, the protocol's own exit and register included, but its text is used as the answer
// only where the request is neither an exit nor refused.
void ChildDispatch(QELSysRpcData* request, QELSysRpcData* answer, int* breakFlag, void* user) {
  auto* child = static_cast<ChildHandle*>(user);
  if (child == nullptr) return;
  if (request == nullptr || answer == nullptr || breakFlag == nullptr) {
    child->status.store(-1);
    return;
  }
  answer->Reset();
  child->status.store(0);
  const int procedure = request->GetAction();
  const char* message = request->GetMessageW();
  char* candidate = CallBack(child, procedure, message);
  if (procedure == kProcedureExit) {
    std::free(candidate);
    // With joinFlag the answer is held back until the main function has ended, so the requester
    // learns that the work is done. joinFlag is set only when a main function was given; the
    // server then runs on the installing thread, so it never joins itself here.
    if (child->joinFlag != 0 && child->mainThread != nullptr && child->mainThread->Joinable()) {
      VEK_PC_INFO(child->trace, "  Exit request, waiting to finish (ParentId:%d)", child->parentId);
      JoinThread(child->mainThread);
      VEK_PC_INFO(child->trace, "  Exit request, finished (ParentId:%d)", child->parentId);
    }
    answer->SetAction(kAnswerDone);
    *breakFlag = -1;
    // Also ends the exit watch, which leaves its loop on a non-zero status.
    child->status.store(-1);
    return;
  }
  if (procedure == kProcedureRegister || procedure == kProcedureUnregister) {
    int pid = 0, port = 0;
    // An unregister needs just "pid"; a register needs "port" too.
    bool valid = child->registry != nullptr && ReadIntegerMember(message, "pid", &pid);
    if (valid && procedure == kProcedureRegister) {
      // The registered port receives every later child message: it must be the named process's
      // own listening socket, of this user.
      valid = ReadIntegerMember(message, "port", &port) && platform::ProcessListensOnPort(pid, port);
    }
    if (!valid) {
      std::free(candidate);
      answer->SetAction(kAnswerRefused);
      return;
    }
    // The consumer thread walks this map while sending. Registering a pid again replaces its port:
    // pid 40 with 5001 and then 5002 leaves one entry, 5002. Erasing an unknown pid changes
    // nothing.
    std::lock_guard<std::mutex> lock(child->registryMutex);
    if (procedure == kProcedureRegister) {
      (*child->registry)[pid] = port;
    } else {
      child->registry->erase(pid);
    }
  }
  if (candidate != nullptr) {
    answer->Set(kAnswerDone, candidate);
    std::free(candidate);
  }
}

// The child's server loop, on the installing thread or the main thread.
void Serve(ChildHandle* child) {
  // Without a callback no server is started: the call returns at once, and a thread that runs
  // ServeMain ends with it.
  if (child->callback == nullptr || child->watcher == nullptr) return;
  QELSysRpcServerListen(child->processPort, &ChildDispatch, child);
  LateLine(child, [child](QELSysTrace* trace) {
    VEK_PC_INFO(trace, "Listen is now off (ParentId:%d) with code %d", child->parentId, child->status.load());
  });
}

// Gives back the reference that the install took for this thread; child must not be touched after
// that.
int ServeMain(void* user) {
  auto* child = static_cast<ChildHandle*>(user);
  Serve(child);
  DropReference(child);
  return 0;
}

// Any non-zero result of the main function is recorded as -1. The result is stored inside
// LateLine, so it is dropped when the uninstall has already happened.
int ChildMain(void* user) {
  auto* child = static_cast<ChildHandle*>(user);
  const int result = child->main(child->argumentCount, child->arguments, child, child->mainUser) != 0 ? -1 : 0;
  LateLine(child, [child, result](QELSysTrace* trace) {
    VEK_PC_INFO(trace, "Child process now finished with code %d (ParentId: %d)", result, child->parentId);
    child->mainResult = result;
  });
  DropReference(child);
  return 0;
}

// Turns the end of the parent into an exit request. Access denied means that the parent cannot be
// watched, so the thread just ends; any result other than that or kOpened is treated as a parent
// already gone and goes straight to the exit.
int ExitWatch(void* user) {
  auto* child = static_cast<ChildHandle*>(user);
  platform::ProcessEndWatch watch;
  const platform::ProcessEndWatch::OpenResult opened = watch.Open(child->parentId);
  if (opened == platform::ProcessEndWatch::OpenResult::kAccessDenied) return 0;
  if (opened == platform::ProcessEndWatch::OpenResult::kOpened) {
    for (;;) {
      // A non-zero status means that an exit was already accepted, so no second request is needed.
      if (child->status.load() != 0 || child->watchStop.load()) return 0;
      if (watch.WaitForEnd(child->watchWake, kWatchPeriodMs)) break;
    }
  }
  // The uninstall may have started just as the parent ended; it stops the server itself.
  if (child->watchStop.load()) return 0;
  // Goes through the child's own port, so the server loop ends by the same path as for an exit
  // sent by a parent.
  if (RequestOnPort(child->processPort, kProcedureExit, kExitMessage, nullptr) != 0)
    VEK_PC_WARNING(child->trace, "Exit (%d) request FAILED.", kProcedureExit);
  // The callback is told directly as well, with a null message, even if the server could not be
  // reached.
  std::free(CallBack(child, kProcedureExit, nullptr));
  return 0;
}

// Reads "--pport", "--ppid" and "--cport" (the first of each, any case) while copying.
bool CopyArguments(ChildHandle* child, int count, const char** arguments) {
  // At least one slot, so a count of zero still yields a non-null array.
  child->arguments = static_cast<char**>(std::calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(char*)));
  if (child->arguments == nullptr) {
    VEK_PC_ERROR(child->trace, "Could NOT allocate arguments array.");
    return false;
  }
  bool seenProcessPort = false, seenParent = false, seenChildrenPort = false;
  for (int i = 0; i < count; ++i) {
    if (arguments[i] == nullptr) return false;
    child->arguments[i] = strdup(arguments[i]);
    if (child->arguments[i] == nullptr) return false;
    // Advanced after each successful copy, so DropReference frees exactly the strings that exist:
    // a failure on the third argument leaves 2.
    child->argumentCount = i + 1;
    // The last argument has no value behind it, so it is copied but not read as an option.
    if (i + 1 >= count || arguments[i + 1] == nullptr) continue;
    // Text that is not a number gives 0. The value is not skipped, so it is examined as an option
    // in the next round: "--ppid --cport 7" sets parentId to 0 and childrenPort to 7.
    const int value = std::atoi(arguments[i + 1]);
    if (!seenProcessPort && IsOption(arguments[i], "--pport")) {
      seenProcessPort = true;
      child->processPort = value;
    } else if (!seenParent && IsOption(arguments[i], "--ppid")) {
      seenParent = true;
      child->parentId = value;
    } else if (!seenChildrenPort && IsOption(arguments[i], "--cport")) {
      seenChildrenPort = true;
      child->childrenPort = value;
      VEK_PC_INFO(child->trace, "[--cport] Child port number is set to %d.", value);
    }
  }
  return true;
}

// Replaces a port given by "--pport" with a free one, which the card's name then carries. The
// stream stays open until Release.
bool PublishOwnCard(ChildHandle* child) {
  child->processPort = QELSysRpcGetFreePortNumber();
  child->card = PublishCard(child->pid.load(), child->processPort, child->trace, &child->cardPath);
  return child->card != nullptr && CardExists(child->cardPath);
}

// Everything the install made, in the uninstall's order; the handle goes with its last reference.
void Release(ChildHandle* child) {
  // Stopped first, since its jobs use the registry and the trace that are taken down below. The
  // null checks let a partly finished install come through here too.
  if (child->consumer != nullptr) child->consumer->Stop();
  delete child->consumer;
  child->consumer = nullptr;
  if (child->watcherRunning) {
    // The flag is set before the event, so that the woken watch finds it and returns instead of
    // waiting again.
    child->watchStop.store(true);
    if (child->watchWake != nullptr) platform::SetEventObject(child->watchWake);
    // The watch uses watchWake and the trace, so it must have ended before either goes.
    child->watcher->Join();
  }
  delete child->mainThread;
  child->mainThread = nullptr;
  delete child->watcher;
  child->watcher = nullptr;
  if (child->watchWake != nullptr) platform::CloseHandleObject(child->watchWake);
  child->watchWake = nullptr;
  if (child->card != nullptr) std::fclose(child->card);  // the file stays for a later clean-up
  child->card = nullptr;
  {
    // Cleared under the lock because SendingJob tests the pointer under it before walking the map.
    std::lock_guard<std::mutex> lock(child->registryMutex);
    delete child->registry;
    child->registry = nullptr;
  }
  VEK_PC_INFO(child->trace, "Children process uninstalled (ParentId:%d)", child->parentId);
  {
    // The flag and the destruction share one locked step, so LateLine cannot find the flag unset
    // and the trace gone.
    std::lock_guard<std::mutex> lock(child->lifetime);
    child->uninstalled = true;
    QELSysTraceDestroy__(&child->trace);
  }
  // The count starts at 1 for the install itself. If a detached thread still holds its reference,
  // the handle lives on until that thread drops it.
  DropReference(child);
}

// On false the handle is left as far as it got, and the caller passes it to Release.
bool InstallChild(ChildHandle* child, int count, const char** arguments) {
  if (!CopyArguments(child, count, arguments)) return false;
  child->consumer = new (std::nothrow) QELSysConsumer;
  child->watcher = new (std::nothrow) QELSysThread;
  child->watchWake = platform::CreateEventObject(true, false);
  if (child->consumer == nullptr || child->watcher == nullptr || child->watchWake == nullptr) return false;
  child->consumer->Start(-1, nullptr, nullptr);
  if (child->watcher->SetFunction(&ExitWatch, child, 0) != 0) return false;
  // A child without a parent has nothing to watch and publishes its port by a card instead. The
  // watcher object exists all the same, and Serve requires it, but it is never run.
  if (child->parentId < 1) {
    if (!PublishOwnCard(child)) return false;
  } else {
    if (child->watcher->Run() != 0) return false;
    child->watcherRunning = true;
    VEK_PC_INFO(child->trace, "Children process installed (ParentId:%d)", child->parentId);
  }
  child->registry = new (std::nothrow) std::map<int, int>;
  return child->registry != nullptr;
}

}  // namespace

ChildHandle* ChildOf(void* handle) { return static_cast<ChildHandle*>(HandleOf(handle, HandleKind::kChild)); }

}  // namespace vek::processes

using vek::processes::ChildHandle;

// With a main function, that function gets its own thread while this call serves requests and
// returns when the server loop ends; *handle stays null until then. Without one, the server gets
// the thread and the call returns at once. *handle must be null on entry and remains null on
// failure.
void QELSysProcessChildInstall(void** handle, int count, const char** arguments, int joinFlag,
                               QELSysProcessChildMainFunction main, void* mainUser,
                               QELSysProcessMessageCallback callback, void* messageUser) {
  if (handle == nullptr || arguments == nullptr || *handle != nullptr) return;
  auto* child = new (std::nothrow) ChildHandle;
  if (child == nullptr) return;
  QELSysTraceCreate__(&child->trace, vek::processes::kTraceName);
  vek::processes::DeleteStaleCards(child->trace);
  child->callback = callback;
  child->messageUser = messageUser;
  // Set before InstallChild, which puts the pid into the card's name.
  child->pid.store(static_cast<int>(vek::platform::CurrentProcessId()));
  child->main = main;
  child->mainUser = mainUser;
  bool installed = false;
  try {
    installed = vek::processes::InstallChild(child, count, arguments);
    if (installed) {
      // Taken before the thread starts, since a short main function could otherwise finish and
      // drop the last reference while the install still uses the handle.
      vek::processes::TakeReference(child);
      if (main != nullptr) {
        child->joinFlag = joinFlag;
        child->mainThread = new QELSysThreadCxx(&vek::processes::ChildMain, child);
      } else {
        child->mainThread = new QELSysThreadCxx(&vek::processes::ServeMain, child);
      }
    }
  } catch (const std::exception&) {
    // The thread was not created, so nobody else would return its reference: the count goes from 2
    // to 1 here and Release takes it to 0.
    if (child->mainThread == nullptr && installed) vek::processes::DropReference(child);
    installed = false;
  }
  if (!installed) {
    vek::processes::Release(child);
    return;
  }
  if (main != nullptr) vek::processes::Serve(child);
  *handle = child;
}

// Ends the main thread in one of three ways before Release: join it when joinFlag is set, detach a
// main function otherwise, or ask a server thread to exit and join it.
void QELSysProcessChildUninstall(void** handle) {
  if (handle == nullptr) return;
  ChildHandle* child = vek::processes::ChildOf(*handle);
  if (child == nullptr) return;
  *handle = nullptr;
  QELSysThreadCxx* thread = child->mainThread;
  if (thread != nullptr && thread->Joinable()) {
    // Waits for the main function without a time limit.
    if (child->joinFlag != 0) {
      VEK_PC_INFO(child->trace, "  Joining child main thread (ParentId:%d)", child->parentId);
      vek::processes::JoinThread(thread);
      VEK_PC_INFO(child->trace, "  Child main thread joined (ParentId:%d)", child->parentId);
    } else if (child->main != nullptr) {
      // The thread keeps its own reference, so the handle and the arguments stay valid while it
      // runs on.
      thread->Detach();
      VEK_PC_INFO(child->trace, "  Detach child main thread (ParentId:%d)", child->parentId);
    } else {
      void* client = nullptr;
      QELSysRpcClientNew(&client, child->processPort);
      // Without a client the server cannot be asked to stop, and a join could wait forever.
      if (client == nullptr) {
        thread->Detach();
        VEK_PC_WARNING(child->trace, "  Force detaching main thread (ParentId:%d)", child->parentId);
      } else {
        QELSysRpcData request, answer;
        request.Set(vek::processes::kProcedureExit, vek::processes::kExitMessage);
        // Only a running server can take it; one that never ran has ended its thread already.
        if (QELSysRpcClientRequest(client, &request, &answer) != 0)
          VEK_PC_WARNING(child->trace, "Exit (%d) request FAILED.", vek::processes::kProcedureExit);
        QELSysRpcClientDelete(&client);
        VEK_PC_INFO(child->trace, "  Joining main wait thread (ParentId:%d)", child->parentId);
        vek::processes::JoinThread(thread);
        VEK_PC_INFO(child->trace, "  Child main wait thread joined (ParentId:%d)", child->parentId);
      }
    }
  }
  vek::processes::Release(child);
}
