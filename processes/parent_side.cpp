// The parent side of the protocol: starting or attaching to a child, the parent's server and
// its dispatch, requests to the child, the end alert of a kept-alive child and the release.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <veksys/cmdline.h>
#include <veksys/processparent.h>
#include <veksys/processutils.h>
#include <veksys/rpc.h>
#include <veksys/sysprocess.h>
#include <veksys/threadwrappers.h>

#include "platform/fs/path_text.h"
#include "platform/wait/thread_info.h"
#include "processes/command_line.h"
#include "processes/parent_child.h"

namespace vek::processes {

namespace {

// Runs the parent's end of a two-process protocol in which each side can send requests to a port
// of the other. A start creates a ParentHandle, and StartParent then either launches a child or
// attaches to a running one; the caller receives the handle only when every step succeeded,
// otherwise Release takes it down. With a message callback, a listener thread serves requests
// through ParentDispatch; without one there is no server and no attaching. The mutex orders sends,
// the client swap in EndAlert and the release. The releasing flag is set before the mutex is
// taken, so that threads the release must join can finish.
constexpr int kProcessRunning = 2;
constexpr int kProcessRestarted = 2;
constexpr int kProcessEnded = 3;
// Goes with kAttachPause: 20 tries with 50 ms between them make about one second, so the two must
// change together.
constexpr int kAttachTriesPerSecond = 20;
constexpr auto kAttachPause = std::chrono::milliseconds(50);
constexpr auto kAlertLockPause = std::chrono::milliseconds(1);

// The state of one parent, owned by the caller's handle from a successful start until Release. The
// inherited pid is atomic because it is read without the mutex while EndAlert may store a new one.
struct ParentHandle : ProtocolHandle {
  ParentHandle() : ProtocolHandle(HandleKind::kParent) {}
  QELSysProcess* process = nullptr;  // null for an attached parent
  int ownId = 0;
  // Launched child: the port passed as --pport, to which the client sends. Attached child: the
  // port of this parent's own server, told to the child on registering.
  int processPort = 0;
  // The opposite role of processPort. Launched child: the port this parent serves, passed as
  // --cport. Attached child: the port from the child's card, to which the client sends. It stays 0
  // for a launch without a callback.
  int childrenPort = 0;
  int serverPort = 0;  // the port of the listening thread's server
  // EndAlert may replace it while the parent is in use, so a send must hold the mutex for as long
  // as it uses it.
  void* client = nullptr;
  QELSysProcessMessageCallback callback = nullptr;
  void* messageUser = nullptr;
  // Null while no server was started; StopListening joins and deletes it.
  QELSysThreadCxx* listener = nullptr;
  std::mutex mutex;
  QELSysProcessEndCallback endCallback = nullptr;
  void* endUser = nullptr;
  // Set before the release takes the mutex: the server breaks at its next request, and an end
  // alert waiting for the mutex gives up rather than wait for a release that joins its thread.
  std::atomic<bool> releasing{false};
};

// Null for a null handle and for a child's handle, so callers need only one check.
ParentHandle* ParentOf(void* handle) { return static_cast<ParentHandle*>(HandleOf(handle, HandleKind::kParent)); }

// Runs on the listener thread for each request. It must not take the mutex, because Release holds
// it while joining this thread. The callback's text is not sent back: it is freed here with free,
// so it must be null or come from malloc, and the child gets the answer as Reset left it.
void ParentDispatch(QELSysRpcData* request, QELSysRpcData* answer, int* breakFlag, void* user) {
  auto* parent = static_cast<ParentHandle*>(user);
  if (answer != nullptr) answer->Reset();
  if (parent == nullptr) return;
  // Tested before the callback, so the request StopListening sends to wake the server ends the
  // loop and never reaches the user's callback.
  if (parent->releasing.load()) {
    if (breakFlag != nullptr) *breakFlag = -1;
    return;
  }
  if (parent->callback != nullptr && request != nullptr)
    std::free(parent->callback(request->GetAction(), request->GetMessageW(), parent->messageUser));
}

int ListenMain(void* user) {
  auto* parent = static_cast<ParentHandle*>(user);
  QELSysRpcServerListen(parent->serverPort, &ParentDispatch, parent);
  return 0;
}

bool StartListening(ParentHandle* parent, int port) {
  // Set before the thread exists, since ListenMain reads it without a lock.
  parent->serverPort = port;
  try {
    parent->listener = new QELSysThreadCxx(&ListenMain, parent);
  } catch (const std::exception&) {
    parent->listener = nullptr;
    return false;
  }
  // On a timeout the listener stays set. The caller reports a failed start, and Release then joins
  // the thread through StopListening.
  return WaitUntilListening(port);
}

// Ends the server: the dispatch breaks on this one request once releasing is set. Joining, not
// detaching, so that no request reaches the handle after it is freed.
void StopListening(ParentHandle* parent) {
  if (parent->listener == nullptr) return;
  // The result does not matter: the request only wakes a server that is waiting for work, so that
  // its dispatch sees the flag.
  RequestOnPort(parent->serverPort, -1, nullptr, nullptr);
  try {
    parent->listener->Join();
  } catch (const std::system_error&) {
  }
  delete parent->listener;
  parent->listener = nullptr;
}

// Called by the process object when the child's state changes. Only a restart needs work on the
// handle; the user's end callback is told of each state, also when the lock was given up because
// of a release.
void EndAlert(int state, int code, void* user) {
  auto* parent = static_cast<ParentHandle*>(user);
  if (state == kProcessEnded) VEK_PC_WARNING(parent->trace, "Kill alert received (step:%d, exit:%d)", state, code);
  if (state == kProcessRestarted) {
    // Polled rather than waited for: a release holding the mutex joins this very thread.
    std::unique_lock<std::mutex> lock(parent->mutex, std::defer_lock);
    while (!parent->releasing.load() && !lock.try_lock()) std::this_thread::sleep_for(kAlertLockPause);
    // Not owned means that a release has begun. The client is then left alone, as Release deletes
    // it itself.
    if (lock.owns_lock()) {
      // The old client belonged to the process that ended. The restarted child was given the same
      // command line and so the same --pport, which is why the port stays while the client and the
      // identifier are renewed.
      QELSysRpcClientDelete(&parent->client);
      QELSysRpcClientNew(&parent->client, parent->processPort);
      parent->pid.store(parent->process->GetId());
      VEK_PC_WARNING(parent->trace, "Try managing RPC (step:%d)", state);
    }
  }
  // The lock's scope has ended here, so the callback can send through this parent without blocking
  // on a mutex its own thread holds.
  if (parent->endCallback != nullptr) parent->endCallback(state, code, parent->endUser);
}

// Takes down a parent, whether fully started or stopped at some step of StartParent, so each
// member may still be null or 0. handle is null when the caller never received the parent.
void Release(ParentHandle* parent, void** handle) {
  parent->releasing.store(true);
  // Waits for a send in progress, which holds the mutex until its answer has arrived.
  std::unique_lock<std::mutex> lock(parent->mutex);
  if (handle != nullptr) *handle = nullptr;
  if (parent->process != nullptr) {
    parent->process->StopPrepare();  // running: the keep-alive watcher stops without restarting
    // The result 0 means running. The child is first asked to exit by a request, and Stop follows
    // whatever the outcome; a child that has already ended is not asked.
    if (parent->client != nullptr && QELSysProcessUtilIsRunning(parent->pid.load()) == 0) {
      QELSysRpcData request, answer;
      request.Set(kProcedureExit, kExitMessage);
      if (QELSysRpcClientRequest(parent->client, &request, &answer) != 0)
        VEK_PC_WARNING(parent->trace, "Exit (%d) request FAILED.", kProcedureExit);
    }
    QELSysRpcClientDelete(&parent->client);
    parent->process->Stop();
  } else {
    // There is no process object for an attached child, nor when a start failed before making one.
    // An attached child is told to forget this parent but is not stopped. A childrenPort of 0
    // means that no port was chosen yet.
    VEK_PC_WARNING(parent->trace, "Parent process without handle.");
    if (parent->childrenPort > 0) {
      const std::string message = CompactJsonOfIntegers({{"pid", parent->ownId}});
      if (RequestOnPort(parent->childrenPort, kProcedureUnregister, message.c_str(), nullptr) != 0)
        VEK_PC_WARNING(parent->trace, "Message (%d) request FAILED.", kProcedureUnregister);
    }
    QELSysRpcClientDelete(&parent->client);
  }
  // Must come before the deletions below: until the join returns, the listener thread may still
  // use the handle.
  StopListening(parent);
  delete parent->process;
  parent->process = nullptr;
  QELSysTraceDestroy__(&parent->trace);
  parent->ownId = 0;
  parent->childrenPort = 0;
  // Destroying a locked mutex is undefined, and the lock object would otherwise unlock it after
  // the parent was deleted.
  lock.unlock();
  delete parent;
}

// The child's identifier of the first "--attach N" (any case, N >= 1) whose process runs with a
// card, and that card's port; false when none.
bool FindAttachTarget(char** arguments, int count, ParentHandle* parent, int* childId, int* port, bool* asked) {
  // Stops one short of the end, so an --attach without a value after it is ignored.
  for (int i = 0; i + 1 < count; ++i) {
    if (arguments[i] == nullptr || !IsOption(arguments[i], "--attach")) continue;
    // atoi gives 0 for text that does not start with a number, which the next test drops like any
    // identifier below 1.
    const int id = std::atoi(arguments[i + 1] != nullptr ? arguments[i + 1] : "");
    if (id < 1) continue;
    *asked = true;
    const int found = FindCardPort(id, parent->trace);
    // An identifier without a card does not end the search: with --attach 5 --attach 9, process 9
    // is taken when 5 has none. asked stays set, which lets StartParent tell a failed attach from
    // a line that never asked for one.
    if (found != 0) {
      *childId = id;
      *port = found;
      return true;
    }
  }
  return false;
}

// Steps of a start once the handle exists; false releases it.
bool StartParent(ParentHandle* parent, const char* commandLine, char** arguments, int count, bool keepAlive) {
  parent->processPort = QELSysRpcGetFreePortNumber();
  if (parent->processPort < 1) {
    VEK_PC_ERROR(parent->trace, "Could NOT get a free port number.");
    return false;
  }
  parent->ownId = static_cast<int>(platform::CurrentProcessId());
  std::string childLine;
  bool attaching = false;
  // Without a callback there is nobody to receive messages, so no server is started and --attach
  // is not looked for. For the line app, port 4000 and own identifier 77, the child is started
  // with app --pport 4000 --ppid 77.
  if (parent->callback == nullptr) {
    childLine = std::string(commandLine) + " --pport " + std::to_string(parent->processPort) + " --ppid " +
                std::to_string(parent->ownId);
  } else {
    int childId = 0, cardPort = 0;
    bool asked = false;
    if (FindAttachTarget(arguments, count, parent, &childId, &cardPort, &asked)) {
      attaching = true;
      parent->childrenPort = cardPort;
      parent->pid.store(childId);
      // The server must listen before the registration below, which tells the child this port.
      if (!StartListening(parent, parent->processPort)) return false;
    } else if (asked) {
      // An attach was asked for but no target was found: the start fails rather than launch the
      // line as a new child.
      return false;
    } else {
      parent->childrenPort = QELSysRpcGetFreePortNumber();
      // Two free-port answers in a row may name one port: the child would serve the parent's.
      if (parent->childrenPort == parent->processPort) parent->childrenPort = QELSysRpcGetFreePortNumber();
      // There is one retry only; if the ports are still equal or none is free, the start fails.
      if (parent->childrenPort < 1 || parent->childrenPort == parent->processPort) {
        VEK_PC_ERROR(parent->trace, "Could NOT get a free port number (for children message).");
        return false;
      }
      childLine = std::string(commandLine) + " --pport " + std::to_string(parent->processPort) + " --ppid " +
                  std::to_string(parent->ownId) + " --cport " + std::to_string(parent->childrenPort);
      if (parent->trace != nullptr) {
        // The value after a secret-named option or in a secret-named assignment stays hidden.
        std::vector<std::u16string> shown;
        for (int i = 0; i < count; ++i) shown.push_back(platform::PathUtf8ToUtf16(arguments[i] != nullptr ? arguments[i] : ""));
        // The caller's part is rebuilt from the masked arguments. Cutting childLine at the length
        // of commandLine leaves just the options added above, which hold nothing but ports and
        // identifiers.
        const std::string traced = MaskedArgumentList(shown, " ") + childLine.substr(std::strlen(commandLine));
        parent->trace->Info("Process command line is '%s'", traced.c_str());
      }
      // Listening before the child starts, so that its first message finds the server.
      if (!StartListening(parent, parent->childrenPort)) return false;
    }
  }
  if (!attaching) {
    parent->process = new (std::nothrow) QELSysProcess;
    // If Initialize fails, the process object stays in the handle for Release to delete. The
    // client is still null then, so no exit request is sent.
    if (parent->process == nullptr || parent->process->Initialize(childLine.c_str()) != 0) return false;
    const int started = keepAlive ? parent->process->StartAndKeepAlive(&EndAlert, parent)
                                  : parent->process->StartAndForget(&EndAlert, parent);
    if (started != 0) return false;
    parent->pid.store(parent->process->GetId());
  }
  // The client goes to the port the child serves: the one from its card when attached, the --pport
  // one when launched.
  const int target = attaching ? parent->childrenPort : parent->processPort;
  QELSysRpcClientNew(&parent->client, target);
  if (parent->client == nullptr) {
    VEK_PC_ERROR(parent->trace, "RPC client for upload server NOT created (on port %d).", parent->processPort);
    return false;
  }
  VEK_PC_INFO(parent->trace, "ParentId:%d, ChildrenId:%d.", parent->ownId, parent->pid.load());
  // A launched child learned the ports and the parent's identifier from its command line; only an
  // attached one still has to be told.
  if (!attaching) return true;
  const std::string message = CompactJsonOfIntegers({{"pid", parent->ownId}, {"port", parent->processPort}});
  QELSysRpcData answer;
  if (RequestOnPort(parent->childrenPort, kProcedureRegister, message.c_str(), &answer) != 0) {
    VEK_PC_WARNING(parent->trace, "Message (%d) request FAILED.", kProcedureRegister);
    return false;
  }
  // A delivered request is not enough: an answer other than 200 fails the start, and Release then
  // sends the unregister message.
  return answer.GetAction() == kAnswerDone;
}

}  // namespace

}  // namespace vek::processes

