// Serial archive values and records at the byte level, their failures, and group archives.
#include <veksys/archiveserial.h>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fs/fs_seam.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Shared fixture: each test gets its own temporary directory, and a descriptor opened through Open
// stays valid until TearDown closes it, so tests can hand descriptors to writers and readers
// without closing them. SerialWrite, SerialRead and GroupArchive are aliases of this one class and
// only give the tests separate suite names.
class ArchiveFile : public ::testing::Test {
 protected:
  // Opened for reading and writing because the same descriptor goes to a writer, then to a reader
  // or Contents. O_TRUNC makes a leaf that is opened again start empty.
  int Open(const std::string& leaf) {
    int fd = ::open(dir_.Native(leaf).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }
  // The write leaves the file position after the last byte, not at the start, so whatever then
  // reads from the start has to move there itself.
  int OpenWith(const std::string& leaf, const Bytes& bytes) {
    int fd = Open(leaf);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd;
  }
  // Finding the size moves the position to the end of the file, and pread does not move it back. A
  // test that checks the position must do so before it calls this.
  static Bytes Contents(int fd) {
    Bytes out(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
    EXPECT_EQ(::pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    return out;
  }
  // The seam is reset first so that an error still armed by this test cannot reach the next one.
  void TearDown() override {
    vek::platform::ResetFsSeam();
    for (int fd : fds_) ::close(fd);
  }
  vektest::FsTempDir dir_;
  std::vector<int> fds_;
};

using SerialWrite = ArchiveFile;

// Each call returns the offset at which its item begins. The Write forms put a 4-byte length
// before the value; WriteInt, WriteLongLong and WriteBis write the bare bytes. Hence 4+4 gives 8,
// 4+8 gives 20, "abc" with its terminator takes 4+4 and gives 28, the block takes 4+2 and gives
// 34, then 4 and 8 bare bytes give 38 and 46.
TEST_F(SerialWrite, ValuesAndRecordsAreLittleEndianAtTheOffsetsReturned) {
  int fd = Open("a");
  QELSysArchiveSerialWrite writer(fd);
  EXPECT_EQ(writer.Write(7), 0u);
  EXPECT_EQ(writer.Write(static_cast<__int64>(0x0102030405060708LL)), 8u);
  EXPECT_EQ(writer.Write("abc"), 20u);
  const unsigned char block[2] = {0xAA, 0xBB};
  EXPECT_EQ(writer.Write(block, 2), 28u);
  EXPECT_EQ(writer.WriteInt(0x11223344), 34u);
  EXPECT_EQ(writer.WriteLongLong(-2), 38u);
  EXPECT_EQ(writer.WriteBis(block, 2), 46u);
  Bytes expected = {4, 0, 0, 0, 7, 0, 0, 0,                               // Write(int)
                    8, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1,                   // Write(__int64)
                    4, 0, 0, 0, 'a', 'b', 'c', 0,                         // Write(text)
                    2, 0, 0, 0, 0xAA, 0xBB,                               // Write(block)
                    0x44, 0x33, 0x22, 0x11,                               // WriteInt
                    0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,       // WriteLongLong
                    0xAA, 0xBB};
  EXPECT_EQ(Contents(fd), expected);
}

TEST_F(SerialWrite, OffsetFormsWriteInPlaceAndLeaveThePosition) {
  int fd = OpenWith("a", Bytes(16, 0));
  QELSysArchiveSerialWrite writer(fd);
  EXPECT_EQ(writer.WriteInt(0x01020304, 4), 4u);
  EXPECT_EQ(writer.WriteLongLong(1, 8), 8u);
  const unsigned char one = 9;
  EXPECT_EQ(writer.WriteBis(&one, 1, 0), 0u);
  // OpenWith left the position at 16, so 0 here means the writer went back to the start and the
  // three offset writes, the last of which ends at 1, did not move it. This must come before
  // Contents, which seeks to the end.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  EXPECT_EQ(Contents(fd), (Bytes{9, 0, 0, 0, 4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
}

// Offsets are unsigned and 0 is a valid one, so failure is reported as all bits set.
TEST_F(SerialWrite, NoDescriptorNullTextAndFailedWritesGiveMinusOne) {
  QELSysArchiveSerialWrite none;
  EXPECT_EQ(none.Write(1), ~0ull);
  EXPECT_EQ(none.WriteInt(1, 0), ~0ull);
  int fd = Open("a");
  QELSysArchiveSerialWrite writer(fd);
  EXPECT_EQ(writer.Write(static_cast<const char*>(nullptr)), ~0ull);
  // Unlike null text, a null block is no failure: the call returns the current offset, 0, and not
  // even a length is written, as the empty file shows.
  EXPECT_EQ(writer.Write(static_cast<const unsigned char*>(nullptr), 4), 0u);
  EXPECT_TRUE(Contents(fd).empty());
  for (int form = 0; form < 4; ++form) {
    // Armed anew for each form, so that the int record, the text record, the bare int and the int
    // at an offset each meet a failing write.
    vek::platform::InjectFsError(vek::platform::FsOp::Write, ENOSPC);
    uint64_t at = form == 0 ? writer.Write(5) : form == 1 ? writer.Write("x") : form == 2 ? writer.WriteInt(5)
                                                                                          : writer.WriteInt(5, 0);
    EXPECT_EQ(at, ~0ull) << form;
  }
}

using SerialRead = ArchiveFile;

// The file is 20 bytes: length 4 at 0, the 7 at 4, length 8 at 8, the -5 at 12. A typed Read takes
// the offset of the length and refuses one that does not match its type; ReadInt and ReadLongLong
// take the offset of the value itself and give back the offset after it.
TEST_F(SerialRead, RecordsOfTheRightLengthOnly) {
  int fd = Open("a");
  QELSysArchiveSerialWrite writer(fd);
  uint64_t at = writer.Write(7);
  uint64_t wide = writer.Write(static_cast<__int64>(-5));
  QELSysArchiveSerialRead reader(fd);
  int value = 0;
  __int64 big = 0;
  EXPECT_EQ(reader.Read(&value, at), 0);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(reader.Read(&value, wide), -1);  // a length of 8 read as int
  EXPECT_EQ(reader.Read(&big, at), -1);
  EXPECT_EQ(reader.Read(&big, wide), 0);
  EXPECT_EQ(big, -5);
  // The unsigned form checks no length: at offset 0 it returns the length field of the first
  // record, 4.
  unsigned int bare = 0;
  EXPECT_EQ(reader.Read(&bare, 0), 0);
  EXPECT_EQ(bare, 4u);
  __int64 next = 0;
  EXPECT_EQ(reader.ReadInt(&value, 4, &next), 0);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(next, 8);
  EXPECT_EQ(reader.ReadLongLong(&big, 12, &next), 0);
  EXPECT_EQ(big, -5);
  EXPECT_EQ(next, 20);
  EXPECT_EQ(reader.ReadInt(&value, 18, &next), -1);  // 2 bytes short
  EXPECT_EQ(reader.Read(&value, 100), -1);
}

// The forms without an offset read on from the current position: 3 bytes, then the fourth, then
// nothing is left and the read fails.
TEST_F(SerialRead, BlocksAtTheirBounds) {
  int fd = OpenWith("a", {1, 2, 3, 4});
  QELSysArchiveSerialRead reader(fd);
  unsigned char out[8] = {};
  EXPECT_EQ(reader.Read(out, 3), 0);
  EXPECT_EQ(reader.Read(out, 1), 0);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(reader.Read(out, 1), -1);  // at the end
  EXPECT_EQ(reader.Read(static_cast<unsigned char*>(nullptr), 1), -1);
  __int64 next = 0, se = -1, sc = -1, re = -1, rc = -1;
  EXPECT_EQ(reader.Read(out, 8, 2, &next, &se, &sc, &re, &rc), 0);  // short read of 2 succeeds
  // The next offset is the start plus the bytes asked for, 2 + 8, not the 4 where the data ended.
  EXPECT_EQ(next, 10);
  EXPECT_GE(se, 0);
  EXPECT_GE(re, 0);
  // At the end of the file a read of one byte fails, while a read of no bytes succeeds.
  EXPECT_EQ(reader.Read(out, 1, 4, &next, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(reader.Read(out, 0, 4, &next, nullptr, nullptr, nullptr, nullptr), 0);
}

// This form returns 1 on success and refuses a range that passes the end instead of reading short:
// 3+2 is 5, past the 4 bytes. Offset 4 with no bytes is still inside, offset 5 with no bytes is
// not.
TEST_F(SerialRead, TheStatusFormChecksTheEndFirst) {
  int fd = OpenWith("a", {1, 2, 3, 4});
  QELSysArchiveSerialRead reader(fd);
  unsigned char out[4];
  struct Case {
    __int64 offset;
    unsigned int n;
    int result;
    long status;
  } cases[] = {{0, 4, 1, S_OK}, {3, 1, 1, S_OK}, {4, 0, 1, S_OK}, {3, 2, -1, E_INVALIDARG}, {5, 0, -1, E_INVALIDARG}};
  for (const Case& c : cases) {
    // 77 is neither expected status, so a call that leaves the status unset shows.
    long status = 77;
    EXPECT_EQ(reader.Read(&status, out, c.n, c.offset, nullptr, nullptr, nullptr, nullptr, nullptr), c.result)
        << c.offset << "+" << c.n;
    EXPECT_EQ(status, c.status) << c.offset << "+" << c.n;
  }
}

using GroupArchive = ArchiveFile;

// The header is seven records of 8 bytes, 56 in all: the magic, three lengths and three offsets. A
// section with an empty file and sections with no descriptor both get length 0, and all three
// offsets then fall on 56.
TEST_F(GroupArchive, EmptySectionsMakeAHeaderOnly) {
  int out = Open("g");
  QELSysArchiveGroupWrite writer;
  EXPECT_EQ(writer.Flush(-1), -1);
  writer.SetArchivedFileDescriptor(Open("empty"));
  ASSERT_EQ(writer.Flush(out), 0);
  EXPECT_EQ(Contents(out).size(), 56u);
  QELSysArchiveGroupRead reader;
  ASSERT_EQ(reader.Flush(out), 0);
  unsigned int length = 9, offset = 9;
  reader.GetIndexFileInfo(&length, &offset);
  EXPECT_EQ(offset, 56u);
  reader.GetArchivedFileInfo(&length, &offset);
  EXPECT_EQ(offset, 56u);
  reader.GetExpandableFileInfo(&length, &offset);
  EXPECT_EQ(offset, 56u);
  EXPECT_EQ(length, 0u);
  reader.GetIndexFileInfo(nullptr, nullptr);
}

TEST_F(GroupArchive, SectionsFollowTheHeaderExactly) {
  int out = Open("g");
  QELSysArchiveGroupWrite writer;
  // The section descriptors stand at their end after OpenWith, yet the whole contents are expected
  // in the output, so Flush may not depend on where they stand.
  writer.SetIndexFileDescriptor(OpenWith("i", Bytes(10, 'i')));
  writer.SetArchivedFileDescriptor(OpenWith("a", Bytes(20, 'a')));
  ASSERT_EQ(writer.Flush(out), 0);
  // After the magic come the lengths 10, 20 and 0, then the offsets 56, 56+10 = 66 and 66+20 = 86.
  Bytes golden = {4, 0, 0, 0, 0x41, 0x41, 0x30, 0, 4, 0, 0, 0, 10, 0, 0, 0, 4, 0, 0, 0, 20, 0, 0, 0,
                  4, 0, 0, 0, 0,    0,    0,    0, 4, 0, 0, 0, 56, 0, 0, 0, 4, 0, 0, 0, 66, 0, 0, 0,
                  4, 0, 0, 0, 86,   0,    0,    0};
  golden.insert(golden.end(), 10, 'i');
  golden.insert(golden.end(), 20, 'a');
  EXPECT_EQ(Contents(out), golden);
  QELSysArchiveGroupRead reader;
  ASSERT_EQ(reader.Flush(out), 0);
  unsigned int length = 0, offset = 0;
  reader.GetIndexFileInfo(&length, &offset);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(offset, 56u);
  reader.GetArchivedFileInfo(&length, &offset);
  EXPECT_EQ(length, 20u);
  EXPECT_EQ(offset, 66u);
  reader.GetExpandableFileInfo(&length, &offset);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(offset, 86u);
}

TEST_F(GroupArchive, AFailedWriteFailsTheFlush) {
  int out = Open("g");
  QELSysArchiveGroupWrite writer;
  writer.SetIndexFileDescriptor(OpenWith("i", Bytes(1000, 'i')));
  // The number is how many writes pass before one fails, so these points depend on how Flush
  // divides its output. Review them when the header writes or the block size change.
  for (uint32_t skip : {0u, 6u, 7u, 8u, 9u}) {  // header, first and second block, the offsets again
    vek::platform::InjectFsError(vek::platform::FsOp::Write, ENOSPC, skip);
    EXPECT_EQ(writer.Flush(out), -1) << skip;
    vek::platform::ResetFsSeam();
  }
  // The same writer and output work after five failed attempts, so a failed Flush must leave the
  // writer usable.
  EXPECT_EQ(writer.Flush(out), 0);
}

TEST_F(GroupArchive, ABadFirstValueOrMagicByteIsRefused) {
  QELSysArchiveGroupWrite writer;
  Bytes good;
  {
    int out = Open("g");
    ASSERT_EQ(writer.Flush(out), 0);
    good = Contents(out);
  }
  // Bytes 0 to 3 are the length of the first record and 4 to 7 the magic; one flipped bit in any
  // of them is enough for refusal.
  for (size_t at = 0; at < 8; ++at) {
    Bytes bad = good;
    bad[at] ^= 0x01;
    QELSysArchiveGroupRead reader;
    EXPECT_EQ(reader.Flush(OpenWith("b" + std::to_string(at), bad)), -1) << at;
  }
  QELSysArchiveGroupRead reader;
  // 52 bytes keep the length of the seventh record but cut off its 4-byte value.
  EXPECT_EQ(reader.Flush(OpenWith("short", Bytes(good.begin(), good.begin() + 52))), -1);
  EXPECT_EQ(reader.Flush(-1), -1);
}

}  // namespace
