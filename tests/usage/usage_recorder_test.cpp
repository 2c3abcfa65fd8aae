// The usage recorder: file names and directories, activation, the identity values, the refusal
// of path-like identity values and the hand-over of full files to the sender library.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>
#include <veksys/path.h>
#include <veksys/usage.h>
#include <veksys/username.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "platform/system/computer_name.h"
#include "tests/usage/usage_test_support.h"

namespace {

using vek::test::Activated;
using vek::test::EnvSetting;
using vek::test::FilesIn;
using vek::test::FormulaHash;
using vek::test::LoginName;
using vek::test::Handed;
using vek::test::TempDir;
using vek::test::Utf8;

// The tests install usagehost.example.com and expect the part before the first dot, both as plain
// text and as the input of the host hash.
constexpr char kHost[] = "usagehost";

// The same path goes to the recorder as its sender library and to StandInEntry, so a test asks its
// questions of the library that the recorder was told to call.
const char* StandInSender() { return VEKSYS_TESTLIB_DIR "/irdriver_testlib"; }

// Looks the function up by its exported name and casts the address. Nothing checks the cast, so
// Function has to spell the exact signature of that export.
template <class Function>
Function StandInEntry(const char* name) {
  return reinterpret_cast<Function>(VEKThrLibraryManager::GetFunctionAddress(StandInSender(), name).address);
}

// A clean environment, a host name of our own and VEKTemp naming a fresh directory.
class UsageRecorderTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test builds paths from an
  // empty directory name.
  void SetUp() override {
    ASSERT_FALSE(m_dir.Path().empty());
    vek::platform::SetHostNameForTest("usagehost.example.com");
  }
  // Null drops the override. It belongs to no fixture object, so without this call the name would
  // carry over into later tests.
  void TearDown() override { vek::platform::SetHostNameForTest(nullptr); }

  // Where files go while VEKTemp is set and no location is configured. Without VEKTemp the
  // directory name also carries the user id.
  std::string UsageDir() const { return m_dir.Path() + "/QELSysUsage"; }
  // H and U are the hashed parts of a generated file name, which is put together as H, tenant, U
  // and base name, joined by underscores.
  std::string H() const { return FormulaHash(kHost); }
  std::string U() const { return FormulaHash(LoginName()); }

  // Has to stay above m_temp: members are initialized in order of declaration, and the initializer
  // of m_temp reads the path.
  TempDir m_dir;
  EnvSetting m_temp{"VEKTemp", m_dir.Path().c_str()};
  // Null unsets a variable. This and the next three settings keep the caller's environment from
  // changing the tenant, showing the login name in clear, or activating the recorder behind a
  // test's back.
  EnvSetting m_tenant{"VQ_ONLINE_INSTANCE", nullptr};
  EnvSetting m_stage{"VEKDevelopmentStage", nullptr};
  EnvSetting m_force{"QELSysUsageForceActivation", nullptr};
  EnvSetting m_url{"QELSysIRSendUsageUrl", nullptr};
};

// Makes RotateFunc public so that a test can ask for a hand-over directly, with a path and
// recorder of its choice. The inherited constructors let it be built from a configuration like its
// base.
class Exposed : public QELSysUsageBase {
 public:
  using QELSysUsageBase::QELSysUsageBase;
  using QELSysUsageBase::RotateFunc;
};

TEST_F(UsageRecorderTest, BaseNamesCarryHashTenantAndUser) {
  Activated on;
  struct Case {
    const char* name;
    const char* suffix;
  };
  // A base name gains a leading underscore, and the extension if it lacks one: stats.json must not
  // become stats.json.json. The name abcde is as long as the extension itself, the shortest case
  // where a suffix comparison has a full five characters to look at. An empty name adds no
  // underscore.
  const Case cases[] = {
      {"daily", "_daily.json"}, {"stats.json", "_stats.json"}, {"abcde", "_abcde.json"}, {"", ".json"}};
  for (const Case& c : cases) {
    const std::string expected = H() + "_on_premise_" + U() + c.suffix;
    QELSysUsage usage{VEKUnicodeString(c.name)};
    void* handle = nullptr;
    EXPECT_EQ(usage.BeginEvent(&handle), 0);
    EXPECT_NE(handle, nullptr) << c.name;
    // Listed before EndEvent, so the file has to exist as soon as the event has begun. The
    // directory is shared by the four cases, hence the search for one name instead of a comparison
    // of the whole list.
    const std::vector<std::string> files = FilesIn(UsageDir());
    EXPECT_NE(std::find(files.begin(), files.end(), expected), files.end()) << c.name << " " << expected;
    usage.EndEvent(&handle, 1);
  }
}

