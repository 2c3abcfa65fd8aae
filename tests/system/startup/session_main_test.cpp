// The main initialisation: which flags store the arguments and start the watchdog, the form that
// reads the process's own arguments, ownership of the arrays, and both forms at once from several
// threads. Each case runs in a process of its own, since the store and the watchdog are filled once
// per process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/probe.h"

namespace {

constexpr const char* kNoStore = "store 0x80004005 [<none>]";  // E_FAIL: nothing was ever stored

vek::test::ProbeResult RunMain(const std::vector<std::string>& args) {
  vek::test::ProbeResult r = vek::test::RunProbe("session_main_probe", args, {}, {"QELSysTrace"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  return r;
}

TEST(SessionMainInitialize, FlagsChooseStoreAndWatchDogAndTheCallerKeepsItsArray) {
  const struct {
    const char* flags;
    const char* store;
    const char* watchdog;
  } cases[] = {
      {"0", kNoStore, "watchdog init=0 finalize=0 argc=0 own=0 args=[]"},
      {"1", "store 0x00000000 [caller]", "watchdog init=0 finalize=0 argc=0 own=0 args=[]"},
      {"2", kNoStore, "watchdog init=1 finalize=1 argc=3 own=1 args=[ -object caller]"},
      {"3", "store 0x00000000 [caller]", "watchdog init=1 finalize=1 argc=3 own=1 args=[ -object caller]"},
  };
  for (const auto& c : cases) {
    const vek::test::ProbeResult r = RunMain({"flags", c.flags});
    EXPECT_NE(r.out.find("caller host -object caller\n"), std::string::npos) << "flags " << c.flags << "\n" << r.out;
    EXPECT_NE(r.out.find(std::string(c.store) + "\n"), std::string::npos) << "flags " << c.flags << "\n" << r.out;
    EXPECT_NE(r.out.find(std::string(c.watchdog) + "\n"), std::string::npos) << "flags " << c.flags << "\n" << r.out;
  }
}

TEST(SessionMainInitialize, WithoutArgumentsStoresTheProcessArgumentsAndStartsTheWatchDog) {
  const vek::test::ProbeResult r = RunMain({"noarg", "-object", "from the command line"});
  EXPECT_NE(r.out.find("store 0x00000000 [from the command line]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("watchdog init=1 finalize=0 argc=4 own=1 args=[ noarg -object from the command line]\n"),
            std::string::npos)
      << r.out;
  // Finalised twice: the read arguments are freed once, and the watchdog is ended each time.
  EXPECT_NE(r.out.find("watchdog init=1 finalize=2 argc=4 own=1"), std::string::npos) << r.out;
}

TEST(SessionMainInitialize, BothFormsFromSeveralThreadsAtOnce) {
  const vek::test::ProbeResult r = RunMain({"race"});
  EXPECT_NE(r.out.find("race init=4 finalize=4\n"), std::string::npos) << r.out;
}

}  // namespace
