// The mapped file lock bytes: the first mapping, growth in 64 KiB steps, the size cut at
// destruction, readers, a full disk at growth, and reads that stop at the data size.
#include <veksys/lockbytes.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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

// The tests compare absolute counts of Map calls, so they rely on no calls from an earlier test
// being counted.
class MappedLockBytes : public ::testing::Test {
 protected:
  // Returns the object even when the open is expected to fail; the caller owns its one reference
  // either way. The result starts as E_FAIL, so a constructor that stored nothing would not pass
  // for S_OK.
  VEKMapFileLockBytes* Open(const std::string& leaf, DWORD mode, HRESULT expected = S_OK,
                            DWORD creation = VEKSTG_OPENORCREATE) {
    const std::u16string name = vek::platform::PathUtf8ToUtf16(dir_.Windows(leaf));
    HRESULT hr = E_FAIL;
    auto* lb = new VEKMapFileLockBytes(name.c_str(), mode, creation, &hr, nullptr);
    EXPECT_EQ(hr, expected);
    return lb;
  }
  vektest::FsTempDir dir_;
};

TEST_F(MappedLockBytes, AnEmptyFileMaps64KiBAndIsCutToItsDataAtTheEnd) {
  VEKMapFileLockBytes* lb = Open("f", STGM_READWRITE);
  EXPECT_EQ(FsCallCount(FsOp::Map), 1u);
  EXPECT_EQ(fs::file_size(dir_.Native("f")), 65536u);  // the mapping's reserve
  ULONG written = 0;
  ASSERT_EQ(lb->WriteAt(At(0), "0123456789", 10, &written), S_OK);
  EXPECT_EQ(written, 10u);
  STATSTG st;
  ASSERT_EQ(lb->Stat(&st, STATFLAG_NONAME), S_OK);
  // Stat reports the data written, not the 65,536 bytes the file occupies on disk at this moment.
  EXPECT_EQ(st.cbSize.QuadPart, 10u);
  EXPECT_EQ(ReadBytes(lb, 5, 100), "56789");
  // Reading exactly at the end of the data is no error: S_OK with nothing read, although the
  // mapping goes on.
  EXPECT_EQ(ReadBytes(lb, 10, 100), "");
  EXPECT_EQ(lb->Flush(), S_OK);
  // The last Release has to come before the file is read back, because the reserve is cut off when
  // the object is destroyed.
  EXPECT_EQ(lb->Release(), 0u);
  EXPECT_EQ(ReadAll(dir_.Native("f")), "0123456789");
}

TEST_F(MappedLockBytes, AWriteReachingTheCapacityMapsTwoStepsMore) {
  VEKMapFileLockBytes* lb = Open("f", STGM_READWRITE);
  const std::string block(100, 'b');
  // Ends one byte below the capacity, the furthest a write can reach without a new mapping.
  ASSERT_EQ(lb->WriteAt(At(65535 - 100), block.data(), 100, nullptr), S_OK);  // ends at 65,535
  EXPECT_EQ(FsCallCount(FsOp::Map), 1u);
  // Growth starts when the end equals the capacity, not just when it passes it. The file goes from
  // one step to three: 65,536 + 2 * 65,536 = 196,608.
  ASSERT_EQ(lb->WriteAt(At(65536 - 100), block.data(), 100, nullptr), S_OK);  // ends at 65,536
  EXPECT_EQ(FsCallCount(FsOp::Map), 2u);
  EXPECT_EQ(fs::file_size(dir_.Native("f")), 196608u);
  // The same rule at the next boundary: 196,607 + 1 equals the capacity, so two more steps give
  // 327,680.
  ASSERT_EQ(lb->WriteAt(At(196608 - 1), "z", 1, nullptr), S_OK);  // ends at the capacity
  EXPECT_EQ(FsCallCount(FsOp::Map), 3u);
  EXPECT_EQ(fs::file_size(dir_.Native("f")), 327680u);
  // One byte comes back for ten asked, since the data ends at 196,608 even though the mapping is
  // larger.
  EXPECT_EQ(ReadBytes(lb, 196607, 10), "z");
  EXPECT_EQ(ReadBytes(lb, 65435, 2), "bb");
  // SetSize within the capacity maps nothing; its data past the new size is gone.
  ASSERT_EQ(lb->SetSize(At(65436)), S_OK);
  EXPECT_EQ(FsCallCount(FsOp::Map), 3u);
  EXPECT_EQ(ReadBytes(lb, 65435, 10), "b");
  // Bytes 65,436 to 65,439 held 'b' before the cut. The gap this write leaves must not bring them
  // back, so the read below expects four zeros between 'b' and 'w'.
  ASSERT_EQ(lb->WriteAt(At(65440), "w", 1, nullptr), S_OK);
  EXPECT_EQ(ReadBytes(lb, 65435, 10), std::string("b\0\0\0\0w", 6));  // cut bytes read as zeros
  EXPECT_EQ(lb->Release(), 0u);
  // The last data end, 65,440 + 1, decides the final size; the larger sizes reached earlier do not
  // count.
  EXPECT_EQ(fs::file_size(dir_.Native("f")), 65441u);
}