TEST_F(UsageRecorderTest, TenantComesFromTheEnvironment) {
  Activated on;
  EnvSetting tenant("VQ_ONLINE_INSTANCE", "acme");
  QELSysUsage usage{VEKUnicodeString("daily")};
  void* handle = nullptr;
  usage.BeginEvent(&handle);
  // Comparing the whole list also shows that no second file was made under the default tenant.
  EXPECT_EQ(FilesIn(UsageDir()), std::vector<std::string>{H() + "_acme_" + U() + "_daily.json"});
  usage.EndEvent(&handle, 1);
}

TEST_F(UsageRecorderTest, TextConstructorWritesTheLineLayoutAndKeepsItsLastFile) {
  Activated on;
  // Declared outside the block because the recorder holds its address as callback context and has
  // to be destroyed first.
  Handed handed;
  {
    // A base name given as text is used unchanged: the file is six.json in the usage directory,
    // without hash, tenant or user.
    QELSysUsageBase recorder("six.json", "Svc", 4096, 3, &Handed::Take, &handed);
    void* handle = nullptr;
    recorder.BeginEvent(&handle, "W", "", "", "X", "T");
    ASSERT_NE(handle, nullptr);
    recorder.EndEvent(&handle, 4);
  }
  // Not forced at exit: the last file is neither numbered nor handed over.
  EXPECT_EQ(handed.Count(), 0u);
  // Read once the recorder is gone, so that anything its destructor still writes is included.
  const std::vector<std::string> lines = vek::test::Lines(vek::test::ReadFile(UsageDir() + "/six.json"));
  ASSERT_EQ(lines.size(), 1u);
  std::vector<vek::test::Member> m;
  ASSERT_TRUE(vek::test::Members(lines[0], m));
  // Guards the three index accesses below; a fatal check is needed because reading past the end
  // would be undefined.
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m[0].text, "RichClientApps");
  EXPECT_EQ(m[1].text, "Svc");
  EXPECT_EQ(m[2].text, "1.3");

  // Null texts: the name built from the identity values, no service.
  {
    QELSysUsageBase unnamed(nullptr, nullptr, 0, 0, nullptr, nullptr);
    void* handle = nullptr;
    unnamed.BeginEvent(&handle, "", "", "", "", "");
    EXPECT_NE(handle, nullptr);
    unnamed.EndEvent(&handle, 1);
  }
  const std::vector<std::string> files = FilesIn(UsageDir());
  EXPECT_NE(std::find(files.begin(), files.end(), H() + "_on_premise_" + U() + ".json"), files.end());
}

