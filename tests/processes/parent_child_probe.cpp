// Helper processes of the parent/child protocol tests. Events go as lines to the FIFO named first.
//   child FIFO [options...]  installs the child side with a main function (join flag set) and a
//                            callback, serves until procedure 0, then uninstalls. Options:
//                            "quiet-register" answers nothing to procedure 1.
//   parent FIFO              starts "parent_child_probe child FIFO" with a callback, reports the
//                            child's identifier and waits to be killed.
//   asuser PORT UID          drops to UID and sends procedure 1024 to PORT; prints "probe:rc=N".
// The child's callback writes "proc=N msg=TEXT"; it answers 1024 with "echo:TEXT", 1030 by
// sending each comma-separated word of its text as a child message (procedures 2000, 2001, ...)
// and then "sent", 1031 with "rc=R" of a child message of procedure -1.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <veksys/processparent.h>
#include <veksys/rpc.h>

#include "platform/net/peer_user.h"

namespace {

const char* g_events = nullptr;
bool g_quietRegister = false;
std::atomic<void*> g_child{nullptr};

void Event(const std::string& line) {
  const int fd = ::open(g_events, O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

char* Copy(const std::string& text) { return strdup(text.c_str()); }

char* ChildCallback(int procedure, const char* message, void* user) {
  Event("proc=" + std::to_string(procedure) + " msg=" + (message != nullptr ? message : "(null)"));
  void* child = user != nullptr ? static_cast<std::atomic<void*>*>(user)->load() : nullptr;
  switch (procedure) {
    case 1:
      return g_quietRegister ? nullptr : Copy("registered");
    case 2:
      return Copy("unregistered");
    case 1024:
      return Copy(std::string("echo:") + (message != nullptr ? message : ""));
    case 1030: {
      void* sender = nullptr;
      if (QELSysProcessChildSendMessagePrepare(&sender, child) != 0) return Copy("no sender");
      std::stringstream words(message != nullptr ? message : "");
      int procedureOut = 2000;
      for (std::string word; std::getline(words, word, ',');)
        QELSysProcessChildSendMessage(sender, procedureOut++, word.c_str());
      QELSysProcessChildSendMessageUnprepare(&sender);
      return Copy("sent");
    }
    case 1031:
      return Copy("rc=" + std::to_string(QELSysProcessChildSendMessageUnit(child, -1, "never")));
    default:
      return nullptr;
  }
}

int ChildMain(int count, char** arguments, void* handle, void* user) {
  static_cast<std::atomic<void*>*>(user)->store(handle);
  // The server starts on the installing thread: "pid=" tells the test that requests are served.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (vek::platform::ListeningPortsOfProcess(static_cast<int>(::getpid())).empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  std::string line = "args:";
  for (int i = 1; i < count; ++i) line += std::string(i > 1 ? " " : "") + arguments[i];
  Event(line);
  Event("pid=" + std::to_string(QELSysProcessChildGetPid(handle)));
  return 0;
}

int RunChild(int argc, char** argv) {
  for (int i = 3; i < argc; ++i) g_quietRegister = g_quietRegister || std::strcmp(argv[i], "quiet-register") == 0;
  std::vector<const char*> arguments(argv, argv + argc);
  void* handle = nullptr;
  QELSysProcessChildInstall(&handle, argc, arguments.data(), 1, &ChildMain, &g_child, &ChildCallback, &g_child);
  Event(handle != nullptr ? "served" : "install-failed");
  QELSysProcessChildUninstall(&handle);
  return handle == nullptr ? 0 : 1;
}

char* ParentCallback(int procedure, const char* message, void*) {
  Event("parent-got=" + std::to_string(procedure) + " msg=" + (message != nullptr ? message : "(null)"));
  return nullptr;
}

int RunParent(char** argv) {
  const std::string line = std::string(argv[0]) + " child " + g_events;
  void* handle = nullptr;
  QELSysProcessParentStartByCommandLine(&handle, line.c_str(), false, &ParentCallback, nullptr, nullptr, nullptr);
  if (handle == nullptr) {
    Event("parent-failed");
    return 1;
  }
  Event("parent-ready child=" + std::to_string(QELSysProcessParentGetPid(handle)));
  for (;;) ::pause();
}

int RunAsUser(int argc, char** argv) {
  if (argc < 4) return 2;
  const auto uid = static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10));
  if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) return 3;
  void* client = nullptr;
  QELSysRpcClientNew(&client, std::atoi(argv[2]));
  QELSysRpcData request, answer;
  request.Set(1024, "from another user");
  std::printf("probe:rc=%d\n", QELSysRpcClientRequest(client, &request, &answer));
  QELSysRpcClientDelete(&client);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "asuser") return RunAsUser(argc, argv);
  g_events = argv[2];
  if (mode == "child") return RunChild(argc, argv);
  if (mode == "parent") return RunParent(argv);
  return 2;
}
