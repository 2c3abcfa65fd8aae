// The CPU resource manager without waiting: limits, immediate grants and refusals, persistent
// units, usage faults in checking mode, the checking log, and the process-wide manager.
#include <veksys/cpuresource.h>
#include <veksys/threads.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/system/environ.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

// Sets an environment variable for one scope, so the manager built inside reads it.
class ScopedVariable {
 public:
  // Keeps the pointer and not a copy of the name, so the name must outlive the object; the tests
  // pass literals.
  ScopedVariable(const char* name, const char* value) : name_(name) { vek::platform::SetEnvironmentValue(name, value); }
  // Sets null instead of the value found at construction, so an earlier value is not brought back.
  // Declared before a manager, the object is destroyed after it, and the variable is still set
  // while the manager's destructor runs.
  ~ScopedVariable() { vek::platform::SetEnvironmentValue(name_, nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

// Fixes the processor count so that the expected limits do not depend on the machine running the
// test.
std::unique_ptr<QELSysCPUResourceManagerImpl> EightProcessors() {
  auto m = std::make_unique<QELSysCPUResourceManagerImpl>();
  m->setProcessorsNumber(8);
  return m;
}

// Reads in binary mode so that the blanks and line ends of the log are compared exactly as
// written.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CpuResourceManager, ActivityLevelSetsTheShareOfProcessors) {
  auto m = EightProcessors();
  EXPECT_EQ(m->GetMaxAuthorizationsNumber(IntensiveCPUUnit), 8);
  EXPECT_EQ(m->GetMaxAuthorizationsNumber(NonIntensiveCPUUnit), 50);
  EXPECT_EQ(m->GetMaxAuthorizationsNumber(PersistentNonIntensiveCPUUnit), 50);
  struct Case {
    int level;
    // The cases share one manager and their order matters: a level outside 0 to 100 keeps the
    // previous maximum, so 101 gives 8 after level 100 but 4 after level 50. Shares are rounded
    // down, with a minimum of one: 20 % of 8 is 1.6 and gives 1, and level 0 also gives 1.
    int maximum;  // after the call
  } cases[] = {{20, 1}, {25, 2}, {100, 8}, {101, 8}, {-1, 8}, {0, 1}, {50, 4}, {101, 4}};
  for (const Case& c : cases) {
    m->SetActivityLevelForIntensiveCPUUnits(c.level);
    EXPECT_EQ(m->GetMaxAuthorizationsNumber(IntensiveCPUUnit), c.maximum) << "level " << c.level;
  }
  // A new processor count keeps the level (50 %).
  m->setProcessorsNumber(16);
  EXPECT_EQ(m->GetMaxAuthorizationsNumber(IntensiveCPUUnit), 8);
  // Counts of zero or less are ignored, so the maximum stays at 50 % of 16.
  m->setProcessorsNumber(0);
  m->setProcessorsNumber(-3);
  EXPECT_EQ(m->GetMaxAuthorizationsNumber(IntensiveCPUUnit), 8);
  // A level times a huge count stays a positive maximum.
  m->SetActivityLevelForIntensiveCPUUnits(100);
  // 100 times INT_MAX does not fit in an int, so the product has to be formed in a wider type
  // before the division by 100.
  m->setProcessorsNumber(INT_MAX);
  EXPECT_EQ(m->GetMaxAuthorizationsNumber(IntensiveCPUUnit), INT_MAX);

  // The non-intensive limit is a plain number and not a share of the processors. A negative value
  // is ignored, but 0 is accepted and really means none, unlike the intensive limit, which stays
  // at one or more.
  m->SetActivityLevelForNonIntensiveCPUUnits(3);
  EXPECT_EQ(m->GetMaxAuthorizationsNumber(NonIntensiveCPUUnit), 3);
  m->SetActivityLevelForNonIntensiveCPUUnits(-1);
  EXPECT_EQ(m->GetMaxAuthorizationsNumber(NonIntensiveCPUUnit), 3);
  m->SetActivityLevelForNonIntensiveCPUUnits(0);
  EXPECT_EQ(m->GetMaxAuthorizationsNumber(NonIntensiveCPUUnit), 0);
}

TEST(CpuResourceManager, DoNotWaitGrantsWhatIsFree) {
  auto m = EightProcessors();
  // The count goes in as the request and comes out as the grant, so it has to be set again before
  // each call.
  int n = 20;
  // A partial grant is a success: 20 are asked for, 8 are free, and 8 are given with return code
  // 0. Only when nothing is free does the same request fail, with the count set to 0.
  EXPECT_EQ(m->AcquireAuthorizationsForExecutionUnits("a", IntensiveCPUUnit, n, DoNotWait, PartialSatisfaction), 0);
  EXPECT_EQ(n, 8);
  n = 20;
  EXPECT_EQ(m->AcquireAuthorizationsForExecutionUnits("a", IntensiveCPUUnit, n, DoNotWait, PartialSatisfaction), -1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(m->ReleaseAuthorizationForExecutionUnits("a", IntensiveCPUUnit, 8), 0);
  n = 20;
  EXPECT_EQ(m->AcquireAuthorizationsForExecutionUnits("a", IntensiveCPUUnit, n, DoNotWait, PartialSatisfaction), 0);
  EXPECT_EQ(n, 8);
  // Gives back 5 of the 8 in use, which leaves 3 out and 5 free for the next two requests.
  EXPECT_EQ(m->ReleaseAuthorizationForExecutionUnits("a", IntensiveCPUUnit, 5), 0);
  // All or nothing: 5 are free, so 6 are refused and 5 granted.
  n = 6;
  EXPECT_EQ(m->AcquireAuthorizationsForExecutionUnits("a", IntensiveCPUUnit, n, DoNotWait, AllOrNothing), -1);
  EXPECT_EQ(n, 0);
  n = 5;
  EXPECT_EQ(m->AcquireAuthorizationsForExecutionUnits("a", IntensiveCPUUnit, n, DoNotWait, AllOrNothing), 0);
  EXPECT_EQ(n, 5);
  // The 3 kept from before and the 5 just granted make 8, so this release empties the intensive
  // set.
  EXPECT_EQ(m->ReleaseAuthorizationForExecutionUnits("a", IntensiveCPUUnit, 8), 0);
  // The non-intensive set is counted apart.
  n = 60;
  EXPECT_EQ(m->AcquireAuthorizationsForExecutionUnits("b", NonIntensiveCPUUnit, n, DoNotWait, PartialSatisfaction), 0);
  EXPECT_EQ(n, 50);
  EXPECT_EQ(m->ReleaseAuthorizationForExecutionUnits("b", NonIntensiveCPUUnit, 50), 0);
}

TEST(CpuResourceManager, BadRequestsAreRefusedWithNothingGranted) {
  auto m = EightProcessors();
  struct Case {
    const char* what;
    // Plain numbers, so that values outside the enumerations can be passed too. Type 0 is
    // intensive and 1 non-intensive; wait 1 is DoNotWait and 0 waits; mode 0 is AllOrNothing and 1
    // PartialSatisfaction.
    int type, count, wait, mode;
  } cases[] = {
      {"all or nothing of INT_MAX", 0, INT_MAX, 1, 0},
      {"all or nothing of INT_MAX, waiting", 0, INT_MAX, 0, 0},
      {"count 0", 0, 0, 1, 1},
      {"negative count", 1, -4, 1, 1},
      {"type 3", 3, 1, 1, 1},
      {"type -1", -1, 1, 1, 1},
      {"wait option 2", 0, 1, 2, 1},
      {"request mode 2, no wait", 0, 1, 1, 2},
      {"request mode 2, waiting", 0, 1, 0, 2},
      {"more than the maximum, all or nothing", 0, 9, 1, 0},
      {"more than the maximum, all or nothing, waiting", 0, 9, 0, 0},
  };
  for (const Case& c : cases) {
    int n = c.count;
    // The waiting cases have to be refused at once: 9 units can never be free with a maximum of 8,
    // so a manager that waited for them would hang the test.
    EXPECT_EQ(m->AcquireAuthorizationsForExecutionUnits("x", static_cast<ExecutionUnitType>(c.type), n,
                                                        static_cast<WaitOption>(c.wait),
                                                        static_cast<RequestMode>(c.mode)),
              -1)
        << c.what;
    // The count is cleared on refusal as well, so a caller that looks only at the count sees that
    // it holds nothing.
    EXPECT_EQ(n, 0) << c.what;
  }
  // Nothing was taken by the refusals.
  int n = 8;
  // All eight in a single all-or-nothing request succeed only if none of the refused ones left a
  // unit marked as used.
  EXPECT_EQ(m->AcquireAuthorizationsForExecutionUnits("x", IntensiveCPUUnit, n, DoNotWait, AllOrNothing), 0);
  EXPECT_EQ(m->ReleaseAuthorizationForExecutionUnits("x", IntensiveCPUUnit, 8), 0);
}

TEST(CpuResourceManager, PersistentUnitsAreNeverGivenBack) {
  auto m = EightProcessors();
  int n = 2;
  EXPECT_EQ(m->AcquireAuthorizationsForExecutionUnits("p", PersistentNonIntensiveCPUUnit, n, DoNotWait,
                                                      PartialSatisfaction),
            0);
  EXPECT_EQ(n, 2);
  // The release is refused and the two units stay in use, which is why the next request for 50
  // gets 50 - 2 = 48.
  EXPECT_EQ(m->ReleaseAuthorizationForExecutionUnits("p", PersistentNonIntensiveCPUUnit, 2), -1);
  // They count against the non-intensive limit.
  n = 50;
  EXPECT_EQ(m->AcquireAuthorizationsForExecutionUnits("q", NonIntensiveCPUUnit, n, DoNotWait, PartialSatisfaction), 0);
  EXPECT_EQ(n, 48);
  EXPECT_EQ(m->ReleaseAuthorizationForExecutionUnits("q", NonIntensiveCPUUnit, 48), 0);
}

TEST(CpuResourceManager, BadReleasesAreRefused) {
  auto m = EightProcessors();
  int n = 2;
  ASSERT_EQ(m->AcquireAuthorizationsForExecutionUnits("r", IntensiveCPUUnit, n, DoNotWait, PartialSatisfaction), 0);
  // Releasing 3 with 2 in use is refused as a whole and not cut down to 2; the valid release at
  // the end works only because the count was left untouched.
  EXPECT_EQ(m->ReleaseAuthorizationForExecutionUnits("r", IntensiveCPUUnit, 3), -1);
  EXPECT_EQ(m->ReleaseAuthorizationForExecutionUnits("r", IntensiveCPUUnit, 0), -1);
  EXPECT_EQ(m->ReleaseAuthorizationForExecutionUnits("r", IntensiveCPUUnit, -2), -1);
  EXPECT_EQ(m->ReleaseAuthorizationForExecutionUnits("r", static_cast<ExecutionUnitType>(5), 1), -1);
  EXPECT_EQ(m->ReleaseAuthorizationForExecutionUnits("r", IntensiveCPUUnit, 2), 0);
}

// Runs in the child process of a death test. Both variables are needed for checking and must be
// set before the manager is built; giving back 3 units with 2 in use is then the fault that ends
// the process.
void ReleaseMoreThanInUse() {
  ScopedVariable in("GXR_HBV_IN", "1");
  ScopedVariable out("GXR_HBV_OUT", "1");
  QELSysCPUResourceManagerImpl m;
  int n = 2;
  m.AcquireAuthorizationsForExecutionUnits("r", IntensiveCPUUnit, n, DoNotWait, PartialSatisfaction);
  m.ReleaseAuthorizationForExecutionUnits("r", IntensiveCPUUnit, 3);
}

// Here the fault lies in the destructor: one non-intensive unit is still out when the manager is
// deleted.
void DeleteWithUnitsOut() {
  ScopedVariable in("GXR_HBV_IN", "1");
  ScopedVariable out("GXR_HBV_OUT", "1");
  auto* m = new QELSysCPUResourceManagerImpl;
  int n = 1;
  m->AcquireAuthorizationsForExecutionUnits("r", NonIntensiveCPUUnit, n, DoNotWait, PartialSatisfaction);
  delete m;
}

TEST(CpuResourceManagerDeathTest, CheckingModeEndsTheProcessOnAUsageFault) {
  // In this style the child runs the test binary again from its start instead of only forking,
  // which matters in a program whose other tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern matches whatever is printed, so only the end of the process is checked and
  // not its message.
  EXPECT_DEATH(ReleaseMoreThanInUse(), "");
  // Destruction with units still out is a fault too.
  EXPECT_DEATH(DeleteWithUnitsOut(), "");
}

TEST(CpuResourceManager, UsageFaultsPassWithoutCheckingOrWhenHeld) {
  {
    // Only one of the two variables: no checking.
    ScopedVariable in("GXR_HBV_IN", "1");
    QELSysCPUResourceManagerImpl m;
    int n = 2;
    m.AcquireAuthorizationsForExecutionUnits("r", IntensiveCPUUnit, n, DoNotWait, PartialSatisfaction);
    // The fault that ends the process in checking mode is here just a refused call, and the two
    // units can still be given back.
    EXPECT_EQ(m.ReleaseAuthorizationForExecutionUnits("r", IntensiveCPUUnit, 3), -1);
    EXPECT_EQ(m.ReleaseAuthorizationForExecutionUnits("r", IntensiveCPUUnit, 2), 0);
  }
  ScopedVariable in("GXR_HBV_IN", "1"), out("GXR_HBV_OUT", "1"), hold("QELSysCPUResourceManagerHoldAssert", "");
  QELSysCPUResourceManagerImpl m;
  int n = 2;
  m.AcquireAuthorizationsForExecutionUnits("r", IntensiveCPUUnit, n, DoNotWait, PartialSatisfaction);
  // With the third variable set, the same fault returns -1 although both checking variables are
  // present. The two intensive units are then left out on purpose, to show that destruction passes
  // as well.
  EXPECT_EQ(m.ReleaseAuthorizationForExecutionUnits("r", IntensiveCPUUnit, 3), -1);
  // Persistent units left out are no fault; intensive ones would be, but checking has stopped.
  n = 1;
  m.AcquireAuthorizationsForExecutionUnits("p", PersistentNonIntensiveCPUUnit, n, DoNotWait, PartialSatisfaction);
}

TEST(CpuResourceManager, CheckingModeTwoLogsEveryAcquireAndRelease) {
  vektest::FsTempDir dir;
  const std::string log = dir.Native("cpu.log");
  {
    // Naming the log file is enough to turn logging on; the two variables of the other checking
    // mode are not set here.
    ScopedVariable file("QELCPUResourceManagerLogFile", log.c_str());
    QELSysCPUResourceManagerImpl m;
    m.setProcessorsNumber(8);
    int n = 3;
    EXPECT_EQ(m.AcquireAuthorizationsForExecutionUnits("job", IntensiveCPUUnit, n, DoNotWait, PartialSatisfaction), 0);
    n = 9;
    // A null identifier is accepted and appears in the log as (null).
    EXPECT_EQ(m.AcquireAuthorizationsForExecutionUnits(nullptr, NonIntensiveCPUUnit, n, DoNotWait, AllOrNothing), 0);
    EXPECT_EQ(m.ReleaseAuthorizationForExecutionUnits("job", IntensiveCPUUnit, 3), 0);
    EXPECT_EQ(m.ReleaseAuthorizationForExecutionUnits("job", NonIntensiveCPUUnit, 9), 0);
    // Refused, because persistent units are not given back; it provides the failing release whose
    // message ends the log.
    EXPECT_EQ(m.ReleaseAuthorizationForExecutionUnits("job", PersistentNonIntensiveCPUUnit, 1), -1);
  }
  // Read only after the inner scope has destroyed the manager, so that everything it wrote is in
  // the file.
  const std::string text = Contents(log);
  char tag[64];
  // Each message starts with the id of the calling thread in hexadecimal. All the calls were made
  // on this thread, so one tag serves for every expected line.
  std::snprintf(tag, sizeof tag, " \nThread %x : ", VEKThreads::GetCurrentThreadId());
  // An acquire writes two messages that both begin with "Entered"; only the one written at its end
  // carries a ReturnCode. For a release the ends differ: success closes with two blanks and a
  // newline, failure with a single blank.
  const char* expected[] = {
      "Entered Acquire authorization with iUid=job,iExecUnitType=0,ioNbRequestedExecutionUnits=3,"
      "iWaitForAvailability=1,iRequestSatisfactionMode=1 \n",
      "Entered Acquire authorization with iUid=job,iExecUnitType=0,ioNbRequestedExecutionUnits=3,"
      "iWaitForAvailability=1,iRequestSatisfactionMode=1,ReturnCode=0 \n",
      "Entered Acquire authorization with iUid=(null),iExecUnitType=1,ioNbRequestedExecutionUnits=9,"
      "iWaitForAvailability=1,iRequestSatisfactionMode=0,ReturnCode=0 \n",
      "Entered Release authorization with iUid=job,iExecUnitType=0,iNbReleasedExecutionUnits=3 \n",
      "Finished Release authorization with iUid=job,iExecUnitType=0,iNbReleasedExecutionUnits=3,return_code=0  \n",
      "Finished Release authorization with iUid=job,iExecUnitType=2,iNbReleasedExecutionUnits=1,return_code=-1 ",
  };
  for (const char* line : expected) {
    // Looks for each message anywhere in the file, so their order is not checked.
    EXPECT_NE(text.find(tag + std::string(line)), std::string::npos) << line << "\nin:\n" << text;
  }
  // The last message ends the file, with its one blank.
  EXPECT_EQ(text.substr(text.size() - 15), "return_code=-1 ") << text;
}

TEST(CpuResourceManager, SessionManagerIsSharedUntilReleased) {
  QELSysCPUResourceManager* m = QELSysCPUResourceManager::GetSessionResourceManager();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(QELSysCPUResourceManager::GetSessionResourceManager(), m);
  // An argument of 1 returns the existing manager or builds one, and 0 deletes it and returns
  // null. From the deletion on, m must not be used.
  EXPECT_EQ(QELSysCPUResourceManagerImpl::CreateOrDeleteSessionResourceManager(1), m);
  EXPECT_EQ(QELSysCPUResourceManagerImpl::CreateOrDeleteSessionResourceManager(0), nullptr);
  EXPECT_EQ(QELSysFinalReleaseCPUResourceManager(7), 0);  // nothing left to delete
  // Deletion is not final: asking again builds a new manager, which the acquire and release below
  // show to be working.
  QELSysCPUResourceManagerImpl* again = QELSysCPUResourceManagerImpl::CreateOrDeleteSessionResourceManager(1);
  ASSERT_NE(again, nullptr);
  int n = 1;
  EXPECT_EQ(again->AcquireAuthorizationsForExecutionUnits("s", IntensiveCPUUnit, n, DoNotWait, PartialSatisfaction), 0);
  // The unit has to be back before the final release, since a manager destroyed with units out is
  // a usage fault in checking mode.
  EXPECT_EQ(again->ReleaseAuthorizationForExecutionUnits("s", IntensiveCPUUnit, 1), 0);
  EXPECT_EQ(QELSysFinalReleaseCPUResourceManager(0), 0);
}

}  // namespace