TEST_F(UsageRecorderTest, UsageDirectoryIsPrivate) {
  Activated on;
  // No event is begun: constructing the recorder is enough to create the directory.
  QELSysUsage usage;
  struct stat st{};
  ASSERT_EQ(::stat(UsageDir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits and keeps the permissions, which must give the owner full
  // access and nobody else any.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(UsageRecorderTest, ForeignUsageDirectoryIsRefused) {
  Activated on;
  // A directory others may enter (or a link planted under the name) must not receive the files.
  ASSERT_EQ(::mkdir(UsageDir().c_str(), 0777), 0);
  // mkdir applies the umask to its mode, so with umask 022 the directory would end up as 0755.
  // chmod ignores the umask and really opens it to others.
  ASSERT_EQ(::chmod(UsageDir().c_str(), 0777), 0);
  QELSysUsage usage;
  void* handle = nullptr;
  usage.BeginEvent(&handle);
  // The refusal reaches the caller as a handle that stays null.
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(FilesIn(UsageDir()).empty());
}

TEST_F(UsageRecorderTest, WithoutVEKTempTheTemporaryDirectoryHoldsAPerUserDirectory) {
  Activated on;
  EnvSetting temp("VEKTemp", nullptr);
  const std::string temporary = vek::test::NativeOf(QELSysPathImplGetTemporaryDirectoryPathA());
  // The temporary directory is shared between users, so the directory name carries the effective
  // user id: user 1000 gets QELSysUsage-1000.
  const std::string dir = temporary + "/QELSysUsage-" + std::to_string(::geteuid());
  // This directory lies outside m_dir and may hold files of other runs. The process id sets this
  // run's file apart, both for the check and for the cleanup.
  const std::string name = "probe" + std::to_string(::getpid());
  const std::string file = dir + "/" + H() + "_on_premise_" + U() + "_" + name + ".json";
  {
    QELSysUsage usage{VEKUnicodeString(name.c_str())};
    void* handle = nullptr;
    usage.BeginEvent(&handle);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(::access(file.c_str(), F_OK), 0) << file;
    usage.EndEvent(&handle, 1);
  }
  std::error_code ignored;
  // Removes just the entries that carry the probe name. The error_code overload reports a failure
  // through its argument instead of throwing.
  for (const std::string& entry : FilesIn(dir))
    if (entry.find(name) != std::string::npos) std::filesystem::remove(dir + "/" + entry, ignored);
}

TEST_F(UsageRecorderTest, MissingFileLocationWritesNothingAndSendsNothing) {
  Activated on;
  vek::usage::SetUsageSenderLibraryForTest(StandInSender());
  // The library keeps its list from one test to the next, so it has to be emptied before a count
  // means anything.
  StandInEntry<void (*)()>("IRDriverTestClear")();
  Handed handed;
  {
    QELSysUsageConfigure configuration;
    configuration.FileLocation() = (m_dir.Path() + "/missing").c_str();
    configuration.SchemaName() = "RichClientApps";
    // Forced hand-over together with a limit of 10 bytes would push out even a single record, so a
    // count of zero shows that nothing was written.
    configuration.ForcedAtExit(true);
    configuration.SetFileSize(10);
    QELSysUsageBase recorder(configuration);
    void* handle = nullptr;
    recorder.BeginEvent(&handle, "W", "", "", "X", "T");
    EXPECT_EQ(handle, nullptr);
    recorder.EndEvent(&handle, 1);
  }
  EXPECT_TRUE(FilesIn(m_dir.Path()).empty());
  EXPECT_EQ(handed.Count(), 0u);
  EXPECT_EQ(StandInEntry<int (*)()>("IRDriverTestCount")(), 0);
  vek::usage::SetUsageSenderLibraryForTest(nullptr);
}

TEST_F(UsageRecorderTest, WithoutActivationNoFileAndANullHandle) {
  Activated off(false);
  Handed handed;
  {
    QELSysUsage usage{VEKUnicodeString("daily")};
    void* handle = nullptr;
    // BeginEvent reports 0 even though nothing is recorded; the null handle is what tells the
    // caller, and PushAppId then answers -1.
    EXPECT_EQ(usage.BeginEvent(&handle), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(usage.PushAppId(handle, VEKUnicodeString("A1")), -1);
    QELSysUsageConfigure configuration;
    configuration.FileLocation() = m_dir.Path().c_str();
    configuration.SetRotateFunc(&Handed::Take, &handed);
    Exposed recorder(configuration);
    // Calls the hand-over by hand: without activation even a direct request must not reach the
    // configured callback.
    Exposed::RotateFunc((m_dir.Path() + "/any.json").c_str(), &recorder);
  }
  EXPECT_TRUE(FilesIn(UsageDir()).empty());
  EXPECT_EQ(handed.Count(), 0u);
}

TEST_F(UsageRecorderTest, EnvironmentActivates) {
  for (const char* variable : {"QELSysUsageForceActivation", "QELSysIRSendUsageUrl"}) {
    // Switches the setting off first, so that the variable under test is the one thing left that
    // can activate the recorder.
    Activated off(false);
    EnvSetting set(variable, "1");
    Handed handed;
    {
      QELSysUsageConfigure configuration;
      configuration.FileLocation() = m_dir.Path().c_str();
      configuration.FileBaseName() = "env.json";
      configuration.SchemaName() = "RichClientApps";
      // Makes the destructor hand over a file that isn't full yet. That is why the count is
      // checked after the block.
      configuration.ForcedAtExit(true);
      configuration.SetRotateFunc(&Handed::Take, &handed);
      QELSysUsageBase recorder(configuration);
      void* handle = nullptr;
      recorder.BeginEvent(&handle, "W", "", "", "X", "T");
      EXPECT_NE(handle, nullptr) << variable;
      recorder.EndEvent(&handle, 3);
    }
    ASSERT_EQ(handed.Count(), 1u) << variable;
    EXPECT_EQ(vek::test::Lines(handed.contents[0]).size(), 1u);
    std::error_code ignored;
    // Both rounds use the same location and base name, so the second has to start from an empty
    // directory.
    for (const std::string& entry : FilesIn(m_dir.Path())) std::filesystem::remove_all(m_dir.Path() + "/" + entry, ignored);
  }
}

TEST_F(UsageRecorderTest, PathLikeTenantLeavesTheRecorderWithoutFile) {
  Activated on;
  for (const char* tenant : {"../outside", "a\\b", "/abs"}) {
    EnvSetting set("VQ_ONLINE_INSTANCE", tenant);
    // The tenant is part of a generated name whether or not a base name follows, so both forms
    // have to be refused.
    for (const char* name : {"daily", ""}) {
      QELSysUsage usage{VEKUnicodeString(name)};
      void* handle = nullptr;
      usage.BeginEvent(&handle);
      EXPECT_EQ(handle, nullptr) << tenant << " " << name;
    }
    // A recorder named by its caller takes the tenant only into its records.
    QELSysUsageConfigure configuration;
    configuration.FileLocation() = m_dir.Path().c_str();
    configuration.FileBaseName() = "own.json";
    QELSysUsageBase named(configuration);
    void* handle = nullptr;
    named.BeginEvent(&handle, "", "", "", "", "");
    EXPECT_NE(handle, nullptr) << tenant;
    named.EndEvent(&handle, 1);
  }
  std::vector<std::string> all;
  // Walks the whole tree below the temporary directory, so a file that landed in some unexpected
  // subdirectory is found too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.Path()))
    if (entry.is_regular_file()) all.push_back(entry.path().filename().string());
  for (const std::string& name : all) EXPECT_NE(name.find("own"), std::string::npos) << name;
  EXPECT_TRUE(FilesIn(UsageDir()).empty());
}

TEST_F(UsageRecorderTest, ComputerName) {
  EXPECT_EQ(Utf8(QELSysGetHostName(0)), kHost);
  EXPECT_EQ(Utf8(QELSysGetHostName(-1)), kHost);
  vek::platform::SetHostNameForTest("averyveryverylonghostname.example");
  // Names are cut to 15 characters after the domain is dropped: averyveryverylonghostname becomes
  // averyveryverylo.
  EXPECT_EQ(Utf8(QELSysGetHostName(0)), "averyveryverylo");
  vek::platform::SetHostNameForTest(nullptr);
  std::string system;
  ASSERT_TRUE(vek::platform::ComputerName(system));
  // The real name depends on the machine, so just the two rules are checked: at most 15 characters
  // and no dot.
  EXPECT_LE(system.size(), 15u);
  EXPECT_EQ(system.find('.'), std::string::npos);
}

TEST_F(UsageRecorderTest, HostNameMode2IsTheSha256InLowerCaseHex) {
  const std::string hex = Utf8(QELSysGetHostName(2));
  EXPECT_TRUE(std::regex_match(hex, std::regex("[0-9a-f]{64}"))) << hex;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // sizeof counts the terminating zero, so one is subtracted and the 9 bytes of usagehost are
  // hashed.
  SHA256(reinterpret_cast<const unsigned char*>(kHost), sizeof kHost - 1, digest);
  char expected[65];
  // Each call writes two digits and a terminator, which the next call overwrites. The last one, at
  // i = 31, fills positions 62 to 64, the end of the 65-character buffer.
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(expected + 2 * i, 3, "%02x", digest[i]);
  EXPECT_EQ(hex, expected);
}

TEST_F(UsageRecorderTest, TenantAndProcessId) {
  EXPECT_EQ(Utf8(QELSysGetTenant()), "on_premise");
  {
    EnvSetting tenant("VQ_ONLINE_INSTANCE", "T1");
    EXPECT_EQ(Utf8(QELSysGetTenant()), "T1");
  }
  EXPECT_EQ(Utf8(QELSysGetUpId()), std::to_string(::getpid()));
}

TEST_F(UsageRecorderTest, UserIsTheLoginNameOnlyInTheDevelopmentStage) {
  const std::string login = LoginName();
  ASSERT_FALSE(login.empty());
  struct Case {
    const char* stage;
    bool clear;
  };
  // Just the exact upper-case TRUE reveals the login name; other spellings and an unset variable
  // give the hash.
  const Case cases[] = {{"TRUE", true}, {"true", false}, {"True", false}, {"FALSE", false}, {nullptr, false}};
  for (const Case& c : cases) {
    EnvSetting stage("VEKDevelopmentStage", c.stage);
    EXPECT_EQ(Utf8(QELSysGetUserName()), c.clear ? login : FormulaHash(login)) << (c.stage ? c.stage : "(unset)");
  }
}

TEST_F(UsageRecorderTest, ActivationSetting) {
  sSetUsageSettingActivation(true);
  EXPECT_TRUE(sGetUsageSettingActivation());
  sSetUsageSettingActivation(false);
  EXPECT_FALSE(sGetUsageSettingActivation());
}

TEST_F(UsageRecorderTest, FullFilesGoToTheSenderLibrary) {
  Activated on;
  vek::usage::SetUsageSenderLibraryForTest(StandInSender());
  StandInEntry<void (*)()>("IRDriverTestClear")();
  {
    QELSysUsageConfigure configuration;
    configuration.FileLocation() = m_dir.Path().c_str();
    configuration.FileBaseName() = "sent.json";
    configuration.SchemaName() = "RichClientApps";
    // Small enough that ten records spread over several files.
    configuration.SetFileSize(200);
    configuration.ForcedAtExit(true);
    QELSysUsageBase recorder(configuration);
    for (int i = 0; i < 10; ++i) {
      void* handle = nullptr;
      recorder.BeginEvent(&handle, "W", "", "", "X", "T");
      recorder.AddField(handle, "n", std::to_string(i).c_str());
      recorder.EndEvent(&handle, i);
    }
  }
  const int count = StandInEntry<int (*)()>("IRDriverTestCount")();
  // The forced hand-over at destruction accounts for one file, so more than one proves that a full
  // file was sent while recording went on.
  ASSERT_GT(count, 1);
  int lines = 0;
  for (int i = 0; i < count; ++i) {
    std::string name, content;
    StandInEntry<void (*)(int, std::string*, std::string*)>("IRDriverTestFile")(i, &name, &content);
    EXPECT_NE(name.find("sent."), std::string::npos) << name;
    // The sender is handed the name only: the file stays.
    EXPECT_EQ(::access(vek::test::NativeOf(name).c_str(), F_OK), 0) << name;
    lines += int(vek::test::Lines(content).size());
  }
  // The sum over the files has to match the ten events, so no rotation lost or doubled a line.
  EXPECT_EQ(lines, 10);

  // Without the library the full files stay where they are.
  vek::usage::SetUsageSenderLibraryForTest((m_dir.Path() + "/nolibrary").c_str());
  // Empties the list left by the first half; otherwise the zero below could not hold.
  StandInEntry<void (*)()>("IRDriverTestClear")();
  {
    QELSysUsageConfigure configuration;
    configuration.FileLocation() = m_dir.Path().c_str();
    configuration.FileBaseName() = "kept.json";
    configuration.ForcedAtExit(true);
    QELSysUsageBase recorder(configuration);
    void* handle = nullptr;
    recorder.BeginEvent(&handle, "", "", "", "", "");
    recorder.EndEvent(&handle, 1);
  }
  EXPECT_EQ(StandInEntry<int (*)()>("IRDriverTestCount")(), 0);
  // The number goes in front of the extension, so kept.json is renamed to kept.01.json even when
  // no sender can be loaded.
  EXPECT_EQ(::access((m_dir.Path() + "/kept.01.json").c_str(), F_OK), 0);
  vek::usage::SetUsageSenderLibraryForTest(nullptr);
}

}  // namespace