using vek::processes::ParentHandle;

void QELSysProcessParentStartByCommandLine(void** handle, const char* commandLine, bool keepAlive,
                                           QELSysProcessMessageCallback callback, void* messageUser,
                                           QELSysProcessEndCallback endCallback, void* endUser) {
  // *handle must be null on entry, so a running parent is never overwritten. As nothing is
  // returned, a *handle that is still null afterwards is the only sign of failure.
  if (handle == nullptr || commandLine == nullptr || *handle != nullptr) return;
  char** arguments = nullptr;
  int count = 0;
  if (QELSysEnvironBuildArgumentFromCommandLine(commandLine, &arguments, &count) != 0) return;
  auto* parent = new (std::nothrow) ParentHandle;
  if (parent == nullptr) {
    QELSysEnvironDeleteArgumentArrayA(&arguments, count);
    return;
  }
  QELSysTraceCreate__(&parent->trace, vek::processes::kTraceName);
  vek::processes::DeleteStaleCards(parent->trace);
  // Set before StartParent, which chooses its path by the callback, and whose server may deliver a
  // message as soon as it listens.
  parent->callback = callback;
  parent->messageUser = messageUser;
  parent->endCallback = endCallback;
  parent->endUser = endUser;
  bool started = false;
  // Building the strings and vectors can throw. Catching it here lets the argument array and the
  // half-started parent be freed below as after any failed step.
  try {
    started = vek::processes::StartParent(parent, commandLine, arguments, count, keepAlive);
  } catch (const std::exception&) {
    started = false;
  }
  QELSysEnvironDeleteArgumentArrayA(&arguments, count);
  if (started) {
    *handle = parent;
  } else {
    vek::processes::Release(parent, nullptr);
  }
}