TEST_F(MappedLockBytes, AnExistingFileMapsItsSizeAndReadersLeaveItAlone) {
  WriteAll(dir_.Native("f"), "existing");
  VEKMapFileLockBytes* reader = Open("f", STGM_READ);
  EXPECT_EQ(ReadBytes(reader, 0, 100), "existing");
  // A nonzero start shows that a refused write stores 0 itself.
  ULONG written = 3;
  EXPECT_EQ(reader->WriteAt(At(0), "x", 1, &written), STG_E_ACCESSDENIED);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(reader->SetSize(At(100)), STG_E_ACCESSDENIED);
  EXPECT_EQ(reader->Release(), 0u);
  EXPECT_EQ(ReadAll(dir_.Native("f")), "existing");
  // A reader of an empty file maps past its end and reads nothing of it.
  WriteAll(dir_.Native("empty"), "");
  reader = Open("empty", STGM_READ);
  EXPECT_EQ(ReadBytes(reader, 0, 100), "");
  // Offset 65,000 lies inside one 64 KiB step but past the data, so the read has to stop at the
  // data size before touching the mapping.
  EXPECT_EQ(ReadBytes(reader, 65000, 100), "");
  EXPECT_EQ(reader->Release(), 0u);
  // A reader may not lengthen the file to back its mapping, and it has nothing to cut at the end.
  EXPECT_EQ(fs::file_size(dir_.Native("empty")), 0u);
  // A writer of an existing file grows it past its size on the first write there.
  VEKMapFileLockBytes* writer = Open("f", STGM_READWRITE);
  // Unlike an empty file, one with data is mapped at its own size, so opening it adds no reserve.
  EXPECT_EQ(fs::file_size(dir_.Native("f")), 8u);
  ASSERT_EQ(writer->WriteAt(At(8), "!", 1, nullptr), S_OK);
  // The capacity was 8 and the write ends at 9, so it grows. The result is two whole steps,
  // 131,072, without the old 8 bytes added on top.
  EXPECT_EQ(fs::file_size(dir_.Native("f")), 131072u);
  EXPECT_EQ(writer->Release(), 0u);
  EXPECT_EQ(ReadAll(dir_.Native("f")), "existing!");
}

TEST_F(MappedLockBytes, AFullDiskAtGrowthIsTheWritesAnswer) {
  VEKMapFileLockBytes* lb = Open("f", STGM_READWRITE);
  ASSERT_EQ(lb->WriteAt(At(0), "keep", 4, nullptr), S_OK);
  // One injected error serves one Map call, which is why it is set again before SetSize and why
  // the later retry succeeds without clearing anything.
  InjectFsError(FsOp::Map, ENOSPC);
  const std::string big(70000, 'x');
  ULONG written = 9;
  // The write would end at 70,100, past the capacity of 65,536. It fails as a whole: the part that
  // would have fitted is not written, and the count is 0.
  EXPECT_EQ(lb->WriteAt(At(100), big.data(), ULONG(big.size()), &written), HRESULT(0x80070070));
  EXPECT_EQ(written, 0u);
  InjectFsError(FsOp::Map, ENOSPC);
  EXPECT_EQ(lb->SetSize(At(1u << 20)), HRESULT(0x80070070));
  // The old mapping still serves, and the next growth succeeds.
  EXPECT_EQ(ReadBytes(lb, 0, 10), "keep");
  // Ends at byte 7, inside the old mapping, so it needs no growth and works despite the two
  // failures.
  ASSERT_EQ(lb->WriteAt(At(4), "ing", 3, nullptr), S_OK);
  ASSERT_EQ(lb->WriteAt(At(100), big.data(), ULONG(big.size()), &written), S_OK);
  EXPECT_EQ(written, big.size());
  EXPECT_EQ(ReadBytes(lb, 0, 7), "keeping");
  EXPECT_EQ(lb->Release(), 0u);
  EXPECT_EQ(fs::file_size(dir_.Native("f")), 70100u);
}

