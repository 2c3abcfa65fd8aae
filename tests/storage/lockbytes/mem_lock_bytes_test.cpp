// The memory lock bytes and the multi-buffers: growth steps, SetSize below the data, the 32-bit
// end, segment arithmetic, the lock between segmented lock bytes, freed zip segments, and the
// functions that make them and hand out their memory.
#include <veksys/memlockbytes.h>

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/fs/fs_temp_dir.h"
#include "tests/storage/lockbytes/lock_bytes_test_util.h"
#include "platform/fs/path_text.h"

namespace {

using vektest::At;
using vektest::ReadAll;
using vektest::ReadBytes;
using vektest::WriteAll;

// The memory a lock bytes hands out, and the bytes of it that malloc gave.
struct Memory {
  // The member initialisers below run before this body, so they do not overwrite what the call
  // stores. The pointer still belongs to the lock bytes and goes stale when a later call
  // reallocates or frees the buffer.
  explicit Memory(VEKILockBytes* lb) { EXPECT_EQ(QELGetMemFromILockBytes(lb, &buffer, &size), S_OK); }
  // malloc may give more than was asked for, so tests compare this with a lower and an upper
  // bound, not with an exact size.
  size_t Usable() const { return buffer != nullptr ? malloc_usable_size(buffer) : 0; }
  void* buffer = nullptr;
  unsigned long long size = 0;
};

// Without arguments the object starts with no buffer, and the first write allocates one. With owns
// set, a given buffer passes to the object and must come from QELMemAlloc.
VEKILockBytes* NewMemory(void* buffer = nullptr, unsigned long long size = 0, int owns = 1) {
  VEKILockBytes* lb = nullptr;
  EXPECT_EQ(QELCreateMemILockBytes(&lb, buffer, size, owns), S_OK);
  return lb;
}

TEST(MemLockBytes, GrowsIn64KiBStepsPastEachEnd) {
  VEKILockBytes* lb = NewMemory();
  ASSERT_EQ(lb->WriteAt(At(0), "a", 1, nullptr), S_OK);
  Memory first(lb);
  // One byte already takes a full step of 65,536. The upper bound shows that it took one step and
  // not two.
  EXPECT_GE(first.Usable(), 65536u);
  EXPECT_LT(first.Usable(), 131072u);
  EXPECT_EQ(first.size, 1u);
  const std::string fill(65535 - 1, 'f');
  ASSERT_EQ(lb->WriteAt(At(1), fill.data(), ULONG(fill.size()), nullptr), S_OK);  // ends at 65,535
  // An unchanged address shows that a write ending one byte below the capacity did not reallocate.
  EXPECT_EQ(Memory(lb).buffer, first.buffer);
  // An end equal to the capacity already grows the buffer, here by one step to 131,072.
  ASSERT_EQ(lb->WriteAt(At(65535), "e", 1, nullptr), S_OK);  // ends at 65,536
  Memory grown(lb);
  EXPECT_GE(grown.Usable(), 131072u);
  EXPECT_LT(grown.Usable(), 196608u);
  EXPECT_EQ(grown.size, 65536u);
  // Two bytes are left from 65,534: the last 'f', which must have survived the reallocation, and
  // the new 'e'.
  EXPECT_EQ(ReadBytes(lb, 65534, 10), "fe");
  // Bytes never written read as zeros.
  ASSERT_EQ(lb->WriteAt(At(70000), "z", 1, nullptr), S_OK);
  EXPECT_EQ(ReadBytes(lb, 69998, 10), std::string("\0\0z", 3));
  EXPECT_EQ(lb->Release(), 0u);
}

TEST(MemLockBytes, SetSizeShrinksTheBufferButNotTheDataSize) {
  VEKILockBytes* lb = NewMemory();
  // Sets the capacity in advance. No data has been written yet, so the data size stays 0.
  ASSERT_EQ(lb->SetSize(At(196608)), S_OK);
  EXPECT_GE(Memory(lb).Usable(), 196608u);
  const std::string data(150000, 'd');
  ASSERT_EQ(lb->WriteAt(At(0), data.data(), ULONG(data.size()), nullptr), S_OK);
  // The buffer is cut to one whole step, not to 10 bytes. The data size of 150,000 stays as it
  // was, so from here on the recorded size exceeds the memory held and reads have to respect both
  // limits.
  ASSERT_EQ(lb->SetSize(At(10)), S_OK);
  Memory shrunk(lb);
  EXPECT_GE(shrunk.Usable(), 65536u);
  EXPECT_LT(shrunk.Usable(), 131072u);
  EXPECT_EQ(shrunk.size, 65536u);  // what the buffer holds
  STATSTG st;
  ASSERT_EQ(lb->Stat(&st, 0), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 150000u);  // the largest end written
  EXPECT_EQ(st.type, STGTY_LOCKBYTES);
  EXPECT_EQ(st.pwcsName, nullptr);
  // Past the capacity nothing is read (ASan sees any byte past the buffer).
  EXPECT_EQ(ReadBytes(lb, 100000, 1000), "");
  // The capacity ends the read: 65,536 - 65,530 leaves 6 bytes, although the data size would allow
  // the full 1,000.
  EXPECT_EQ(ReadBytes(lb, 65530, 1000), std::string(6, 'd'));
  // SetSize(0) frees the buffer; a write makes a new one.
  ASSERT_EQ(lb->SetSize(At(0)), S_OK);
  EXPECT_EQ(Memory(lb).buffer, nullptr);
  EXPECT_EQ(ReadBytes(lb, 0, 10), "");
  // Allocates again after the buffer was freed. The new memory must be zeroed, because the data
  // size of 150,000 lets a read reach bytes this write did not touch.
  ASSERT_EQ(lb->WriteAt(At(2), "w", 1, nullptr), S_OK);
  EXPECT_EQ(ReadBytes(lb, 0, 4), std::string("\0\0w\0", 4));  // the data size is still 150,000
  EXPECT_EQ(lb->Release(), 0u);
}

TEST(MemLockBytes, EndsPast32BitsAreRefused) {
  VEKILockBytes* lb = NewMemory();
  const struct {
    unsigned long long offset;
    ULONG count;
  } refused[] = {
      {0xFFFFFFFFull, 1},          // end 0x100000000
      {0xFFFFFFF0ull, 0x20},       // a 32-bit sum would wrap to 0x10
      {0x100000000ull, 0},
      {0xFFFFFFFFFFFFFFF0ull, 0x20},  // a 64-bit sum would wrap too
  };
  // The refusal has to come from a check that cannot itself overflow: 0xFFFFFFFFFFFFFFF0 + 0x20
  // wraps to 0x10 and would look like a small write. The case with count 0 is refused for its
  // offset alone.
  for (const auto& c : refused) {
    ULONG written = 5;
    // The literal is 32 characters long, enough to cover the largest count, 0x20.
    EXPECT_EQ(lb->WriteAt(At(c.offset), "0123456789abcdef0123456789abcdef", c.count, &written), STG_E_DOCFILETOOLARGE)
        << c.offset;
    EXPECT_EQ(written, 0u);
  }
  EXPECT_EQ(lb->SetSize(At(0x100000000ull)), STG_E_DOCFILETOOLARGE);
  // The refusals come before any allocation, so there is still no buffer.
  EXPECT_EQ(Memory(lb).buffer, nullptr);
  // Reading far past the end is not an error but gives nothing, and here too the sum of offset and
  // count must not wrap.
  EXPECT_EQ(ReadBytes(lb, 0xFFFFFFFFFFFFFFF0ull, 0x20), "");
  EXPECT_EQ(lb->Release(), 0u);
}

TEST(MemLockBytes, CallersBuffersAndTheInterfaceTable) {
  char fixed[8] = {'f', 'i', 'x', 'e', 'd', '!', '!', '!'};
  // Five of the eight bytes are passed as data, so a read must stop before the exclamation marks.
  // The 0 leaves ownership with the caller, as a stack array requires.
  VEKILockBytes* borrowed = NewMemory(fixed, 5, 0);
  EXPECT_EQ(ReadBytes(borrowed, 0, 100), "fixed");
  // Growing would reallocate the buffer, which is impossible for stack memory, so the test writes
  // inside the five bytes.
  ASSERT_EQ(borrowed->WriteAt(At(0), "F", 1, nullptr), S_OK);  // inside: no growth
  EXPECT_EQ(fixed[0], 'F');
  STATSTG st;
  ASSERT_EQ(borrowed->Stat(&st, 0), S_OK);
  // The mode tells who owns the memory: the flag is clear for a borrowed buffer and set for an
  // owned one, as checked further down.
  EXPECT_EQ(st.grfMode & STGM_DELETEONRELEASE, 0u);
  EXPECT_EQ(borrowed->Flush(), STG_E_UNIMPLEMENTEDFUNCTION);
  EXPECT_EQ(borrowed->LockRegion(At(0), At(1), 0), STG_E_UNIMPLEMENTEDFUNCTION);
  EXPECT_EQ(borrowed->UnlockRegion(At(0), At(1), 0), STG_E_UNIMPLEMENTEDFUNCTION);
  for (const IID* iid : {&IID_VEKILockBytes, &IID_VEKILockBytes2, &IID_VEKMemLockBytes, &IID_IUnknown}) {
    void* object = nullptr;
    ASSERT_EQ(borrowed->QueryInterface(*iid, &object), S_OK);
    EXPECT_EQ(object, borrowed);
    // Balances the reference QueryInterface added, so the count is back at 1 for the final
    // Release.
    static_cast<VEKILockBytes*>(object)->Release();
  }
  // Starts as a non-null address, so the null found below must have been stored by the refusal.
  void* object = &object;
  EXPECT_EQ(borrowed->QueryInterface(IID_VEKSegMemLockBytes, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // The cast relies on the object implementing VEKILockBytes2, which the loop above confirmed at
  // this same address.
  auto* two = static_cast<VEKILockBytes2*>(borrowed);
  EXPECT_EQ(two->Open(0, 0, 0, nullptr), S_OK);
  EXPECT_EQ(two->Close(0), S_OK);
  EXPECT_EQ(two->Purge(), S_OK);
  EXPECT_EQ(borrowed->Release(), 0u);
  EXPECT_EQ(fixed[0], 'F');  // not freed: the caller's (ASan would see a free of the stack)

  // An owned buffer of QELMemAlloc goes with the last Release (ASan sees a leak otherwise).
  void* owned = nullptr;
  // Ownership passes to the lock bytes below, so the buffer must come from the library's allocator
  // and must not be freed here as well.
  ASSERT_EQ(QELMemAlloc(&owned, 16), S_OK);
  ASSERT_NE(owned, nullptr);
  std::memcpy(owned, "owned buffer....", 16);
  VEKILockBytes* lb = NewMemory(owned, 16, 1);
  ASSERT_EQ(lb->Stat(&st, 0), S_OK);
  EXPECT_EQ(st.grfMode & STGM_DELETEONRELEASE, STGM_DELETEONRELEASE);
  EXPECT_EQ(st.cbSize.QuadPart, 16u);
  lb->AddRef();
  EXPECT_EQ(lb->Release(), 1u);
  EXPECT_EQ(ReadBytes(lb, 6, 6), "buffer");
  EXPECT_EQ(lb->Release(), 0u);
}

TEST(MemLockBytes, TheFunctionsRefuseWhatTheyCannotServe) {
  // Filled with its own address so that the check for null proves the failing call cleared it.
  VEKILockBytes* lb = reinterpret_cast<VEKILockBytes*>(&lb);
  // A size of 10 without a buffer contradicts itself, whereas null with size 0 is the normal way
  // to ask for an empty object.
  EXPECT_EQ(QELCreateMemILockBytes(&lb, nullptr, 10, 1), E_INVALIDARG);
  EXPECT_EQ(lb, nullptr);
  void* buffer = &buffer;
  unsigned long long size = 0;
  EXPECT_EQ(QELGetMemFromILockBytes(nullptr, &buffer, &size), E_FAIL);
  vektest::FsTempDir dir;
  const std::u16string name = vek::platform::PathUtf8ToUtf16(dir.Windows("f"));
  HRESULT hr = E_FAIL;
  auto* file = new VEKFileLockBytes(name.c_str(), STGM_READWRITE, VEKSTG_CREATE, &hr, nullptr);
  ASSERT_EQ(hr, S_OK);
  // A lock bytes over a file has no memory block to hand out. It gets a different error from a
  // null pointer, which gives E_FAIL.
  EXPECT_EQ(QELGetMemFromILockBytes(file, &buffer, &size), STG_E_INVALIDPARAMETER);
  EXPECT_EQ(file->Release(), 0u);
  // Unlike the C function free, this one rejects null.
  EXPECT_EQ(QELMemFree(nullptr), STG_E_INVALIDPARAMETER);
  // An allocation of 0 bytes still gives a block: the free below succeeds, which it would not do
  // for null.
  ASSERT_EQ(QELMemAlloc(&buffer, 0), S_OK);
  EXPECT_EQ(QELMemFree(buffer), S_OK);
  VEKILockBytes* segmented = nullptr;
  EXPECT_EQ(QELSysCreateILockBytesOnBuffers(&segmented, nullptr), E_INVALIDARG);
  EXPECT_EQ(segmented, nullptr);
}

// Flag 0x2 makes the plain kind, whose FlushBuffer forgets the data and keeps the memory. With 0,
// FlushBuffer frees leading segments instead.
QELSysMultiBuffer* NewMultiBuffer(DWORD flags = 0x2, unsigned long long segment = 1024) {
  QELSysMultiBuffer* buffer = nullptr;
  EXPECT_EQ(QELSysCreateMultiBuffer(&buffer, segment, flags), S_OK);
  return buffer;
}

// Either output of GetBuffersInfo may be null, but this helper supplies both.
ULONG Segments(QELSysMultiBuffer* buffer) {
  ULONG count = 0;
  unsigned long long size = 0;
  EXPECT_EQ(buffer->GetBuffersInfo(&count, &size), S_OK);
  return count;
}

TEST(MultiBuffer, SegmentCountsFollowTheSize) {
  QELSysMultiBuffer* buffer = NewMultiBuffer(0x2, 0);
  unsigned long long segment = 0;
  ASSERT_EQ(buffer->GetBuffersInfo(nullptr, &segment), S_OK);
  EXPECT_EQ(segment, 1024u);  // 0 asks for the default
  EXPECT_EQ(Segments(buffer), 0u);
  const struct {
    unsigned long long size;
    ULONG segments;
  } cases[] = {{1024, 2}, {1023, 1}, {0, 1}, {4096, 5}, {2047, 2}};
  // The count is size / segment + 1, so an exact multiple gets a spare segment: 1,024 needs 2 and
  // 4,096 needs 5, while 1,023 and even 0 need 1. The order mixes growth and shrinkage, because
  // the count must follow the size both ways.
  for (const auto& c : cases) {
    ASSERT_EQ(buffer->ReallocInt(c.size), S_OK);
    EXPECT_EQ(Segments(buffer), c.segments) << c.size;
  }
  void* address = nullptr;
  // The last case left two segments, so index 1 is the highest valid one and 2 is refused.
  EXPECT_EQ(buffer->GetBuffer(1, &address), S_OK);
  EXPECT_NE(address, nullptr);
  EXPECT_EQ(buffer->GetBuffer(2, &address), E_FAIL);
  EXPECT_EQ(buffer->Release(), 0u);
}

TEST(MultiBuffer, AWriteAcrossThreeSegmentsAndReadsUpToTheSize) {
  QELSysMultiBuffer* buffer = NewMultiBuffer();
  std::string data(2000, '\0');
  // The pattern repeats every 26 bytes, which does not divide 1,024, so data put at the wrong
  // segment offset would not match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
  unsigned long long written = 0;
  // Bytes 1,000 to 2,999 split into 24 at the end of segment 0, 1,024 in segment 1 and 952 in
  // segment 2.
  ASSERT_EQ(buffer->CopyToInt(1000, data.data(), data.size(), &written), S_OK);  // segments 0, 1 and 2
  EXPECT_EQ(written, 2000u);
  EXPECT_EQ(Segments(buffer), 3u);
  unsigned long long size = 0;
  ASSERT_EQ(buffer->GetSize(&size), S_OK);
  EXPECT_EQ(size, 3000u);
  for (ULONG i = 0; i < 3; ++i) {
    void* segment = nullptr;
    ASSERT_EQ(buffer->GetBuffer(i, &segment), S_OK);
    // Here from is where the data begins inside the segment, at its place in the source, and n its
    // length. For i = 0 that is 1,000, 0 and 24; for i = 1 it is 0, 24 and 1,024; for i = 2 it is
    // 0, 1,048 and 952.
    const size_t from = i == 0 ? 1000 : 0, at = i * 1024 + from - 1000, n = std::min<size_t>(1024 - from, 2000 - at);
    EXPECT_EQ(std::memcmp(static_cast<char*>(segment) + from, data.data() + at, n), 0) << i;
  }
  std::string back(5000, '\0');
  unsigned long long read = 0;
  // Asks for 5,000 bytes but gets the 2,000 between offset 1,000 and the size of 3,000.
  ASSERT_EQ(buffer->CopyFrom(1000, back.data(), 5000, &read), S_OK);
  EXPECT_EQ(read, 2000u);
  EXPECT_EQ(back.substr(0, 2000), data);
  EXPECT_EQ(buffer->CopyFrom(3000, back.data(), 10, &read), S_OK);  // at the size
  EXPECT_EQ(read, 0u);
  // An offset equal to the size is a valid empty read; one past it is an error.
  EXPECT_EQ(buffer->CopyFrom(3001, back.data(), 10, &read), E_FAIL);
  EXPECT_EQ(buffer->CopyFrom(0, nullptr, 10, &read), E_FAIL);
  EXPECT_EQ(buffer->GetSize(nullptr), E_FAIL);
  // Starts 6 below 2^64, so adding 10 wraps to 4. The end must be checked for overflow, or this
  // would pass as a small write.
  EXPECT_EQ(buffer->CopyToInt(~0ull - 5, data.data(), 10, &written), STG_E_DOCFILETOOLARGE);
  // A shrink cuts the size to what the segments hold; the plain FlushBuffer forgets the data.
  ASSERT_EQ(buffer->ReallocInt(100), S_OK);
  ASSERT_EQ(buffer->GetSize(&size), S_OK);
  EXPECT_EQ(size, 1024u);
  ASSERT_EQ(buffer->FlushBuffer(1), S_OK);
  ASSERT_EQ(buffer->GetSize(&size), S_OK);
  EXPECT_EQ(size, 0u);
  // The size is 0, yet the segment is still there for later writes.
  EXPECT_EQ(Segments(buffer), 1u);
  EXPECT_EQ(buffer->Release(), 0u);
  QELSysMultiBuffer* empty = NewMultiBuffer();
  // Offset 0 equals the size of an empty buffer, so this is a valid read of nothing even though no
  // segment exists.
  EXPECT_EQ(empty->CopyFrom(0, back.data(), 10, &read), S_OK);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(empty->Release(), 0u);
}

TEST(MultiBuffer, AWritePastTheSizeLeavesZerosBetween) {
  for (const DWORD flags : {DWORD{0x2}, DWORD{0}}) {
    QELSysMultiBuffer* buffer = NewMultiBuffer(flags, 16);
    unsigned long long done = 0;
    // Leaves bytes 10 to 15 of the first 16-byte segment unwritten; they are the start of the gap
    // checked below.
    ASSERT_EQ(buffer->CopyToInt(0, "0123456789", 10, &done), S_OK);
    ASSERT_EQ(buffer->ReallocInt(5), S_OK);  // one segment kept; the size is cut to 16 at most
    // The size becomes 41, which takes 41 / 16 + 1 = 3 segments. The gap thus covers both the rest
    // of a kept segment and newly allocated memory, and both must read as zeros.
    ASSERT_EQ(buffer->CopyToInt(40, "n", 1, &done), S_OK);  // new segments, never written
    char out[41];
    ASSERT_EQ(buffer->CopyFrom(10, out, 31, &done), S_OK);
    EXPECT_EQ(std::string(out, done), std::string(30, '\0') + "n") << flags;
    if (flags == 0x2) {
      // The plain FlushBuffer forgets the data: what a later write skips reads as zeros too.
      ASSERT_EQ(buffer->FlushBuffer(0), S_OK);
      // Bytes 0 to 2 still held "012" when the data was forgotten, so they have to be cleared for
      // the skipped part to read as zeros. The size is 4 now, which ends the read below.
      ASSERT_EQ(buffer->CopyToInt(3, "m", 1, &done), S_OK);
      ASSERT_EQ(buffer->CopyFrom(0, out, 10, &done), S_OK);
      EXPECT_EQ(std::string(out, done), std::string("\0\0\0m", 4));
    }
    EXPECT_EQ(buffer->Release(), 0u);
  }
}

TEST(MultiBuffer, OneSegmentedLockBytesAtATimeHoldsTheLock) {
  QELSysMultiBuffer* buffer = NewMultiBuffer();
  unsigned long long written = 0;
  // CopyTo and Realloc respect the lock, which is free at this point; the same call is refused
  // once a lock bytes holds it.
  ASSERT_EQ(buffer->CopyTo(0, "shared", 6, &written), S_OK);
  VEKILockBytes* first = nullptr;
  ASSERT_EQ(QELSysCreateILockBytesOnBuffers(&first, buffer), S_OK);
  EXPECT_EQ(buffer->getLock(), 1);
  EXPECT_EQ(ReadBytes(first, 0, 10), "shared");
  // While it is held, other users can read but neither write nor resize.
  EXPECT_EQ(buffer->CopyTo(0, "x", 1, &written), E_ACCESSDENIED);
  EXPECT_EQ(buffer->Realloc(10), E_ACCESSDENIED);
  // The holder can write while others cannot: six bytes of "shared" plus five make the size of 11
  // checked below.
  ASSERT_EQ(first->WriteAt(At(6), " text", 5, nullptr), S_OK);
  STATSTG st;
  ASSERT_EQ(first->Stat(&st, 0), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 11u);
  VEKILockBytes* second = nullptr;
  EXPECT_EQ(QELSysCreateILockBytesOnBuffers(&second, buffer), E_ACCESSDENIED);
  // The caller must release this object despite the error, or it would leak.
  ASSERT_NE(second, nullptr);  // stored all the same, holding nothing
  EXPECT_EQ(ReadBytes(second, 0, 10), "");
  EXPECT_EQ(second->WriteAt(At(0), "x", 1, nullptr), STG_E_WRITEFAULT);
  EXPECT_EQ(second->SetSize(At(0)), STG_E_INVALIDHANDLE);
  EXPECT_EQ(second->Release(), 0u);
  EXPECT_EQ(buffer->getLock(), 1);  // the refused one left the lock alone
  // Close gives up the lock while the object and its reference to the buffer live on, so another
  // lock bytes can take the buffer over with its data intact.
  ASSERT_EQ(static_cast<VEKILockBytes2*>(first)->Close(0), S_OK);
  ASSERT_EQ(QELSysCreateILockBytesOnBuffers(&second, buffer), S_OK);
  ASSERT_EQ(second->Stat(&st, 0), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 11u);
  EXPECT_EQ(second->Release(), 0u);
  // The last Release of the holder frees the lock without an explicit Close.
  EXPECT_EQ(buffer->getLock(), 0);
  ASSERT_EQ(buffer->CopyTo(0, "S", 1, &written), S_OK);
  // References pass through: the lock bytes holds one of the buffer's per reference of its own.
  EXPECT_EQ(first->AddRef(), 2u);
  // The count is made up of one reference of the creator, two passed on by first, and this new
  // one.
  EXPECT_EQ(buffer->AddRef(), 4u);
  EXPECT_EQ(buffer->Release(), 3u);
  EXPECT_EQ(first->Release(), 1u);
  // First drops its last reference to the buffer here, leaving the creator's, so the next Release
  // must return 0.
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(buffer->Release(), 0u);
}

TEST(MultiBuffer, SegmentedLockBytesOnItsOwnBufferAndItsTable) {
  auto* lb = new VEKSegMemLockBytes;
  ASSERT_NE(lb->GetBuff(), nullptr);
  // A lock bytes that makes its own buffer does not take the lock, in contrast to one created on a
  // given buffer.
  EXPECT_EQ(lb->GetBuff()->getLock(), 0);
  const std::string data(3000, 'q');
  ULONG written = 0;
  ASSERT_EQ(lb->WriteAt(At(0), data.data(), ULONG(data.size()), &written), S_OK);
  EXPECT_EQ(written, 3000u);
  EXPECT_EQ(Segments(lb->GetBuff()), 3u);
  ASSERT_EQ(lb->SetSize(At(1024)), S_OK);
  // 1,024 / 1,024 + 1 keeps two segments, so 2,048 bytes of data remain rather than 1,024. The
  // read from 2,000 below therefore gets 48.
  EXPECT_EQ(Segments(lb->GetBuff()), 2u);
  EXPECT_EQ(ReadBytes(lb, 2000, 100), std::string(48, 'q'));
  for (const IID* iid : {&IID_VEKILockBytes, &IID_VEKILockBytes2, &IID_VEKSegMemLockBytes}) {
    void* object = nullptr;
    ASSERT_EQ(lb->QueryInterface(*iid, &object), S_OK);
    static_cast<VEKILockBytes*>(object)->Release();
  }
  // The two memory classes are separate: this one does not answer for VEKMemLockBytes, just as
  // that one refuses IID_VEKSegMemLockBytes.
  void* object = nullptr;
  EXPECT_EQ(lb->QueryInterface(IID_VEKMemLockBytes, &object), E_NOINTERFACE);
  EXPECT_EQ(lb->Flush(), STG_E_UNIMPLEMENTEDFUNCTION);
  EXPECT_EQ(lb->Release(), 0u);
}

TEST(MultiBuffer, FreedZipSegmentsCanBeNeitherReadNorWritten) {
  QELSysMultiBuffer* buffer = NewMultiBuffer(0);
  const std::string data(4000, 'z');
  unsigned long long done = 0;
  ASSERT_EQ(buffer->CopyToInt(0, data.data(), data.size(), &done), S_OK);
  EXPECT_EQ(buffer->FlushBuffer(5), E_FAIL);  // past the four segments
  EXPECT_EQ(buffer->FlushBuffer(0), S_OK);
  // Frees segments 0 and 1, so the first byte still held is 2 * 1,024 = 2,048. The later segments
  // keep their index and offset.
  ASSERT_EQ(buffer->FlushBuffer(2), S_OK);
  void* segment = &segment;
  ASSERT_EQ(buffer->GetBuffer(1, &segment), S_OK);
  // A freed segment is reported as S_OK with a null address, so callers have to check the pointer
  // as well as the result.
  EXPECT_EQ(segment, nullptr);
  char out[100];
  // Byte 2,047 is the last one freed. A range that starts there is refused as a whole, even though
  // its other nine bytes are still held.
  EXPECT_EQ(buffer->CopyFrom(2047, out, 10, &done), E_FAIL);
  EXPECT_EQ(buffer->CopyFrom(0, out, 10, &done), E_FAIL);
  EXPECT_EQ(buffer->CopyToInt(2047, "x", 1, &done), STG_E_SEEKERROR);
  // A size of 2,047 would keep two segments, both of them freed, so the shrink is refused.
  EXPECT_EQ(buffer->ReallocInt(2047), STG_E_SEEKERROR);
  ASSERT_EQ(buffer->CopyFrom(2048, out, 10, &done), S_OK);  // the first byte kept
  EXPECT_EQ(done, 10u);
  ASSERT_EQ(buffer->CopyToInt(2048, "w", 1, &done), S_OK);
  // Through a lock bytes, the same refusals.
  VEKILockBytes* lb = nullptr;
  ASSERT_EQ(QELSysCreateILockBytesOnBuffers(&lb, buffer), S_OK);
  // ReadBytes cuts its result to the reported count, so the empty string also shows that the
  // failed read stored 0.
  EXPECT_EQ(ReadBytes(lb, 100, 10, E_FAIL), "");
  EXPECT_EQ(lb->WriteAt(At(100), "x", 1, nullptr), STG_E_SEEKERROR);
  EXPECT_EQ(lb->SetSize(At(100)), STG_E_SEEKERROR);
  EXPECT_EQ(ReadBytes(lb, 2048, 2), "wz");
  // 2,048 keeps three segments, the last of which still has its memory, so this is the smallest
  // size accepted.
  ASSERT_EQ(lb->SetSize(At(2048)), S_OK);
  EXPECT_EQ(lb->Release(), 0u);
  EXPECT_EQ(buffer->Release(), 0u);  // ASan: the freed segments are not freed again
}

TEST(MultiBuffer, TheInterfacesOwnFlushBufferFails) {
  // Overrides the other members with constants but leaves out FlushBuffer, so the call below
  // reaches the interface's own version. The object lives on the stack, hence Release returns 0
  // without deleting anything.
  struct Minimal : QELSysMultiBuffer {
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 0; }
    HRESULT Realloc(unsigned long long) override { return S_OK; }
    HRESULT CopyTo(unsigned long long, const void*, unsigned long long, unsigned long long*) override { return S_OK; }
    HRESULT CopyFrom(unsigned long long, void*, unsigned long long, unsigned long long*) override { return S_OK; }
    HRESULT GetSize(unsigned long long*) override { return S_OK; }
    HRESULT GetBuffersInfo(ULONG*, unsigned long long*) override { return S_OK; }
    HRESULT GetBuffer(ULONG, void**) override { return S_OK; }
    void setLock(int) override {}
    int getLock() override { return 0; }
    HRESULT CopyToInt(unsigned long long, const void*, unsigned long long, unsigned long long*) override {
      return S_OK;
    }
    HRESULT ReallocInt(unsigned long long) override { return S_OK; }
  } minimal;
  EXPECT_EQ(minimal.FlushBuffer(1), E_FAIL);
}

}  // namespace
