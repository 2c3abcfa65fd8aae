// The buffered and positioned file lock bytes: system reads a block saves, reads straight past the
// block, the dirty block in Stat, Flush and SetSize, write-back failures, and positioned transfers.
#include <veksys/lockbytes.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs/fs_seam.h"
#include "platform/fs/path_text.h"
#include "tests/platform/fs/fs_temp_dir.h"
#include "tests/storage/lockbytes/lock_bytes_test_util.h"

namespace {

using vektest::At;
using vektest::ReadAll;
using vektest::ReadBytes;
using vektest::WriteAll;

namespace fs = std::filesystem;
using vek::platform::FsCallCount;
using vek::platform::FsOp;
using vek::platform::InjectFsError;

// Drives VEKBuffFileILB and VEKFileLockBytesEx on real files and counts the system calls that pass
// through the file system seam. Digits makes contents in which each byte shows its offset modulo
// 10, so an expected read is simply a substring. Held owns the one reference to an object, and
// releasing it is what writes a dirty block back, so tests of the destructor close a scope before
// they look at the file. In most tests of gathered writes a read comes first, because a write is
// held back only once a read has filled the block.
std::string Digits(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('0' + i % 10);
  return s;
}

// A lock bytes of type T released at the end of the scope.
template <class T>
struct Held {
  explicit Held(T* object) : lb(object) {}
  ~Held() {
    if (lb != nullptr) lb->Release();
  }
  void Release() {
    lb->Release();
    // The null keeps the destructor from releasing the same reference again.
    lb = nullptr;
  }
  T* operator->() const { return lb; }
  T* lb;
};

class BufferedLockBytes : public ::testing::Test {
 protected:
  Held<VEKBuffFileILB> Open(const std::string& leaf, DWORD mode, unsigned long long block = 0,
                            STGErrorInfo* error = nullptr) {
    const std::u16string name = vek::platform::PathUtf8ToUtf16(dir_.Windows(leaf));
    HRESULT hr = E_FAIL;
    auto* lb = new VEKBuffFileILB(name.c_str(), mode, VEKSTG_OPENORCREATE, &hr, block, error);
    EXPECT_EQ(hr, S_OK);
    // The reset comes after the open, so the counts a test compares start with its own calls.
    vek::platform::ResetFsSeam();
    // Built directly in the return value: one Held owns the reference, and one Release follows.
    return Held<VEKBuffFileILB>(lb);
  }
  vektest::FsTempDir dir_;
};

TEST_F(BufferedLockBytes, SmallReadsShareOneSystemReadOfTheBlock) {
  WriteAll(dir_.Native("f"), Digits(1000));
  auto lb = Open("f", STGM_READ);
  EXPECT_EQ(ReadBytes(lb.lb, 0, 10), Digits(10));
  EXPECT_EQ(ReadBytes(lb.lb, 10, 10), Digits(20).substr(10));
  // The first read fetched more than its own ten bytes, so the second was served from memory.
  EXPECT_EQ(FsCallCount(FsOp::Read), 1u);
  // The block's last bytes, then across its end: one read more, of the next block.
  EXPECT_EQ(ReadBytes(lb.lb, 250, 12), Digits(262).substr(250));
  EXPECT_EQ(FsCallCount(FsOp::Read), 2u);
  // Back before the block: it moves.
  EXPECT_EQ(ReadBytes(lb.lb, 5, 3), "567");
  // Only one range is held at a time, so bytes that were already read at the start have to be
  // fetched again.
  EXPECT_EQ(FsCallCount(FsOp::Read), 3u);
}

TEST_F(BufferedLockBytes, ALongReadGoesStraightAndLeavesTheBlockEmpty) {
  WriteAll(dir_.Native("f"), Digits(3000));
  auto lb = Open("f", STGM_READ);
  EXPECT_EQ(ReadBytes(lb.lb, 0, 1000), Digits(1000));
  EXPECT_EQ(FsCallCount(FsOp::Read), 1u);
  // The block was not filled: the next small read reads again.
  EXPECT_EQ(ReadBytes(lb.lb, 1000, 4), "0123");
  EXPECT_EQ(FsCallCount(FsOp::Read), 2u);
}

TEST_F(BufferedLockBytes, ReadsAtAndPastTheEndGiveOnlyFileBytes) {
  WriteAll(dir_.Native("f"), Digits(20));
  // With a block of 1 the reads below are longer than the block, while 256 and 4096 both reach
  // past the 20-byte file. The answers must be the same for all three.
  const unsigned long long blocks[] = {1, 256, 4096};
  for (const unsigned long long block : blocks) {
    auto lb = Open("f", STGM_READ, block);
    EXPECT_EQ(ReadBytes(lb.lb, 0, 10), Digits(10)) << block;
    EXPECT_EQ(ReadBytes(lb.lb, 100, 10), "") << block;  // inside a 256 block's range, past the data
    // Only offsets 15 to 19 exist, so a request for ten bytes gives the five characters "56789".
    EXPECT_EQ(ReadBytes(lb.lb, 15, 10), Digits(20).substr(15)) << block;
    EXPECT_EQ(ReadBytes(lb.lb, 20, 10), "") << block;
    // 5000 is longer than the largest block, so a long read past the end is covered for each block
    // size too.
    EXPECT_EQ(ReadBytes(lb.lb, 1u << 20, 5000), "") << block;
  }
}

TEST_F(BufferedLockBytes, AWriteOverAReadBlockIsKeptUntilFlush) {
  WriteAll(dir_.Native("f"), Digits(10));
  auto lb = Open("f", STGM_READWRITE);
  // This read fills the block. Without it the write below would go straight to the file and the
  // count of zero writes would not hold.
  EXPECT_EQ(ReadBytes(lb.lb, 0, 10), Digits(10));
  ULONG written = 0;
  ASSERT_EQ(lb->WriteAt(At(10), "abcde", 5, &written), S_OK);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(FsCallCount(FsOp::Write), 0u);
  STATSTG st;
  ASSERT_EQ(lb->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 15u);  // the file is still 10 bytes long
  EXPECT_EQ(fs::file_size(dir_.Native("f")), 10u);
  EXPECT_EQ(ReadBytes(lb.lb, 8, 7), "89abcde");  // reads see the block
  ASSERT_EQ(lb->Flush(), S_OK);
  EXPECT_EQ(FsCallCount(FsOp::Write), 1u);
  EXPECT_EQ(ReadAll(dir_.Native("f")), Digits(10) + "abcde");
  // Emptied: a second Flush writes nothing; the next read reads the file again.
  ASSERT_EQ(lb->Flush(), S_OK);
  EXPECT_EQ(FsCallCount(FsOp::Write), 1u);
  EXPECT_EQ(ReadBytes(lb.lb, 12, 3), "cde");
  // One read filled the block at the start and one followed the Flush; the read of offsets 8 to 14
  // in between came from memory.
  EXPECT_EQ(FsCallCount(FsOp::Read), 2u);
}

TEST_F(BufferedLockBytes, AWriterThatNeverReadsWritesThrough) {
  auto lb = Open("f", STGM_READWRITE);
  ULONG written = 0;
  ASSERT_EQ(lb->WriteAt(At(0), "hello", 5, &written), S_OK);
  EXPECT_EQ(FsCallCount(FsOp::Write), 1u);
  EXPECT_EQ(ReadAll(dir_.Native("f")), "hello");
}

TEST_F(BufferedLockBytes, TheDirtyBlockGoesBackWhenLeftUsedUpResizedOrDestroyed) {
  const std::string base = Digits(600);
  // Each leave gives the object another reason to let go of its dirty block. size is the file's
  // length afterwards, which only SetSize changes.
  struct Case {
    const char* what;
    void (*leave)(VEKBuffFileILB*);
    size_t size;
  } cases[] = {
      {"a read elsewhere", [](VEKBuffFileILB* lb) { char c[4]; lb->ReadAt(At(500), c, 4, nullptr); }, 600},
      {"a read past the block's data",
       [](VEKBuffFileILB* lb) { char c[300]; lb->ReadAt(At(0), c, 300, nullptr); }, 600},
      {"SetSize", [](VEKBuffFileILB* lb) { lb->SetSize(At(400)); }, 400},
      {"destruction", [](VEKBuffFileILB*) {}, 600},
  };
  for (const Case& c : cases) {
    WriteAll(dir_.Native("f"), base);
    {
      auto lb = Open("f", STGM_READWRITE);
      char c4[4];
      ASSERT_EQ(lb->ReadAt(At(0), c4, 4, nullptr), S_OK);
      ASSERT_EQ(lb->WriteAt(At(2), "XY", 2, nullptr), S_OK);
      // For the destruction case this does nothing, and the end of the scope does the work.
      c.leave(lb.lb);
    }
    // The object is gone by now. The expected text is the digits cut to size, with "XY" at offsets
    // 2 and 3.
    std::string expected = base.substr(0, c.size);
    expected.replace(2, 2, "XY");
    EXPECT_EQ(ReadAll(dir_.Native("f")), expected) << c.what;
  }
}

TEST_F(BufferedLockBytes, ARefillPastTheDataKeepsTheDirtyBytes) {
  WriteAll(dir_.Native("f"), Digits(20));
  auto lb = Open("f", STGM_READWRITE);
  ASSERT_EQ(ReadBytes(lb.lb, 0, 4), "0123");
  ASSERT_EQ(lb->WriteAt(At(2), "XY", 2, nullptr), S_OK);
  // This read makes the object look for data beyond the 20 bytes it knows. Loading the block again
  // from the file must not put the old "23" over the gathered "XY".
  EXPECT_EQ(ReadBytes(lb.lb, 100, 4), "");  // inside the block's range, past its data
  EXPECT_EQ(ReadBytes(lb.lb, 0, 6), "01XY45");
  ASSERT_EQ(lb->Flush(), S_OK);
  EXPECT_EQ(ReadAll(dir_.Native("f")), "01XY" + Digits(20).substr(4));
}

TEST_F(BufferedLockBytes, AFailedWriteBackKeepsTheBlockForTheNextFlush) {
  WriteAll(dir_.Native("f"), Digits(10));
  // Declared outside the scope because the destructor still writes to it.
  STGErrorInfo error{S_OK};
  {
    auto lb = Open("f", STGM_READWRITE, 0, &error);
    ASSERT_EQ(ReadBytes(lb.lb, 0, 4), "0123");
    ASSERT_EQ(lb->WriteAt(At(0), "ab", 2, nullptr), S_OK);
    // An injected error is spent on one call, so it is set again before each operation that has to
    // write back. The block stays dirty through all three failures, and the Flush without an
    // injection then stores "ab".
    InjectFsError(FsOp::Write, EIO);
    EXPECT_EQ(lb->Flush(), STG_E_WRITEFAULT);
    InjectFsError(FsOp::Write, EIO);
    EXPECT_EQ(lb->SetSize(At(4)), STG_E_WRITEFAULT);  // and the size stays
    EXPECT_EQ(fs::file_size(dir_.Native("f")), 10u);
    InjectFsError(FsOp::Write, EIO);
    // Offset 500 is outside the block, which would have to be written back before it could move.
    // Dropping it instead would lose "ab".
    EXPECT_EQ(ReadBytes(lb.lb, 500, 4, STG_E_WRITEFAULT), "");  // the block cannot move
    ASSERT_EQ(lb->Flush(), S_OK);
    EXPECT_EQ(ReadAll(dir_.Native("f")), "ab" + Digits(10).substr(2));
    // A failure at destruction goes to the error slot.
    ASSERT_EQ(ReadBytes(lb.lb, 0, 4), "ab23");
    ASSERT_EQ(lb->WriteAt(At(0), "zz", 2, nullptr), S_OK);
    InjectFsError(FsOp::Write, EIO);
  }
  EXPECT_EQ(error.hr, STG_E_WRITEFAULT);
}

TEST_F(BufferedLockBytes, SetSizePassesOnTheResizeFailure) {
  WriteAll(dir_.Native("f"), Digits(10));
  auto lb = Open("f", STGM_READWRITE);
  InjectFsError(FsOp::Resize, EIO);
  // The resize itself fails here, not a write-back, hence a different code from the one in the
  // test above.
  EXPECT_EQ(lb->SetSize(At(4)), STG_E_SEEKERROR);
  EXPECT_EQ(fs::file_size(dir_.Native("f")), 10u);
  EXPECT_EQ(lb->SetSize(At(4)), S_OK);
  EXPECT_EQ(ReadAll(dir_.Native("f")), "0123");
  EXPECT_EQ(ReadBytes(lb.lb, 0, 10), "0123");  // the block knows the new end
}

TEST_F(BufferedLockBytes, AReaderRefusesWritesAndResizes) {
  WriteAll(dir_.Native("f"), Digits(10));
  auto lb = Open("f", STGM_READ);
  // The block is filled first, so the write is refused even where there is a block that could take
  // it.
  ASSERT_EQ(ReadBytes(lb.lb, 0, 4), "0123");
  ULONG written = 7;
  EXPECT_EQ(lb->WriteAt(At(0), "ab", 2, &written), STG_E_ACCESSDENIED);
  // written started at 7, so the zero shows that a refused write still sets the count.
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(lb->SetSize(At(2)), STG_E_INVALIDFLAG);
  EXPECT_EQ(lb->Flush(), S_OK);
  EXPECT_EQ(ReadAll(dir_.Native("f")), Digits(10));
}

TEST_F(BufferedLockBytes, TheSizeLimitHoldsForGatheredWrites) {
  auto lb = Open("f", STGM_READWRITE);
  // What counts is where the write ends: 0xFFFFFFFE + 1 is one too many, while 0xFFFFFFFD + 1 =
  // 0xFFFFFFFE is the largest size allowed.
  EXPECT_EQ(lb->WriteAt(At(0xFFFFFFFEull), "a", 1, nullptr), STG_E_DOCFILETOOLARGE);
  EXPECT_EQ(lb->WriteAt(At(0xFFFFFFFDull), "a", 1, nullptr), S_OK);
  EXPECT_EQ(fs::file_size(dir_.Native("f")), 0xFFFFFFFEull);
}

TEST_F(BufferedLockBytes, ClosedObjectsAnswerWithoutAFile) {
  // Both objects are made without a name and so hold no file. Each class answers a read with its
  // own code, and the final Release returns 0 because the creator's reference is the only one.
  auto* buffered = new VEKBuffFileILB;
  char c[4];
  ULONG read = 1;
  EXPECT_EQ(buffered->ReadAt(At(0), c, 4, &read), STG_E_SEEKERROR);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(buffered->Release(), 0u);
  auto* positioned = new VEKFileLockBytesEx;
  EXPECT_EQ(positioned->ReadAt(At(0), c, 4, &read), STG_E_READFAULT);
  EXPECT_EQ(positioned->Stat(nullptr, 0), STG_E_INVALIDPARAMETER);
  EXPECT_EQ(positioned->Release(), 0u);
}

TEST_F(BufferedLockBytes, PositionedReadsAndWritesNameTheirOffset) {
  const std::u16string name = vek::platform::PathUtf8ToUtf16(dir_.Windows("p"));
  HRESULT hr = E_FAIL;
  Held<VEKFileLockBytesEx> lb(new VEKFileLockBytesEx(name.c_str(), STGM_READWRITE, VEKSTG_CREATE, &hr, nullptr));
  ASSERT_EQ(hr, S_OK);
  ULONG written = 0;
  // The later part is written first, so the second write has to go back to offset 0 and cannot
  // rely on where the first one ended.
  ASSERT_EQ(lb->WriteAt(At(4), "tail", 4, &written), S_OK);
  ASSERT_EQ(lb->WriteAt(At(0), "head", 4, &written), S_OK);
  EXPECT_EQ(written, 4u);
  // Six bytes remain from offset 2, the "ad" of "head" and then "tail".
  EXPECT_EQ(ReadBytes(lb.lb, 2, 10), "adtail");
  EXPECT_EQ(ReadBytes(lb.lb, 8, 10), "");
  // 0xFFFFFFFC + 3 = 0xFFFFFFFF, one past the largest size.
  EXPECT_EQ(lb->WriteAt(At(0xFFFFFFFCull), "abc", 3, nullptr), STG_E_DOCFILETOOLARGE);
  InjectFsError(FsOp::Read, EIO);
  EXPECT_EQ(ReadBytes(lb.lb, 0, 4, STG_E_READFAULT), "");
  InjectFsError(FsOp::Write, ENOSPC);
  EXPECT_EQ(lb->WriteAt(At(0), "x", 1, &written), HRESULT(0x80030070));
  EXPECT_EQ(written, 0u);
  STATSTG st;
  ASSERT_EQ(lb->Stat(&st, STATFLAG_NONAME), S_OK);
  // Only "head" and "tail" count; the refused write and the failed one added nothing.
  EXPECT_EQ(st.cbSize.QuadPart, 8u);
}

}  // namespace
