// The crash-report bridge in a process of its own, since the installation and the loader's cache
// are filled once per process. Runs its arguments as steps in order and prints each result:
//   init | install | execute | execute2 | server | session | abend | send | plus | finalize |
//   loads | main | runas-unprivileged
// The arguments the bridge receives are always {"host", "-x", "y z"}.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <veksys/session.h>
#include <veksys/watchdog.h>

#include "system/frame/library_manager.h"

namespace {

char g_program[] = "host";
char g_option[] = "-x";
char g_value[] = "y z";
char* g_argv[] = {g_program, g_option, g_value, nullptr};

void* const kFirst = reinterpret_cast<void*>(0x1111);
void* const kSecond = reinterpret_cast<void*>(0x2222);

void Print(const char* format, int value) {
  std::printf(format, value);
  std::fflush(stdout);
}

// Drops the superuser's rights for good (to "nobody") when the probe has them.
bool DropRights() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "init") {
      Print("init=%d\n", QELSysWatchDogInitialize(3, g_argv, nullptr, 0));
    } else if (step == "install") {
      Print("install=%d\n", QELSysWatchDogInstall(3, g_argv, nullptr));
    } else if (step == "execute") {
      Print("execute=%d\n", QELSysWatchDogExecute(7, kFirst, kSecond));
    } else if (step == "execute2") {
      QELSysWDExecuteStruct record;
      record.code = -9;
      record.first = kSecond;
      record.second = kFirst;
      record.third = 3;
      record.fourth = 4;
      Print("execute2=%d\n", QELSysWatchDogExecute2(record));
    } else if (step == "server") {
      Print("server=%d\n", QELSysWatchDogSetPLMServerInfo(u"s1", u"s2", u"s3"));
    } else if (step == "session") {
      Print("session=%d\n", QELSysWatchDogSetPLMSessionInfo(u"a", u"b", u"c", u"d", u"e"));
    } else if (step == "abend") {
      char buffer[64] = "untouched";
      const int result = QELSysWatchDogGetAbendTraceDirectory(buffer, sizeof buffer);
      std::printf("abend=%d [%s]\n", result, buffer);
      std::fflush(stdout);
    } else if (step == "send") {
      Print("send=%d\n", QELSysWatchDogSetSendMsg("hello world", 5, 1, 2));
    } else if (step == "plus") {
      Print("plus=%d\n", QELSysWatchDogIsPlusMode());
    } else if (step == "finalize") {
      QELSysWatchDogFinalize();
      std::puts("finalized");
      std::fflush(stdout);
    } else if (step == "loads") {
      Print("loads=%d\n", static_cast<int>(vek::frame::LibraryLoadAttempts()));
    } else if (step == "main") {
      // The main initialisation with the flag that starts the bridge, and its finalisation.
      QELSysMainInitialize(3, g_argv, 2);
      QELSysMainFinalize();
      std::puts("main done");
      std::fflush(stdout);
    } else if (step == "runas-unprivileged") {
      if (!DropRights()) return 3;
      Print("elevated=%d\n", QELSysWatchDogPlusIsProcessElevated() ? 1 : 0);
      Print("runas=%d\n", QELSysWatchDogPlusHelpersRunAs(u"/bin/true", u"", true) ? 1 : 0);
    } else {
      std::printf("unknown step %s\n", step.c_str());
      return 2;
    }
  }
  return 0;
}
