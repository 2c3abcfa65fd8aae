// Prints the values that the library fixed while it loaded: the development-stage flag, the
// thread and message switches and the two registered window messages. With the argument "late" it
// first changes the environment, which must reach none of them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "strings/block/string_pool.h"
#include "threads/load_switches.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "late") == 0) {
    setenv("VEKDevelopmentStage", "FALSE", 1);
    setenv("VEKSchedulerSpinNumberForHBV", "42", 1);
    setenv("VEKSysLoopTra", "1", 1);
    setenv("VEKThrMsgRecord", "1", 1);
    setenv("VEKWaiterThreadTra", "1", 1);
  }
  const vek::threads::MessageRecordSwitches& record = vek::threads::MessageRecordSettings();
  std::printf("devstage %d\n", vek::strings::DevelopmentStageFlag().load());
  std::printf("spin %d\n", vek::threads::SchedulerSpinCount());
  std::printf("switches loop=%d record=%d capture=%d replay=%d messenger=%d waiter=%d\n",
              vek::threads::SelectLoopTraceOn(), record.record, record.capture, record.replay,
              vek::threads::WinMessengerTraceOn(), vek::threads::WaiterThreadTraceOn());
  std::printf("messages socket=0x%X fd=0x%X\n", vek::threads::SocketMessageId(), vek::threads::FdMessageId());
  return 0;
}