void QELSysProcessParentAttach(void** handle, int childId, QELSysProcessMessageCallback callback, void* user) {
  // The first word only fills the program's place, since an attach never runs the line. callback
  // must be given and childId must be 1 or more, because only then does StartParent look for the
  // target.
  const std::string line = "NoMatter --attach " + std::to_string(childId);
  QELSysProcessParentStartByCommandLine(handle, line.c_str(), false, callback, user, nullptr, nullptr);
}

void QELSysProcessParentAttachWait(void** handle, int childId, QELSysProcessMessageCallback callback, void* user,
                                   int64_t seconds) {
  if (handle == nullptr) return;
  // For 3 seconds this gives 60 tries with 59 pauses, about 2.95 s plus the time of the tries.
  // With 0 or less nothing is tried, and a *handle already set ends the loop at once.
  const int64_t tries = seconds > 0 ? seconds * vek::processes::kAttachTriesPerSecond : 0;
  for (int64_t i = 0; i < tries && *handle == nullptr; ++i) {
    if (i > 0) std::this_thread::sleep_for(vek::processes::kAttachPause);
    QELSysProcessParentAttach(handle, childId, callback, user);
  }
}

int QELSysProcessParentSendMessage(void* handle, int procedure, const char* text, char** answer) {
  ParentHandle* parent = vek::processes::ParentOf(handle);
  if (parent == nullptr) return -1;
  // Reserved are 0 to 1023, which carry the protocol's own exit and register messages; 1024 is the
  // first positive number a caller may use.
  if (vek::processes::IsReservedProcedure(procedure)) {
    VEK_PC_ERROR(parent->trace, "Procedure '%d' is reserved.", procedure);
    return -1;
  }
  // Held over the whole exchange, so sends take turns and neither EndAlert nor Release can delete
  // the client during a request.
  std::lock_guard<std::mutex> lock(parent->mutex);
  VEK_PC_INFO(parent->trace, "  QELSysProcessParentSendMessageAsync: Request is '%s'",
              vek::processes::TracedText(text).c_str());
  QELSysRpcData request, reply;
  request.Set(procedure, text);
  if (QELSysRpcClientRequest(parent->client, &request, &reply) != 0) {
    VEK_PC_WARNING(parent->trace, "Message (%d) request FAILED.", procedure);
    return -1;
  }
  const char* message = reply.GetMessageW();
  VEK_PC_INFO(parent->trace, "  QELSysProcessParentSendMessageAsync: Response is '%s'",
              vek::processes::TracedText(message).c_str());
  // Filled only when *answer is null, so text the caller still holds is not lost. The copy comes
  // from strdup and is the caller's to free.
  if (answer != nullptr && *answer == nullptr && message != nullptr) *answer = strdup(message);
  return 0;
}

int QELSysProcessParentIsChildrenRunning(void* handle) {
  ParentHandle* parent = vek::processes::ParentOf(handle);
  // Follows QELSysProcessUtilIsRunning: 0 means running, and -1 means ended or no valid parent
  // handle.
  return parent != nullptr ? QELSysProcessUtilIsRunning(parent->pid.load()) : -1;
}

int QELSysProcessParentGetPid(void* handle) {
  // Reads only the head that both handle kinds share and does not check the kind, which is what
  // lets the child's function below reuse it.
  const auto* head = static_cast<vek::processes::ProtocolHandle*>(handle);
  return head != nullptr ? head->pid.load() : -1;
}

int QELSysProcessChildGetPid(void* handle) { return QELSysProcessParentGetPid(handle); }

void QELSysProcessParentStop(void** handle) {
  if (handle == nullptr) return;
  // A child's handle gives null here and is left as it is; for a parent, Release also clears
  // *handle.
  ParentHandle* parent = vek::processes::ParentOf(*handle);
  if (parent != nullptr) vek::processes::Release(parent, handle);
}
