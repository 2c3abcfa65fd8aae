// The file lock bytes: refused modes, the 8-byte lock between opens and processes, the 32-bit
// size limit on a sparse file, the status record, the interface table, and failures of flush and
// resize, in the slots and in the destructor.
#include <veksys/lockbytes.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/fs/fs_seam.h"
#include "platform/fs/path_text.h"
#include "tests/platform/fs/fs_temp_dir.h"
#include "tests/support/probe.h"

namespace {

namespace fs = std::filesystem;
using vek::platform::FsCallCount;
using vek::platform::FsOp;
using vek::platform::InjectFsError;

// Drives VEKFileLockBytes from constructor to destructor on files in a temporary directory. Opened
// keeps the constructor's result in hr, because the object exists even when the open failed, and
// tests look at hr before they use it. Scopes carry meaning here: the lock and the file are given
// up with the last reference, so a block ends where another open has to succeed, and an error slot
// is declared before the object that reports into it. System failures are injected through the
// file system seam, and a separate probe process shows what other processes see.
std::u16string Wide(const std::string& text) { return vek::platform::PathUtf8ToUtf16(text); }

ULARGE_INTEGER At(unsigned long long value) {
  ULARGE_INTEGER v;
  v.QuadPart = value;
  return v;
}

std::string ReadAll(const std::string& native) {
  // A file that cannot be opened reads as empty text, so a test that cares whether the file exists
  // asks fs::exists.
  std::ifstream in(native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the file is closed, and its data written, by the end of the
// statement.
void WriteAll(const std::string& native, const std::string& data) { std::ofstream(native, std::ios::binary) << data; }

// A lock bytes released at the end of the scope.
struct Opened {
  Opened(const std::u16string& name, DWORD mode, DWORD creation, STGErrorInfo* error = nullptr)
      : lb(new VEKFileLockBytes(name.c_str(), mode, creation, &hr, error)) {}
  ~Opened() {
    if (lb != nullptr) lb->Release();
  }
  // Lets a test run the destructor early and look at what it left; the null keeps ~Opened from
  // releasing a second time.
  void Release() {
    lb->Release();
    lb = nullptr;
  }
  VEKFileLockBytes* operator->() const { return lb; }
  // Must stay declared before lb. Members are initialised in this order, so E_FAIL is stored first
  // and the lock bytes' constructor then writes its result over it; the other way round that
  // result would be lost.
  HRESULT hr = E_FAIL;
  VEKFileLockBytes* lb;
};

class FileLockBytes : public ::testing::Test {
 protected:
  // The class is given the Windows form of a path, while the tests look at the same file through
  // dir_.Native.
  std::u16string Name(const std::string& leaf) const { return Wide(dir_.Windows(leaf)); }
  vektest::FsTempDir dir_;
};

TEST_F(FileLockBytes, RefusedModesTouchNoFile) {
  const struct {
    DWORD mode, creation;
  } refused[] = {
      {3, VEKSTG_OPENORCREATE},                            // access 3
      {0xF, VEKSTG_OPENORCREATE},
      {STGM_CREATE, VEKSTG_OPEN},                          // replace while opening an existing file
      {STGM_READWRITE | STGM_CREATE, 0},
      {STGM_CONVERT, VEKSTG_OPENORCREATE},
      {STGM_PRIORITY | STGM_READWRITE, VEKSTG_OPENORCREATE},
      {STGM_SHARE_DENY_NONE | STGM_WRITE, VEKSTG_OPENORCREATE},  // a deny-none writer without 0x200
      {STGM_SHARE_DENY_NONE | STGM_READWRITE, VEKSTG_CREATE},
  };
  // The process's one-time set-ups (the code page's language table, the trace configuration)
  // read files of their own on first use.
  { Opened warm(Name("x"), 3, VEKSTG_OPENORCREATE); }
  for (const auto& c : refused) {
    vek::platform::ResetFsSeam();
    // Starts as null, so INVALID_HANDLE_VALUE below must have been stored by the refused call.
    HANDLE handle = nullptr;
    EXPECT_EQ(FileOpen(Name("x").c_str(), nullptr, c.mode, c.creation, &handle), STG_E_INVALIDFUNCTION) << c.mode;
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    Opened lb(Name("x"), c.mode, c.creation);
    EXPECT_EQ(lb.hr, STG_E_INVALIDFUNCTION) << c.mode;
    // Covers both attempts since the reset, FileOpen and the constructor: the mode is turned down
    // before the system is asked to open anything.
    EXPECT_EQ(FsCallCount(FsOp::Open), 0u) << c.mode;
  }
  EXPECT_FALSE(fs::exists(dir_.Native("x")));
  // The accepted neighbours: 0x30000 is neither convert nor priority; deny-none shares with 0x200.
  for (const DWORD mode : {DWORD{0x30000 | STGM_READWRITE}, STGM_SHARE_DENY_NONE | VEKSTGM_SHARE_WRITER | STGM_WRITE,
                           STGM_SHARE_DENY_NONE | STGM_READ, STGM_TRANSACTED | STGM_READWRITE}) {
    // Released at the end of each pass, so its lock cannot get in the way of the next mode. The
    // first pass creates the file and the later ones open it.
    Opened lb(Name("x"), mode, VEKSTG_OPENORCREATE);
    EXPECT_EQ(lb.hr, S_OK) << mode;
  }
}

TEST_F(FileLockBytes, DispositionsCreateReplaceAndOpen) {
  WriteAll(dir_.Native("old"), "old content");
  {
    Opened lb(Name("old"), STGM_READWRITE, VEKSTG_CREATE);  // CREATE_NEW on an existing name
    EXPECT_EQ(lb.hr, STG_E_FILEALREADYEXISTS);
  }
  EXPECT_EQ(ReadAll(dir_.Native("old")), "old content");
  {
    Opened lb(Name("old"), STGM_READWRITE | STGM_CREATE, VEKSTG_CREATE);  // replaces
    EXPECT_EQ(lb.hr, S_OK);
  }
  EXPECT_EQ(ReadAll(dir_.Native("old")), "");
  {
    Opened lb(Name("missing"), STGM_READ, VEKSTG_OPEN);
    EXPECT_EQ(lb.hr, STG_E_FILENOTFOUND);
    Opened made(Name("made"), STGM_READWRITE, VEKSTG_OPENORCREATE);
    EXPECT_EQ(made.hr, S_OK);
  }
  EXPECT_TRUE(fs::exists(dir_.Native("made")));
}

TEST_F(FileLockBytes, TheNameFilterDecidesUnlessSkipped) {
  // The name has a character outside ASCII, given as its two UTF-8 bytes. The same name is refused
  // without VEKSTGM_NONAMEFILTER and accepted with it.
  const std::u16string name = Name("caf\xC3\xA9.bin");
  STGErrorInfo info{S_OK};
  Opened filtered(name, STGM_READWRITE, VEKSTG_CREATE, &info);
  EXPECT_EQ(filtered.hr, STG_E_INVALIDNAME);
  STATSTG st;
  EXPECT_EQ(filtered->Stat(&st, STATFLAG_DEFAULT), STG_E_INVALIDHANDLE);  // closed, but still an object
  EXPECT_EQ(filtered->Flush(), S_OK);
  EXPECT_EQ(filtered->SetSize(At(1)), STG_E_INVALIDFLAG);  // its record is zeroed: no write access
  // Released by hand so that the destructor has run before the slot is checked.
  filtered.Release();
  EXPECT_EQ(info.hr, S_OK);  // nothing was open, so nothing failed to close
  Opened unfiltered(name, STGM_READWRITE | VEKSTGM_NONAMEFILTER, VEKSTG_CREATE);
  EXPECT_EQ(unfiltered.hr, S_OK);
  EXPECT_TRUE(fs::exists(dir_.Native("caf\xC3\xA9.bin")));
}

TEST_F(FileLockBytes, TheFirstBytesLockKeepsOutASecondWriter) {
  WriteAll(dir_.Native("f"), "12345678");
  const DWORD kReader = STGM_READ | STGM_SHARE_DENY_WRITE, kWriter = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  const DWORD kSharedReader = STGM_READ | STGM_SHARE_DENY_NONE;
  const DWORD kSharedWriter = STGM_READWRITE | STGM_SHARE_DENY_NONE | VEKSTGM_SHARE_WRITER;
  // expected is the result of the second open while the first is still held. Two deny-write
  // readers get along, and so do openers that both deny nothing; a writer without deny-none
  // conflicts with the other opener in each pair listed.
  const struct {
    DWORD first, second;
    HRESULT expected;
  } cases[] = {
      {kWriter, kWriter, STG_E_LOCKVIOLATION},
      {kWriter, kReader, STG_E_LOCKVIOLATION},
      {kReader, kWriter, STG_E_LOCKVIOLATION},
      {kReader, kReader, S_OK},
      {STGM_WRITE, STGM_WRITE, STG_E_LOCKVIOLATION},
      {kSharedWriter, kSharedWriter, S_OK},
      {kSharedReader, kSharedWriter, S_OK},
  };
  for (const auto& c : cases) {
    Opened first(Name("f"), c.first, VEKSTG_OPEN);
    ASSERT_EQ(first.hr, S_OK);
    // Declared after first and so destroyed before it, which means that the first lock is held for
    // the whole life of the second object. Both are gone before the next pair.
    Opened second(Name("f"), c.second, VEKSTG_OPEN);
    EXPECT_EQ(second.hr, c.expected) << std::hex << c.first << " " << c.second;
  }
  // The lock goes with its lock bytes.
  { Opened first(Name("f"), kWriter, VEKSTG_OPEN); }
  Opened again(Name("f"), kWriter, VEKSTG_OPEN);
  EXPECT_EQ(again.hr, S_OK);
}

TEST_F(FileLockBytes, TheLockHoldsAgainstAnotherProcess) {
  WriteAll(dir_.Native("f"), "12345678");
  const std::string name = dir_.Windows("f");
  // Opens the file in a process of its own and returns the line it prints. The mode is passed as
  // hexadecimal text, so STGM_READWRITE arrives as "2".
  const auto child = [&](DWORD mode) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", unsigned(mode));
    const vek::test::ProbeResult r = vek::test::RunProbe("lock_bytes_probe", {"open", name, hex});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  };
  {
    Opened writer(Name("f"), STGM_READWRITE, VEKSTG_OPEN);
    ASSERT_EQ(writer.hr, S_OK);
    // 80030021 is STG_E_LOCKVIOLATION, the same answer that a second open gets within one process.
    EXPECT_EQ(child(STGM_READWRITE), "probe:hr=80030021\n");
    EXPECT_EQ(child(STGM_READ), "probe:hr=80030021\n");
  }
  // The writer's scope has ended and its lock with it. A reader's lock then lets another reader in
  // but keeps a writer out.
  Opened reader(Name("f"), STGM_READ, VEKSTG_OPEN);
  ASSERT_EQ(reader.hr, S_OK);
  EXPECT_EQ(child(STGM_READ), "probe:hr=00000000\n");
  EXPECT_EQ(child(STGM_WRITE), "probe:hr=80030021\n");
}

TEST_F(FileLockBytes, ReadsAndWritesSeekTheirOffset) {
  Opened lb(Name("rw"), STGM_READWRITE, VEKSTG_CREATE);
  ASSERT_EQ(lb.hr, S_OK);
  ULONG n = 99;
  // The later part goes first, so neither write can rely on the position the other left behind.
  EXPECT_EQ(lb->WriteAt(At(4), "world", 5, &n), S_OK);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(lb->WriteAt(At(0), "hell", 4, nullptr), S_OK);
  char buffer[16] = {};
  EXPECT_EQ(lb->ReadAt(At(2), buffer, sizeof buffer, &n), S_OK);
  // Seven of the nine bytes follow offset 2. A read that meets the end of the file is still S_OK,
  // so only n says how much of the buffer is valid.
  EXPECT_EQ(std::string(buffer, n), "llworld");
  EXPECT_EQ(ReadAll(dir_.Native("rw")), "hellworld");
  // A reader's write fails on the descriptor, not in the size check.
  WriteAll(dir_.Native("ro"), "abc");
  Opened reader(Name("ro"), STGM_READ, VEKSTG_OPEN);
  EXPECT_EQ(reader->WriteAt(At(0), "x", 1, &n), static_cast<HRESULT>(0x80030006));  // EBADF: invalid handle
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(reader->SetSize(At(1)), STG_E_INVALIDFLAG);
  EXPECT_EQ(ReadAll(dir_.Native("ro")), "abc");
}

TEST_F(FileLockBytes, SizesStopShortOf4GiBUnlessLarge) {
  Opened lb(Name("sparse"), STGM_READWRITE, VEKSTG_CREATE);
  ASSERT_EQ(lb.hr, S_OK);
  ULONG n = 99;
  EXPECT_EQ(lb->WriteAt(At(0xFFFFFFFDull), "z", 1, &n), S_OK);  // ends at 0xFFFFFFFE
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(lb->WriteAt(At(0xFFFFFFFEull), "z", 1, &n), STG_E_DOCFILETOOLARGE);
  EXPECT_EQ(n, 0u);
  // This write would end at 0x100000000, which is 0 in 32 bits, so the end has to be worked out in
  // 64 bits for the limit to catch it.
  EXPECT_EQ(lb->WriteAt(At(0xFFFFFFF0ull), "0123456789abcdef", 16, &n), STG_E_DOCFILETOOLARGE);
  EXPECT_EQ(fs::file_size(dir_.Native("sparse")), 0xFFFFFFFEull);
  EXPECT_EQ(lb->SetSize(At(0xFFFFFFFFull)), STG_E_DOCFILETOOLARGE);
  EXPECT_EQ(lb->SetSize(At(0xFFFFFFFEull)), S_OK);
  char buffer[4];
  // The size limit does not apply to reads: at the end or beyond it, even above 32 bits, they
  // succeed with zero bytes.
  for (const unsigned long long offset : {0xFFFFFFFEull, 0xFFFFFFFFull, 0x1000000000ull}) {
    n = 99;
    EXPECT_EQ(lb->ReadAt(At(offset), buffer, sizeof buffer, &n), S_OK);
    EXPECT_EQ(n, 0u);
  }
  EXPECT_EQ(lb->ReadAt(At(0xFFFFFFFCull), buffer, sizeof buffer, &n), S_OK);
  // The file ends at 0xFFFFFFFE, two bytes after the offset: a zero from the hole, then the "z"
  // written at 0xFFFFFFFD.
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::string(buffer, 2), std::string("\0z", 2));
  // With the top bit set the offset would be negative as a signed 64-bit file position, so this is
  // a seek error and not an empty read.
  EXPECT_EQ(lb->ReadAt(At(0x8000000000000000ull), buffer, sizeof buffer, &n), STG_E_SEEKERROR);

  Opened large(Name("large"), STGM_READWRITE | VEKSTGM_LARGE, VEKSTG_CREATE);
  ASSERT_EQ(large.hr, S_OK);
  // The same write was refused above; VEKSTGM_LARGE lifts the limit, and SetSize can then go past
  // 4 GiB as well.
  EXPECT_EQ(large->WriteAt(At(0xFFFFFFFEull), "z", 1, &n), S_OK);
  EXPECT_EQ(large->SetSize(At(0x100000010ull)), S_OK);
  EXPECT_EQ(fs::file_size(dir_.Native("large")), 0x100000010ull);
}

TEST_F(FileLockBytes, StatRefreshesTheSizeUnlessAskedNotTo) {
  WriteAll(dir_.Native("st"), "0123");
  Opened lb(Name("st"), STGM_READWRITE, VEKSTG_OPEN);
  ASSERT_EQ(lb.hr, S_OK);
  STATSTG st;
  ASSERT_EQ(lb->Stat(&st, STATFLAG_DEFAULT), S_OK);
  ASSERT_NE(st.pwcsName, nullptr);
  EXPECT_EQ(std::u16string(st.pwcsName), Name("st"));
  // The name is allocated for the caller, who has to free it. The later calls ask for no name and
  // so leave nothing to free.
  CoTaskMemFree(st.pwcsName);
  EXPECT_EQ(st.cbSize.QuadPart, 4u);
  EXPECT_EQ(st.grfMode, DWORD{STGM_READWRITE});
  EXPECT_EQ(st.type, 0u);
  struct stat linux{};
  ASSERT_EQ(::stat(dir_.Native("st").c_str(), &linux), 0);
  const uint64_t mtime = (uint64_t{st.mtime.dwHighDateTime} << 32) | st.mtime.dwLowDateTime;
  // A FILETIME counts steps of 100 ns from 1601 and st_mtim counts from 1970; 11644473600 seconds
  // lie between the two. The seconds are shifted by that and multiplied by 10000000, and the
  // nanoseconds are divided by 100.
  EXPECT_EQ(mtime, (uint64_t(linux.st_mtim.tv_sec) + 11644473600ull) * 10000000ull + linux.st_mtim.tv_nsec / 100);

  ASSERT_EQ(lb->WriteAt(At(4), "4567", 4, nullptr), S_OK);
  ASSERT_EQ(lb->Stat(&st, VEKSTATFLAG_NOREFRESH), S_OK);
  // VEKSTATFLAG_NOREFRESH leaves out the name too, although STATFLAG_NONAME was not given.
  EXPECT_EQ(st.pwcsName, nullptr);
  EXPECT_EQ(st.cbSize.QuadPart, 4u);  // as known at the last refresh
  ASSERT_EQ(lb->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.pwcsName, nullptr);
  EXPECT_EQ(st.cbSize.QuadPart, 8u);
  ASSERT_EQ(lb->Stat(&st, VEKSTATFLAG_NOREFRESH | STATFLAG_NONAME), S_OK);
  // Eight this time, since the refreshing Stat just before has updated the known size.
  EXPECT_EQ(st.cbSize.QuadPart, 8u);
  EXPECT_EQ(lb->Stat(nullptr, 0), STG_E_INVALIDPOINTER);
}

TEST_F(FileLockBytes, AnswersItsTwoInterfacesAndCounts) {
  Opened lb(Name("q"), STGM_READWRITE, VEKSTG_CREATE);
  ASSERT_EQ(lb.hr, S_OK);
  void* out = nullptr;
  EXPECT_EQ(lb->QueryInterface(IID_VEKILockBytes, &out), S_OK);
  EXPECT_EQ(out, static_cast<VEKILockBytes*>(lb.lb));
  EXPECT_EQ(lb->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<VEKILockBytes*>(lb.lb));
  // The constructor's reference plus one for each successful QueryInterface makes three, so AddRef
  // gives 4. The three releases lead back to the one that Opened holds.
  EXPECT_EQ(lb->AddRef(), 4u);
  EXPECT_EQ(lb->Release(), 3u);
  EXPECT_EQ(lb->Release(), 2u);
  EXPECT_EQ(lb->Release(), 1u);
  for (const IID* iid : {&IID_VEKILockBytes2, &IID_VEKIFileLockBytes2, &IID_VEKILockBytesTmp, &IID_VEKMemLockBytes,
                         &IID_VEKSegMemLockBytes}) {
    // Starts as a usable pointer, so the null afterwards shows that a refused query clears its
    // output.
    out = lb.lb;
    EXPECT_EQ(lb->QueryInterface(*iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(lb->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(lb->LockRegion(At(0), At(8), VEKLOCK_EXCLUSIVE), STG_E_UNIMPLEMENTEDFUNCTION);
  EXPECT_EQ(lb->UnlockRegion(At(0), At(8), VEKLOCK_EXCLUSIVE), STG_E_UNIMPLEMENTEDFUNCTION);
  lb.Release();  // the last reference destroys it
}

TEST_F(FileLockBytes, FlushAndResizeFailuresReachTheCaller) {
  STGErrorInfo info{S_OK};
  Opened lb(Name("fail"), STGM_READWRITE, VEKSTG_CREATE, &info);
  ASSERT_EQ(lb.hr, S_OK);
  InjectFsError(FsOp::Flush, EIO);
  EXPECT_EQ(lb->Flush(), static_cast<HRESULT>(0x8003001F));  // ERROR_GEN_FAILURE
  // The injected error was spent on the first call; the object works on after a failed flush.
  EXPECT_EQ(lb->Flush(), S_OK);
  InjectFsError(FsOp::Resize, ENOSPC);
  // The cause is not passed on by a resize: ENOSPC becomes STG_E_SEEKERROR here, while the same
  // error from a write keeps its own code below.
  EXPECT_EQ(lb->SetSize(At(100)), STG_E_SEEKERROR);
  EXPECT_EQ(fs::file_size(dir_.Native("fail")), 0u);
  EXPECT_EQ(lb->SetSize(At(100)), S_OK);
  EXPECT_EQ(fs::file_size(dir_.Native("fail")), 100u);
  InjectFsError(FsOp::Write, ENOSPC);
  ULONG n = 99;
  EXPECT_EQ(lb->WriteAt(At(0), "abc", 3, &n), static_cast<HRESULT>(0x80030070));  // ERROR_DISK_FULL
  EXPECT_EQ(n, 0u);
  InjectFsError(FsOp::Read, EIO);
  char buffer[4];
  EXPECT_EQ(lb->ReadAt(At(0), buffer, 4, &n), STG_E_READFAULT);
  EXPECT_EQ(n, 0u);

  // Set right before the release, so it meets the flush in the destructor. A destructor cannot
  // return a code, so the failure ends up in info.
  InjectFsError(FsOp::Flush, EIO);
  lb.Release();
  EXPECT_EQ(info.hr, static_cast<HRESULT>(0x8003001F));
  // Without write access, or with the no-flush bit, the destructor does not flush.
  for (const DWORD mode : {DWORD{STGM_READ}, STGM_READWRITE | VEKSTGM_NOFLUSH}) {
    STGErrorInfo quiet{S_OK};
    vek::platform::ResetFsSeam();
    { Opened other(Name("fail"), mode, VEKSTG_OPEN, &quiet); }
    // The object was released within its braces, so the count covers its destructor as well.
    EXPECT_EQ(FsCallCount(FsOp::Flush), 0u) << mode;
    EXPECT_EQ(quiet.hr, S_OK);
  }
}

TEST_F(FileLockBytes, TheDestructorsFailuresAreTraced) {
  const std::string name = dir_.Windows("traced");
  // Runs in a child process because the trace setting is passed in the environment; the trace
  // lines are then taken from the child's error output.
  const vek::test::ProbeResult r =
      vek::test::RunProbe("lock_bytes_probe", {"flush", name}, {"QELSysTrace=-E ILB"}, {"VEKTraDecDir"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "probe:hr=00000000 slot=8003001F\n");
  std::string narrow = name;
  // The file name becomes part of a regular expression, so each backslash and dot in it gets a
  // backslash in front; in the replacement, "$&" stands for the matched character.
  const std::string pattern = R"(\[I\][^\n]*\[ILB\][^\n]* Just tried to open file )" +
                              std::regex_replace(narrow, std::regex(R"([\\.])"), R"(\$&)") +
                              R"(, return code is 0\n\[W\][^\n]*\[ILB\][^\n]* Error flushing file [^\n]*traced, error code is 8003001f\n)";
  // regex_match has to cover the whole output, so one more trace line, or the two in another
  // order, fails the test.
  EXPECT_TRUE(std::regex_match(r.err, std::regex(pattern))) << r.err;
}

TEST_F(FileLockBytes, DeleteOnReleaseLeavesNoName) {
  Opened lb(Name("gone"), STGM_READWRITE | STGM_DELETEONRELEASE, VEKSTG_CREATE);
  ASSERT_EQ(lb.hr, S_OK);
  // The name is gone while the object is still open. On Linux an unlinked file lives until its
  // last descriptor is closed, so the write and the read below still work.
  EXPECT_FALSE(fs::exists(dir_.Native("gone")));
  ASSERT_EQ(lb->WriteAt(At(0), "kept", 4, nullptr), S_OK);
  char buffer[4];
  ULONG n = 0;
  EXPECT_EQ(lb->ReadAt(At(0), buffer, 4, &n), S_OK);
  EXPECT_EQ(std::string(buffer, n), "kept");
}

}  // namespace
