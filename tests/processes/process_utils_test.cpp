// Finding processes by executable name in /proc, telling whether they run, and stopping them.
// The helpers are copies of the child probe under test names, started by the test itself (so
// they stay unreaped zombies after a stop until the test collects them).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include <veksys/processutils.h>

#include "platform/fs/path_map.h"
#include "tests/processes/process_test_support.h"

namespace {

using vek::test::ProcessTempDir;

bool Contains(const std::vector<int>& ids, int pid) { return std::find(ids.begin(), ids.end(), pid) != ids.end(); }

std::vector<int> IdsOf(const VEKSysTSVectorOfInt& vector) {
  std::vector<int> ids;
  for (int i = 0; i < vector.GetLength(); ++i) {
    int id = 0;
    vector.Get(i, id);
    ids.push_back(id);
  }
  return ids;
}

VEKUnicodeString Text(const std::string& s) { return VEKUnicodeString(s.c_str()); }

// Blocking helpers under given names, killed and collected when the fixture ends.
class Helpers {
 public:
  explicit Helpers(const ProcessTempDir& dir) : m_dir(dir) {}
  ~Helpers() {
    for (const int pid : m_pids) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  int Start(const std::string& name) {
    const std::string path = m_dir.Path(name);
    std::error_code ignored;
    std::filesystem::copy_file(vek::test::ChildProbePath(), path, std::filesystem::copy_options::skip_existing, ignored);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("block"), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    m_pids.push_back(pid);
    return pid;
  }
  // True when pid is an unreaped zombie of ours.
  static bool IsZombie(int pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }

 private:
  const ProcessTempDir& m_dir;
  std::vector<int> m_pids;
};

TEST(ProcessUtils, NamesWithExeAlsoMatchLinuxProgramsWithoutIt) {
  ProcessTempDir dir;
  Helpers helpers(dir);
  const int a = helpers.Start("qeltesthelper.exe");
  const int b = helpers.Start("qeltesthelper.exe");
  const int c = helpers.Start("qeltesthelper");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(c, 0);

  std::vector<int> found;
  QELSysProcessGetIdByName(found, Text("QELTestHelper"));
  EXPECT_TRUE(Contains(found, a) && Contains(found, b) && Contains(found, c));

  VEKSysTSVectorOfInt ids;
  EXPECT_EQ(QELSysGetProcessIdByName(ids, Text("qeltesthelper.exe")), S_OK);
  std::vector<int> all = IdsOf(ids);
  EXPECT_TRUE(Contains(all, a) && Contains(all, b) && Contains(all, c));
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));

  EXPECT_EQ(QELSysGetProcessIdByName(ids, Text("QELTESTHELPER")), S_OK);
  all = IdsOf(ids);
  EXPECT_TRUE(Contains(all, c));
  EXPECT_FALSE(Contains(all, a) || Contains(all, b));

  EXPECT_EQ(QELSysGetProcessIdByName(ids, Text("qeltesthelp")), S_FALSE);
  EXPECT_EQ(ids.GetLength(), 0);
  QELSysProcessGetIdByName(found, Text("qeltesthelp"));
  EXPECT_TRUE(found.empty());

  const std::vector<int> session = QELSysProcessFindProcessIdInSession(L"QelTestHelper.exe");
  EXPECT_TRUE(Contains(session, a) && Contains(session, b) && Contains(session, c));
  EXPECT_TRUE(QELSysProcessFindProcessIdInSession(nullptr).empty());
}

TEST(ProcessUtils, StopEndsTheProcessAndAZombieIsNotRunning) {
  ProcessTempDir dir;
  Helpers helpers(dir);
  const int pid = helpers.Start("qelstophelper.exe");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(QELSysProcessUtilIsRunning(pid), 0);
  EXPECT_EQ(QELSysStopProcess(pid), S_OK);
  EXPECT_TRUE(Helpers::IsZombie(pid));
  EXPECT_EQ(QELSysProcessUtilIsRunning(pid), -1);
  // TerminateProcess of a process that ended: refused, nothing signalled.
  EXPECT_EQ(QELSysStopProcess(pid), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(QELSysProcessUtilKill(pid), -1);

  const int other = helpers.Start("qelkillhelper");
  EXPECT_EQ(QELSysProcessUtilKill(other), 0);
  EXPECT_EQ(QELSysProcessUtilKill(0), -1);

  // Above the kernel's largest identifier: never used.
  EXPECT_EQ(QELSysProcessUtilIsRunning(INT_MAX), -1);
  EXPECT_EQ(QELSysStopProcess(INT_MAX), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(QELSysStopProcess(0), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  // init belongs to someone else: running, and it may not be stopped.
  if (::geteuid() != 0) {
    EXPECT_EQ(QELSysProcessUtilIsRunning(1), 0);
    EXPECT_EQ(QELSysStopProcess(1), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  }
}

TEST(ProcessUtils, StopByNameStopsEveryMatchOrReportsNone) {
  ProcessTempDir dir;
  Helpers helpers(dir);
  // A name of this run only, so that nothing else is stopped.
  const std::string name = "qelstopbyname" + std::to_string(::getpid());
  const int a = helpers.Start(name + ".exe");
  const int b = helpers.Start(name);
  EXPECT_EQ(QELSysStopProcessByName(Text(name + ".EXE")), S_OK);
  EXPECT_EQ(QELSysProcessUtilIsRunning(a), -1);
  EXPECT_EQ(QELSysProcessUtilIsRunning(b), -1);
  EXPECT_EQ(QELSysStopProcessByName(Text(name + ".exe")), S_FALSE);  // zombies are not listed
  EXPECT_EQ(QELSysProcessStopByName(Text(name)), 0);

  const int c = helpers.Start(name + ".exe");
  const int d = helpers.Start(name + ".exe");
  EXPECT_EQ(QELSysProcessStopByName(Text(name)), 2);
  EXPECT_EQ(QELSysProcessUtilIsRunning(c), -1);
  EXPECT_EQ(QELSysProcessUtilIsRunning(d), -1);
}

TEST(ProcessUtils, ExecutablePathIsTheWindowsFormOfProcSelfExe) {
  const std::string native = std::filesystem::read_symlink("/proc/self/exe").string();
  const VEKUnicodeString path = QEL::GetFilePathExecutable();
  EXPECT_EQ(std::string(path.ConvertToChar()), vek::platform::WindowsFormOfNativePath(native));
  EXPECT_TRUE(std::string(path.ConvertToChar()).ends_with("\\veksys_processes_tests"));
}

}  // namespace
