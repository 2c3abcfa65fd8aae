// Helper process for the file-logger tests: each scenario needs a process of its own, since the
// log directory and the sequence counter are set once per process. The clock is fixed at
// 2026-12-19 09:05:07 (09:06:00 after "tick") and the process id reads 4242. Results go to
// standard output as "probe:key=value" lines.
//   file_logging_probe example|trailing|later|early|alternate|short-write|failed-init|swapped [dir]
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <veksys/filelogging.h>

#include "platform/system/clock.h"
#include "trace/file_logging.h"

namespace {

// 2026-12-19 09:05:07 UTC, and 53 seconds later.
void Tick() { vek::platform::AdvanceClockOverride(53'000'000); }

void Report(const char* key, const std::string& value) {
  std::printf("probe:%s=%s\n", key, value.c_str());
  std::fflush(stdout);
}

void Report(const char* key, HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hr));
  Report(key, std::string(text));
}

// Opens the protected composition for the scenarios.
class Logger : public QELSysFileLogging {
 public:
  using QELSysFileLogging::QELSysFileLogging;
  std::string PathOf(const char* name) {
    VEKUnicodeString out;
    ComposePathAndFileName(out, VEKUnicodeString(name));
    return std::string(out.ConvertToChar());
  }
  std::string Date(unsigned withSequence) {
    VEKUnicodeString out;
    ComposeDate(out, withSequence);
    return std::string(out.ConvertToChar());
  }
};

int Example() {
  Logger logger;
  Report("init", logger.InitPath(VEKUnicodeString("C:\\Logs")));
  Tick();
  Report("date", logger.Date(0));
  Report("stamp", logger.Date(1));
  Report("path", logger.PathOf("net.log"));
  Report("write1", logger.Write("net.log", "first ", 6));
  Report("write2", logger.Write(VEKUnicodeString("net.log"), "second", 6));
  // Once set, the directory stays, whatever a later caller gives.
  Logger other;
  Report("again", other.InitPath(VEKSysTSUnicodeString("C:\\Other")));
  Report("otherpath", other.PathOf("x.log"));
  return 0;
}

int Trailing() {
  Logger logger;
  Report("init", logger.InitPath(VEKSysTSUnicodeString("C:\\Logs\\")));
  Tick();
  Report("path", logger.PathOf("net.log"));
  return 0;
}

int Early(const char* dir) {
  if (::chdir(dir) != 0) return 2;
  Tick();
  Logger logger;
  logger.NextSequenceNumber();
  Report("path", logger.PathOf("early.log"));
  Report("write", logger.Write("early.log", "before", 6));
  return 0;
}

int Alternate() {
  Logger a(1), b(1);
  std::string numbers;
  for (int i = 0; i < 3; ++i) {
    a.NextSequenceNumber();
    numbers += a.Date(1).substr(0, 10) + ",";
    b.NextSequenceNumber();
    numbers += b.Date(1).substr(0, 10) + ",";
  }
  Report("numbers", numbers);
  // A logger made now starts at the counter's value; a flag-0 logger counts on its own.
  Logger c(1), own;
  Report("late", c.Date(1).substr(0, 10));
  own.NextSequenceNumber();
  own.NextSequenceNumber();
  Report("own", own.Date(1).substr(0, 10));
  return 0;
}

int ShortWrite() {
  Logger logger;
  Report("init", logger.InitPath(VEKUnicodeString("C:\\Logs")));
  // A file-size limit makes write stop short; its signal would end the process instead.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{1000, RLIM_INFINITY};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  static char big[4096];
  std::memset(big, 'x', sizeof big);
  Report("fits", logger.Write("small.log", big, 600));
  Report("short", logger.Write("big.log", big, sizeof big));
  return 0;
}

int FailedInit() {
  Logger logger;
  // C:\Blocked is a file the test made: nothing can be created below it.
  Report("blocked", logger.InitPath(VEKUnicodeString("C:\\Blocked\\Logs")));
  Report("retry", logger.InitPath(VEKUnicodeString("C:\\Deep\\er\\Logs")));
  Tick();
  Report("path", logger.PathOf("n.log"));
  Report("write", logger.Write("n.log", "ok", 2));
  return 0;
}

// The checked log directory renamed after the first write and a link to victim left in its place
// (root is C:'s directory): the second write must still go to the directory that was checked.
int Swapped(const char* root) {
  Logger logger;
  Report("init", logger.InitPath(VEKUnicodeString("C:\\Logs")));
  Report("write1", logger.Write("a.log", "one", 3));
  const std::string logs = std::string(root) + "/Logs/";
  const std::string checked = logs + "2026_12_19__09_05_07__4242";
  if (::rename(checked.c_str(), (logs + "moved").c_str()) != 0) return 3;
  if (::symlink((std::string(root) + "/victim").c_str(), checked.c_str()) != 0) return 4;
  Report("write2", logger.Write("b.log", "two", 3));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  vek::platform::ClockOverride clock;
  clock.realMicroseconds = 1'797'671'107'000'000;
  vek::platform::SetClockOverride(clock);
  vek::SetFileLoggingProcessIdForTest(4242);
  const std::string scenario = argv[1];
  if (scenario == "example") return Example();
  if (scenario == "trailing") return Trailing();
  if (scenario == "early" && argc > 2) return Early(argv[2]);
  if (scenario == "alternate") return Alternate();
  if (scenario == "short-write") return ShortWrite();
  if (scenario == "failed-init") return FailedInit();
  if (scenario == "swapped" && argc > 2) return Swapped(argv[2]);
  return 2;
}