TEST_F(MappedLockBytes, FailedOpensAndClosedObjects) {
  VEKMapFileLockBytes* missing = Open("missing", STGM_READ, STG_E_FILENOTFOUND, VEKSTG_OPEN);
  char c[4];
  ULONG read = 5;
  // An object whose open failed behaves like an empty one for reads: S_OK and a count of 0.
  EXPECT_EQ(missing->ReadAt(At(0), c, 4, &read), S_OK);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(missing->Release(), 0u);
  // A file that could not be opened must not get as far as a mapping.
  EXPECT_EQ(FsCallCount(FsOp::Map), 0u);
  // A first mapping that fails is the constructor's result.
  InjectFsError(FsOp::Map, ENOMEM);
  // The file itself was opened and just the mapping failed, so the object stays usable and its
  // next write can map.
  VEKMapFileLockBytes* unmapped = Open("f", STGM_READWRITE, HRESULT(0x80070008));
  EXPECT_EQ(unmapped->WriteAt(At(0), "late", 4, nullptr), S_OK);  // maps then
  EXPECT_EQ(unmapped->Release(), 0u);
  EXPECT_EQ(ReadAll(dir_.Native("f")), "late");
  // Without a file the object refuses writes, while Stat still answers and leaves the name null.
  auto* closed = new VEKMapFileLockBytes;
  EXPECT_EQ(closed->WriteAt(At(0), "x", 1, nullptr), STG_E_ACCESSDENIED);
  STATSTG st;
  EXPECT_EQ(closed->Stat(&st, 0), S_OK);
  EXPECT_EQ(st.pwcsName, nullptr);
  EXPECT_EQ(closed->Release(), 0u);
}

TEST_F(MappedLockBytes, StatCopiesTheRecordWithTheNameAsAsked) {
  VEKMapFileLockBytes* lb = Open("named", STGM_READWRITE);
  STATSTG st;
  ASSERT_EQ(lb->Stat(&st, STATFLAG_DEFAULT), S_OK);
  ASSERT_NE(st.pwcsName, nullptr);
  EXPECT_EQ(vek::platform::PathUtf16ToUtf8(st.pwcsName), dir_.Windows("named"));
  // The name is a copy that belongs to the caller, so it has to be freed here.
  CoTaskMemFree(st.pwcsName);
  // Either flag alone suppresses the name, so there is nothing to free inside the loop.
  for (const DWORD flags : {STATFLAG_NONAME, VEKSTATFLAG_NOREFRESH}) {
    ASSERT_EQ(lb->Stat(&st, flags), S_OK);
    EXPECT_EQ(st.pwcsName, nullptr);
    EXPECT_EQ(st.grfMode, STGM_READWRITE);
  }
  EXPECT_EQ(lb->Stat(nullptr, 0), STG_E_INVALIDPOINTER);
  EXPECT_EQ(lb->LockRegion(At(0), At(1), VEKLOCK_WRITE), STG_E_UNIMPLEMENTEDFUNCTION);
  void* object = nullptr;
  ASSERT_EQ(lb->QueryInterface(IID_VEKILockBytes, &object), S_OK);
  EXPECT_EQ(object, static_cast<VEKILockBytes*>(lb));
  // Gives back the reference that QueryInterface added; the next Release is then the last.
  lb->Release();
  EXPECT_EQ(lb->Release(), 0u);
}

}  // namespace
