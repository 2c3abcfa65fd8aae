// The safe-save lock bytes: the cycle's files and results, the rulings that keep the document
// whole (hard-link backup, one replacing rename, a backup never dropped while the name lacks the
// document), the resolver without and with the group library, the factory's kind table, and
// children killed at each step of a save.
#include <veksys/lockbytes.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs/fs_seam.h"
#include "platform/fs/path_map.h"
#include "platform/fs/path_text.h"
#include "tests/platform/fs/fs_temp_dir.h"
#include "tests/storage/lockbytes/lock_bytes_test_util.h"
#include "tests/support/probe.h"

namespace {

namespace fs = std::filesystem;
using vek::platform::FsOp;
using vek::platform::InjectFsError;
using vektest::At;
using vektest::ReadTextFile;
using vektest::WriteTextFile;

// Runs save cycles on a document in a temporary directory and checks after each step which names
// exist there and which bytes they hold. The in-process tests open the lock bytes through Saver,
// write with WriteText and end with Close, where 0 keeps the new bytes and 1 goes back to the old
// state. Errors are injected through the file system seam just before the call they are meant to
// hit. Cases that depend on process-wide state, such as the environment or the group library, run
// in the safe_save_probe child, and its printed line or its trace is compared.
std::u16string Wide(const std::string& text) { return vek::platform::PathUtf8ToUtf16(text); }

// Directory iteration has no fixed order, so the names are sorted. The tests index the result and
// rely on a name that starts with "." coming before "doc".
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads at most 256 bytes from offset 0. The string is cut to n, the count actually read, so the
// end of the file needs no special case. A failed read gives "<failed>", which matches no expected
// content, so the comparison in the test reports it.
std::string ReadLockBytes(VEKILockBytes* lb) {
  char buffer[256];
  ULONG n = 0;
  ULARGE_INTEGER at;
  at.QuadPart = 0;
  if (lb->ReadAt(at, buffer, sizeof buffer, &n) != S_OK) return "<failed>";
  return std::string(buffer, n);
}

// Overwrites from offset 0 and does not shorten the file. Reading back exactly "new" afterwards
// therefore also shows that the file being written started out empty, since "old bytes" would have
// left a tail.
HRESULT WriteText(VEKILockBytes* lb, const std::string& text) {
  ULARGE_INTEGER at;
  at.QuadPart = 0;
  return lb->WriteAt(at, text.data(), static_cast<ULONG>(text.size()), nullptr);
}

// An object released at the end of the scope.
struct Saver {
  // The constructor reports its result through &hr. Members are initialized in declaration order,
  // so hr must stay declared before lb: the other way round, its E_FAIL initializer would
  // overwrite the result just stored.
  explicit Saver(const std::string& name) : lb(new VEKFileLockBytes2(Wide(name).c_str(), &hr, 0)) {}
  // Drops the reference that new created, so a test must not release s.lb itself. It does not call
  // Close; a test that opened the file ends the cycle on its own.
  ~Saver() { lb->Release(); }
  VEKFileLockBytes2* operator->() const { return lb; }
  HRESULT hr = E_FAIL;
  VEKFileLockBytes2* lb;
};

constexpr DWORD kWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Each test starts from a "doc" with the content "old bytes" and the mode 0640. That mode is set
// explicitly so that a save which puts another file under the name has to carry it over to pass.
class SafeSave : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTextFile(dir_.Native("doc"), "old bytes");
    ::chmod(dir_.Native("doc").c_str(), 0640);
  }
  // Gives the permission bits only, and 0 when the file cannot be examined. A test that masks the
  // result should first check that it is not 0, as a missing file would otherwise pass.
  mode_t ModeOf(const std::string& name) {
    struct stat st{};
    return ::stat(dir_.Native(name).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  vektest::FsTempDir dir_;
};

TEST_F(SafeSave, AKeptCycleLeavesOnlyTheNameWithTheNewBytesAndTheOldMode) {
  ASSERT_NE(LockBytesRealPathResolver(), nullptr);  // the built-in one: no group library here
  Saver s(dir_.Windows("doc"));
  ASSERT_EQ(s.hr, S_OK);
  ASSERT_EQ(s->Open(kWrite, 0, 0, nullptr), S_OK);
  const std::vector<std::string> open = Entries(dir_.Native());
  // The indexing below needs exactly three entries, hence an assertion that stops the test.
  ASSERT_EQ(open.size(), 3u);
  // D + U (33 units: "." and 32 hex digits), D + U + "." + B + ".bck", and the name itself.
  EXPECT_EQ(open[0].size(), 33u);
  // The temporary name is a prefix of the backup name, and a prefix sorts first, so open[0] is the
  // temporary and open[1] the backup.
  EXPECT_EQ(open[1], open[0] + ".doc.bck");
  EXPECT_EQ(open[2], "doc");
  // The new bytes will go to this empty file, while the name keeps the old content until Close.
  EXPECT_EQ(fs::file_size(dir_.Native(open[0])), 0u);
  EXPECT_EQ(ReadTextFile(dir_.Native("doc")), "old bytes");  // never absent, never half-written

  VEKILockBytes* old = nullptr;
  // The pointer handed out carries its own reference, so it is released here, separately from the
  // one Saver holds.
  ASSERT_EQ(s->GetTmpLockBytes(&old), S_OK);
  EXPECT_EQ(ReadLockBytes(old), "old bytes");
  old->Release();
  void* viaQuery = nullptr;
  // The old content is also reachable by asking the object for the temporary's interface, again
  // with a reference of its own.
  ASSERT_EQ(s->QueryInterface(IID_VEKILockBytesTmp, &viaQuery), S_OK);
  EXPECT_EQ(ReadLockBytes(static_cast<VEKILockBytes*>(viaQuery)), "old bytes");
  static_cast<VEKILockBytes*>(viaQuery)->Release();

  ASSERT_EQ(WriteText(s.lb, "new"), S_OK);
  EXPECT_EQ(ReadLockBytes(s.lb), "new");
  EXPECT_EQ(s->Close(0), S_OK);
  EXPECT_EQ(Entries(dir_.Native()), std::vector<std::string>{"doc"});
  EXPECT_EQ(ReadTextFile(dir_.Native("doc")), "new");
  EXPECT_EQ(ModeOf("doc"), 0640u);
  // After the last Close a read is refused, while Flush still reports success.
  EXPECT_EQ(s->ReadAt(At(0), nullptr, 0, nullptr), STG_E_INVALIDHANDLE);  // closed
  EXPECT_EQ(s->Flush(), S_OK);
}

TEST_F(SafeSave, ALinuxFormNameKeepsItsFilesInItsDirectory) {
  // The name filter reads only the part after the last '\': a Linux-form name skips it.
  Saver s(dir_.Native("doc"));
  ASSERT_EQ(s->Open(kWrite | VEKSTGM_NONAMEFILTER, 0, 0, nullptr), S_OK);
  const std::vector<std::string> open = Entries(dir_.Native());
  ASSERT_EQ(open.size(), 3u);  // D runs to the last '/': nothing in the current directory
  EXPECT_EQ(open[1], open[0] + ".doc.bck");
  ASSERT_EQ(WriteText(s.lb, "new"), S_OK);
  EXPECT_EQ(s->Close(0), S_OK);
  EXPECT_EQ(Entries(dir_.Native()), std::vector<std::string>{"doc"});
  EXPECT_EQ(ReadTextFile(dir_.Native("doc")), "new");
}

TEST_F(SafeSave, ADiscardedCycleKeepsTheOldBytes) {
  Saver s(dir_.Windows("doc"));
  ASSERT_EQ(s->Open(kWrite, 0, 0, nullptr), S_OK);
  ASSERT_EQ(WriteText(s.lb, "new"), S_OK);
  EXPECT_EQ(s->Close(1), S_OK);
  EXPECT_EQ(Entries(dir_.Native()), std::vector<std::string>{"doc"});
  EXPECT_EQ(ReadTextFile(dir_.Native("doc")), "old bytes");
}

TEST_F(SafeSave, WithoutABackupLockBytesTheBackupFileStaysUntilClose) {
  Saver s(dir_.Windows("doc"));
  ASSERT_EQ(s->Open(kWrite, VEKFLB2_NOBACKUP, 0, nullptr), S_OK);
  // Starts as a non-null value so that the null check below proves the failed call cleared it.
  VEKILockBytes* old = reinterpret_cast<VEKILockBytes*>(1);
  EXPECT_EQ(s->GetTmpLockBytes(&old), E_FAIL);
  EXPECT_EQ(old, nullptr);
  void* none = nullptr;
  EXPECT_EQ(s->QueryInterface(IID_VEKILockBytesTmp, &none), E_NOINTERFACE);
  // The flag withholds the access to the old bytes, not the protection: temporary, backup and name
  // are all there.
  EXPECT_EQ(Entries(dir_.Native()).size(), 3u);
  ASSERT_EQ(WriteText(s.lb, "new"), S_OK);
  EXPECT_EQ(s->Close(0), S_OK);
  EXPECT_EQ(Entries(dir_.Native()), std::vector<std::string>{"doc"});
  EXPECT_EQ(ReadTextFile(dir_.Native("doc")), "new");
}

TEST_F(SafeSave, OpensCountSharesAndRefusals) {
  Saver s(dir_.Windows("doc"));
  ASSERT_EQ(s->Open(kWrite, 0, 0, nullptr), S_OK);
  // This open differs in access and sharing from the running one. It is refused and must not raise
  // the count: one open plus the equal one below make two, and the second Close ends the cycle.
  EXPECT_EQ(s->Open(STGM_READ, 0, 0, nullptr), STG_E_SHAREVIOLATION);
  EXPECT_EQ(s->Open(kWrite, 0, 0, nullptr), S_OK);  // the same access: the count rises
  ASSERT_EQ(WriteText(s.lb, "new"), S_OK);
  EXPECT_EQ(s->Close(0), S_OK);  // the inner close ends nothing
  EXPECT_EQ(Entries(dir_.Native()).size(), 3u);
  EXPECT_EQ(s->Close(0), S_OK);
  EXPECT_EQ(ReadTextFile(dir_.Native("doc")), "new");

  Saver missing(dir_.Windows("missing"));
  // A read-only open of a missing name fails and must not leave an empty file behind.
  EXPECT_EQ(missing->Open(STGM_READ, 0, 0, nullptr), STG_E_INVALIDFLAG);
  EXPECT_FALSE(fs::exists(dir_.Native("missing")));

  Saver created(dir_.Windows("created"));
  ASSERT_EQ(created->Open(kWrite, 0, 0, nullptr), S_OK);
  EXPECT_TRUE(fs::exists(dir_.Native("created")));
  // There was no old document, so going back to the old state means that the name disappears
  // again.
  EXPECT_EQ(created->Close(1), S_OK);
  EXPECT_FALSE(fs::exists(dir_.Native("created")));

  HRESULT hr = S_OK;
  // Not a Saver, because the value returned by Release is checked: 0 shows that the failed opens
  // left no extra reference. hr starts as S_OK, so the error code must come from the constructor.
  auto* unnamed = new VEKFileLockBytes2(nullptr, &hr, 0);
  EXPECT_EQ(hr, STG_E_INVALIDNAME);
  EXPECT_EQ(unnamed->Open(kWrite, 0, 0, nullptr), STG_E_INVALIDNAME);
  EXPECT_EQ(unnamed->Release(), 0u);
  Saver plain(dir_.Windows("doc"));
  EXPECT_EQ(plain->LockRegion(At(0), At(1), 0), STG_E_UNIMPLEMENTEDFUNCTION);
  EXPECT_EQ(plain->Purge(), S_OK);
}

TEST_F(SafeSave, ACreatedFileKeepsItsCreationModeAndAReaderWritesNothing) {
  // Under this mask a new file gets no write bit for group or others, which the test checks below.
  // The mask belongs to the whole process, so it is put back once the cycle is over.
  const mode_t old = ::umask(022);
  {
    Saver s(dir_.Windows("fresh"));
    ASSERT_EQ(s->Open(kWrite, 0, 0, nullptr), S_OK);
    ASSERT_EQ(WriteText(s.lb, "first"), S_OK);
    EXPECT_EQ(s->Close(0), S_OK);
  }
  ::umask(old);
  EXPECT_EQ(ReadTextFile(dir_.Native("fresh")), "first");
  const mode_t made = ModeOf("fresh");
  // Rules out a failed lookup, whose 0 would also satisfy the next check.
  EXPECT_NE(made, 0u);
  EXPECT_EQ(made & 022, 0u);
  Saver reader(dir_.Windows("doc"));
  ASSERT_EQ(reader->Open(STGM_READ | STGM_SHARE_DENY_NONE, 0, 0, nullptr), S_OK);
  // The two are "doc" and the "fresh" saved above.
  EXPECT_EQ(Entries(dir_.Native()).size(), 2u);  // no backup for a reader
  EXPECT_EQ(ReadLockBytes(reader.lb), "old bytes");
  EXPECT_EQ(reader->Close(0), S_OK);
}

// "doc." has four units and is saved as "doc"; "a." has two and keeps its dot.
TEST_F(SafeSave, NamesLoseOneFinalDotFromThreeUnits) {
  Saver s(dir_.Windows("doc."));
  ASSERT_EQ(s->Open(kWrite, 0, 0, nullptr), S_OK);
  ASSERT_EQ(WriteText(s.lb, "dotless"), S_OK);
  EXPECT_EQ(s->Close(0), S_OK);
  EXPECT_EQ(ReadTextFile(dir_.Native("doc")), "dotless");

  // Only a relative name can be as short as two units, so the test moves into the directory for a
  // while and then returns.
  const std::string cwd = fs::current_path();
  ASSERT_EQ(::chdir(dir_.Native().c_str()), 0);
  {
    Saver two("a.");
    ASSERT_EQ(two->Open(kWrite, 0, 0, nullptr), S_OK);
    EXPECT_EQ(two->Close(0), S_OK);
  }
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  EXPECT_TRUE(fs::exists(dir_.Native("a.")));
}

TEST_F(SafeSave, LongPathsGetTheLongPathPrefix) {
  // Each round adds 51 characters until the path has at least 240. With "C:", a separator and 60
  // more characters the name reaches at least 303 units, while each single component stays short
  // enough for the file system.
  std::string deep = dir_.Native();
  while (deep.size() < 240) {
    deep += "/" + std::string(50, 'd');
    fs::create_directory(deep);
  }
  std::string windows = "C:" + deep + "/" + std::string(60, 'f');
  for (char& c : windows)
    if (c == '/') c = '\\';
  ASSERT_GE(windows.size(), 300u);
  Saver s(windows);
  ASSERT_EQ(s->Open(kWrite, 0, 0, nullptr), S_OK);
  STATSTG stat;
  InitStat(&stat);
  ASSERT_EQ(s->Stat(&stat, 0), S_OK);
  // Stat reports the name as it was opened, which makes the prefix visible here.
  EXPECT_EQ(vek::platform::PathUtf16ToUtf8(stat.pwcsName), "\\\\?\\" + windows);
  // The name in the STATSTG is allocated for the caller, who has to free it.
  CoTaskMemFree(stat.pwcsName);
  EXPECT_EQ(s->Close(0), S_OK);

  vek::platform::SetUncMapping("srv", "share", deep);
  std::string unc = "\\\\srv\\share\\" + std::string(60, 'u');
  while (unc.size() < 300) unc += "\\" + std::string(60, 'u');
  Saver u(unc);
  // The directories of the UNC name do not exist: the open fails, under the prefixed name.
  EXPECT_NE(u->Open(kWrite, 0, 0, nullptr), S_OK);
  // Server and share take 12 units, so this name has 242 and already gets the prefix. In the UNC
  // form, "\\?\UNC\" stands in place of the two leading backslashes.
  std::string shortUnc = "\\\\srv\\share\\" + std::string(230, 'v');
  Saver v(shortUnc);
  ASSERT_EQ(v->Open(kWrite, 0, 0, nullptr), S_OK);
  InitStat(&stat);
  ASSERT_EQ(v->Stat(&stat, 0), S_OK);
  EXPECT_EQ(vek::platform::PathUtf16ToUtf8(stat.pwcsName), "\\\\?\\UNC\\srv\\share\\" + std::string(230, 'v'));
  CoTaskMemFree(stat.pwcsName);
  EXPECT_EQ(v->Close(0), S_OK);
  // The share is mapped to deep, so the saved file must turn up there under its last component.
  EXPECT_TRUE(fs::exists(deep + "/" + std::string(230, 'v')));
}

TEST_F(SafeSave, AFailedFlushTurnsAKeepingCloseIntoADiscard) {
  Saver s(dir_.Windows("doc"));
  ASSERT_EQ(s->Open(kWrite, 0, 0, nullptr), S_OK);
  ASSERT_EQ(WriteText(s.lb, "new"), S_OK);
  // Armed after Open and the write, so that it hits the flush made by Close. The new bytes are
  // then not known to be on disk and must not replace the old ones.
  InjectFsError(FsOp::Flush, EIO);
  const HRESULT hr = s->Close(0);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(Entries(dir_.Native()), std::vector<std::string>{"doc"});
  EXPECT_EQ(ReadTextFile(dir_.Native("doc")), "old bytes");
}

TEST_F(SafeSave, AFailedFinalMoveKeepsTheOldBytesUnderTheName) {
  Saver s(dir_.Windows("doc"));
  ASSERT_EQ(s->Open(kWrite, 0, 0, nullptr), S_OK);
  ASSERT_EQ(WriteText(s.lb, "new"), S_OK);
  // Armed only now, so that it meets the move of the new file onto the name and not a step of
  // Open. Close must report the error and still clear away the temporary and the backup.
  InjectFsError(FsOp::Rename, EACCES);
  EXPECT_EQ(s->Close(0), TYPE_E_CANTCREATETMPFILE);
  EXPECT_EQ(Entries(dir_.Native()), std::vector<std::string>{"doc"});
  EXPECT_EQ(ReadTextFile(dir_.Native("doc")), "old bytes");
}

TEST_F(SafeSave, WithoutHardLinksTheBackupIsMovedAndNeverDroppedWhileItHoldsTheDocument) {
  {
    // The later blocks inject no link error of their own but still expect the document to be moved
    // aside, so this one has to stay in force for the whole test.
    InjectFsError(FsOp::Link, EPERM, 0, 0);
    Saver s(dir_.Windows("doc"));
    ASSERT_EQ(s->Open(kWrite, 0, 0, nullptr), S_OK);
    EXPECT_FALSE(fs::exists(dir_.Native("doc")));  // moved aside, as on a file system without links
    ASSERT_EQ(WriteText(s.lb, "new"), S_OK);
    EXPECT_EQ(s->Close(0), S_OK);
    EXPECT_EQ(Entries(dir_.Native()), std::vector<std::string>{"doc"});
    EXPECT_EQ(ReadTextFile(dir_.Native("doc")), "new");
  }
  {
    // The first block saved "new", so that is now the old content which this discard and the next
    // one have to preserve.
    Saver s(dir_.Windows("doc"));
    ASSERT_EQ(s->Open(kWrite, 0, 0, nullptr), S_OK);
    EXPECT_EQ(s->Close(1), S_OK);
    EXPECT_EQ(ReadTextFile(dir_.Native("doc")), "new");
  }
  {
    // The move back fails: the backup is the only copy and stays, and the failure is told.
    Saver s(dir_.Windows("doc"));
    ASSERT_EQ(s->Open(kWrite, 0, 0, nullptr), S_OK);
    InjectFsError(FsOp::Rename, EACCES, 0, 0);
    EXPECT_TRUE(FAILED(s->Close(1)));
    const std::vector<std::string> left = Entries(dir_.Native());
    ASSERT_EQ(left.size(), 1u);
    // The one file left is the backup: had it been deleted after the failed move, the document
    // would be gone.
    EXPECT_NE(left[0], "doc");
    EXPECT_EQ(ReadTextFile(dir_.Native(left[0])), "new");
  }
}

// Each call is a new child, because the choice of the resolver holds for the process. The mode is
// read as hex: 12 is read-write with exclusive sharing, 40 is read with nothing denied. builtin=0
// means that the resolver in use is the library's own function.
TEST(SafeSaveResolver, TheGroupLibraryResolvesWhenItLoads) {
  vektest::FsTempDir dir;
  WriteTextFile(dir.Native("doc"), "old");
  const std::string lib = VEKSYS_TESTLIB_DIR "/kr4group_testlib";
  // A plain name through the stand-in, a cycle: the last argument 1.
  vek::test::ProbeResult r = vek::test::RunProbe("safe_save_probe", {"resolve", lib, "C:\\", dir.Windows("doc"), "12"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "probe:open=00000000 close=00000000 flags=1,1,1 builtin=0\n");
  EXPECT_EQ(ReadTextFile(dir.Native("doc")), "new");
  // A read: 0.
  r = vek::test::RunProbe("safe_save_probe", {"resolve", lib, "C:\\", dir.Windows("doc"), "40"});
  EXPECT_EQ(r.out, "probe:open=00000000 close=00000000 flags=1,1,0 builtin=0\n");
  // A logical name: the stand-in's real path is the one opened.
  r = vek::test::RunProbe("safe_save_probe",
                          {"resolve", lib, dir.Windows() + "\\", "\x01\x02\\logical", "12"});
  EXPECT_EQ(r.out, "probe:open=00000000 close=00000000 flags=1,1,1 builtin=0\n");
  EXPECT_EQ(ReadTextFile(dir.Native("logical")), "new");
  // No library: the built-in resolver, a whole cycle.
  r = vek::test::RunProbe("safe_save_probe", {"resolve", dir.Native("nolib"), "C:\\", dir.Windows("doc"), "12"});
  // The probe sets the three flags to -1 beforehand, so these values show that no library function
  // filled them in.
  EXPECT_EQ(r.out, "probe:open=00000000 close=00000000 flags=-1,-1,-1 builtin=1\n");
}

TEST(SafeSaveEnvironment, QxdirTrueOpensDirectlyTransacted) {
  vektest::FsTempDir dir;
  WriteTextFile(dir.Native("doc"), "old");
  vek::test::ProbeResult r =
      vek::test::RunProbe("safe_save_probe", {"entries", dir.Windows("doc"), dir.Native()}, {"QXDIR=TRUE"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // One entry while open: neither a temporary nor a backup, only the name itself.
  EXPECT_EQ(r.out, "probe:open=00000000 entries=1 close=00000000\n");
  EXPECT_EQ(ReadTextFile(dir.Native("doc")), "new");
  // The variable is removed explicitly, so a value inherited from the test's own environment
  // cannot change the outcome. The usual three entries are back.
  r = vek::test::RunProbe("safe_save_probe", {"entries", dir.Windows("doc"), dir.Native()}, {}, {"QXDIR"});
  EXPECT_EQ(r.out, "probe:open=00000000 entries=3 close=00000000\n");
}

TEST(SafeSaveFactory, TheKindTable) {
  // Indexed by Case::kind, so the order must match the numbers in the table.
  const char* kinds[] = {"buffered", "MemoryMapped", "regular", "pread enabled"};
  struct Case {
    const char* stgBuff;  // null: unset
    DWORD mode;
    int kind;
  };
  // Unset, the mode decides, and a mode without a flag gives 2. "1" forces kind 0 and "2" forces
  // kind 1 whatever the mode. "3" follows the mode again, except that a mode without a flag gives
  // 3 instead of 2.
  const Case cases[] = {
      {nullptr, VEKSTGM_BUFFERED, 0}, {nullptr, VEKSTGM_MAPPED, 1}, {nullptr, VEKSTGM_POSITIONED, 3}, {nullptr, 0, 2},
      {"1", VEKSTGM_BUFFERED, 0},     {"1", VEKSTGM_MAPPED, 0},     {"1", VEKSTGM_POSITIONED, 0},     {"1", 0, 0},
      {"2", VEKSTGM_BUFFERED, 1},     {"2", VEKSTGM_MAPPED, 1},     {"2", VEKSTGM_POSITIONED, 1},     {"2", 0, 1},
      {"3", VEKSTGM_BUFFERED, 0},     {"3", VEKSTGM_MAPPED, 1},     {"3", VEKSTGM_POSITIONED, 3},     {"3", 0, 3},
  };
  vektest::FsTempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stgBuff != nullptr ? c.stgBuff : "unset") + " " + std::to_string(c.mode));
    char mode[16];
    // Written in hex without a prefix, as the probe parses it with base 16.
    std::snprintf(mode, sizeof mode, "%x", unsigned(c.mode | STGM_READWRITE));
    std::vector<std::string> env{"QELSysTrace=-E ILB"};
    std::vector<std::string> unset{"VEKTraDecDir"};
    if (c.stgBuff != nullptr)
      env.push_back(std::string("VEKSysSTGBuff=") + c.stgBuff);
    else
      unset.push_back("VEKSysSTGBuff");
    // Each case creates a file of its own, k0, k1 and so on, so none meets one left by an earlier
    // case.
    const std::string name = dir.Windows("k" + std::to_string(n++));
    const vek::test::ProbeResult r = vek::test::RunProbe("safe_save_probe", {"kind", name, mode}, env, unset);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "probe:hr=00000000\n");
    EXPECT_NE(r.err.find("Opening file " + name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Name filter return code is 0"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("Creating ") + kinds[c.kind] + " FLB\n"), std::string::npos) << r.err;
    // The expected line alone would not exclude a second object of another kind, so the other
    // three must be absent.
    for (int k = 0; k < 4; ++k)
      if (k != c.kind) {
        EXPECT_EQ(r.err.find(std::string("Creating ") + kinds[k] + " FLB\n"), std::string::npos);
      }
  }
}

TEST(SafeSaveTrace, ACycleTellsEachStep) {
  vektest::FsTempDir dir;
  WriteTextFile(dir.Native("doc"), "old");
  // A count of 0 arms no kill, so the save runs to its end and the trace covers the whole cycle.
  const vek::test::ProbeResult r = vek::test::RunProbe("safe_save_probe", {"save", dir.Windows("doc"), "Open", "0"},
                                                       {"QELSysTrace=-E ILB"}, {"VEKTraDecDir"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each line is searched for on its own, so this checks that it is present, not the order.
  for (const char* line : {"FLB2 CTOR on file ", "Open FLB2\n", "File is on disk\n", "File is on absolute path\n",
                           "File was moved to backup, return code is 0\n", "FLB2 Close\n"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_NE(r.err.find(" pilb2="), std::string::npos) << r.err;
}

}  // namespace
