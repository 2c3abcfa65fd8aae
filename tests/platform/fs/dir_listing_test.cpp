// The native listing: records of every entry once, blocks doubled for a record that does not fit,
// the name matcher, and the status of each way a directory fails to open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/fs/dir_listing.h"
#include "platform/system/errors.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/fs_seam.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

namespace vp = vek::platform;

// Every record of every block: name -> record copy count; fails the test on a broken chain.
std::map<std::u16string, int> ListAll(vp::NativeDirectory& dir, std::u16string_view pattern, size_t firstBlock,
                                      size_t* finalBlock = nullptr) {
  // Counts copies instead of keeping a set, so an entry delivered twice, say at the join of two
  // blocks, shows up as 2.
  std::map<std::u16string, int> names;
  // QueryGrowing takes the vector itself and may enlarge it, so block.data() has to be read again
  // after each call.
  std::vector<std::byte> block(firstBlock);
  // Only the first query restarts the scan, the later ones go on from where the last block ended.
  // Left true, the loop would fetch the first block again and again.
  bool restart = true;
  for (;;) {
    uint32_t bytes = 0;
    const DWORD error = dir.QueryGrowing(block, pattern, restart, false, bytes);
    restart = false;
    // Running out of entries is the normal end, so it is tested before the check for success.
    if (error == ERROR_NO_MORE_FILES) break;
    EXPECT_EQ(error, ERROR_SUCCESS);
    if (error != ERROR_SUCCESS) break;
    // Walks the chain inside one block. NextEntryOffset counts from the current record, not from
    // the start of the block, so the offsets are added up; 0 marks the last record.
    for (size_t offset = 0;;) {
      EXPECT_LT(offset, bytes);
      const auto* record = reinterpret_cast<const vp::FileDirectoryInformation*>(block.data() + offset);
      EXPECT_EQ(offset % 8, 0u);
      // FileNameLength is in bytes, so half of it is the number of UTF-16 units. The name is built
      // from that length, not from a terminator.
      ++names[std::u16string(record->FileName, record->FileNameLength / 2)];
      if (record->NextEntryOffset == 0) break;
      offset += record->NextEntryOffset;
    }
  }
  if (finalBlock != nullptr) *finalBlock = block.size();
  return names;
}

// The names are 202 to 205 characters long, over 1.2 MB in UTF-16 altogether, and have to come
// back without loss or repeat.
TEST(DirListing, ListsThousandsOfLongNamesOnceEach) {
  vektest::FsTempDir dir;
  const int count = 3000;
  for (int i = 0; i < count; ++i) {
    const std::string name = std::to_string(i) + "-" + std::string(200, 'x');
    close(open(dir.Native(name).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  vp::NativeDirectory listing;
  ASSERT_TRUE(listing.Open(dir.Windows()));
  // Reset after Open, so the ReadDirectory count below covers the listing alone.
  vp::ResetFsSeam();
  const auto names = ListAll(listing, u"", vp::kDirectoryBlockSize);
  EXPECT_EQ(names.size(), size_t{count} + 2);  // "." and ".." too
  // The size check cannot see repeats, since the map merges equal names; the copy counts do.
  for (const auto& [name, seen] : names) EXPECT_EQ(seen, 1) << std::string(name.begin(), name.end());
  EXPECT_EQ(names.count(u"."), 1u);
  // Whole blocks, not a call per entry.
  EXPECT_LT(vp::FsCallCount(vp::FsOp::ReadDirectory), 100u);
  // A restart lists the same again.
  EXPECT_EQ(ListAll(listing, u"", vp::kDirectoryBlockSize).size(), size_t{count} + 2);
}

// Shows both layers: Query reports a record that does not fit and leaves the buffer to its caller,
// while QueryGrowing enlarges the block and asks again.
TEST(DirListing, BlockTooSmallForOneRecordIsDoubled) {
  vektest::FsTempDir dir;
  const std::string name(250, 'l');
  close(open(dir.Native(name).c_str(), O_CREAT | O_WRONLY, 0644));
  vp::NativeDirectory listing;
  ASSERT_TRUE(listing.Open(dir.Windows()));
  std::vector<std::byte> small(64);
  // Starts at 1, so the 0 expected after the failure must have been written by Query.
  uint32_t bytes = 1;
  EXPECT_EQ(listing.Query(small.data(), 64, u"l*", true, false, bytes), ERROR_MORE_DATA);
  EXPECT_EQ(bytes, 0u);
  size_t finalBlock = 0;
  const auto names = ListAll(listing, u"L*", 64, &finalBlock);
  ASSERT_EQ(names.size(), 1u);  // the system's filter folds case
  EXPECT_EQ(names.begin()->first, std::u16string(250, u'l'));
  // The size goes 64, 128, 256, 512, 1024: 512 is still short of the 564 bytes needed.
  EXPECT_EQ(finalBlock, 1024u);  // 64 doubled until 64 + 500 bytes fit
}

// A record fits a buffer of exactly its size; one byte less is ERROR_MORE_DATA and keeps the
// entry for the next query. Two records fit exactly two records' size.
TEST(DirListing, ABufferOfExactlyTheRecordsHoldsThem) {
  vektest::FsTempDir dir;
  for (const char* name : {"r1-name", "r2-name"}) close(open(dir.Native(name).c_str(), O_CREAT | O_WRONLY, 0644));
  // A fixed part of 64 bytes and 14 bytes of name make 78, rounded up to a multiple of 8: 80.
  const uint32_t record =
      static_cast<uint32_t>((offsetof(vp::FileDirectoryInformation, FileName) + 7 * 2 + 7) & ~size_t{7});
  vp::NativeDirectory listing;
  ASSERT_TRUE(listing.Open(dir.Windows()));
  // 168 bytes, more than the largest size tried below (160), so no size passed to Query exceeds
  // the storage.
  std::vector<std::byte> block(2 * record + 8);
  // In numbers: 79 bytes hold nothing, 80, 81 and 159 hold one record, 160 hold both.
  const struct {
    uint32_t size;
    bool singleEntry;
    DWORD error;
    uint32_t bytes;
  } cases[] = {
      {record - 1, false, ERROR_MORE_DATA, 0},
      {record, false, ERROR_SUCCESS, record},
      {record, true, ERROR_SUCCESS, record},
      {record + 1, false, ERROR_SUCCESS, record},
      {2 * record - 1, false, ERROR_SUCCESS, record},
      {2 * record, false, ERROR_SUCCESS, 2 * record},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    uint32_t bytes = 1;
    // Restarts in each case, so no case depends on where the one before it stopped.
    EXPECT_EQ(listing.Query(block.data(), c.size, u"r*", true, c.singleEntry, bytes), c.error);
    EXPECT_EQ(bytes, c.bytes);
    if (c.error != ERROR_SUCCESS) {
      continue;
    }
    const auto* first = reinterpret_cast<const vp::FileDirectoryInformation*>(block.data());
    EXPECT_EQ(first->FileNameLength, 14u);
    // With both records in the block the first points 80 bytes on to the second; alone it has 0,
    // even when spare bytes follow it.
    EXPECT_EQ(first->NextEntryOffset, c.bytes == 2 * record ? record : 0u);
  }
  // Refused for want of room, the entry is the next one delivered.
  uint32_t bytes = 0;
  ASSERT_EQ(listing.Query(block.data(), record, u"r*", true, false, bytes), ERROR_SUCCESS);
  // Copied out of the block, because the next successful query writes over it.
  const std::u16string first(reinterpret_cast<const vp::FileDirectoryInformation*>(block.data())->FileName, 7);
  EXPECT_EQ(listing.Query(block.data(), record - 1, u"r*", false, false, bytes), ERROR_MORE_DATA);
  ASSERT_EQ(listing.Query(block.data(), record, u"r*", false, false, bytes), ERROR_SUCCESS);
  const std::u16string second(reinterpret_cast<const vp::FileDirectoryInformation*>(block.data())->FileName, 7);
  // Which of the two comes first is up to the file system, so the names need only differ.
  EXPECT_NE(first, second);
  EXPECT_EQ(listing.Query(block.data(), record, u"r*", false, false, bytes), ERROR_NO_MORE_FILES);
}

// The query alone gives name and kind without a status call; size and times arrive only with
// FillRecord.
TEST(DirListing, RecordsAreFilledOnRequest) {
  vektest::FsTempDir dir;
  std::ofstream(dir.Native("file")) << "12345";
  mkdir(dir.Native("sub").c_str(), 0755);
  vp::NativeDirectory listing;
  ASSERT_TRUE(listing.Open(dir.Windows()));
  // Starts empty, so QueryGrowing has to provide the first storage as well.
  std::vector<std::byte> block;
  uint32_t bytes = 0;
  vp::ResetFsSeam();
  ASSERT_EQ(listing.QueryGrowing(block, u"file", true, true, bytes), ERROR_SUCCESS);
  EXPECT_EQ(vp::FsCallCount(vp::FsOp::Stat), 0u);
  auto* record = reinterpret_cast<vp::FileDirectoryInformation*>(block.data());
  EXPECT_EQ(record->NextEntryOffset, 0u);
  EXPECT_EQ(record->EndOfFile, 0);
  ASSERT_EQ(listing.FillRecord(*record), ERROR_SUCCESS);
  EXPECT_EQ(record->EndOfFile, 5);
  EXPECT_EQ(record->FileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_GT(record->LastWriteTime, static_cast<int64_t>(vp::kFileTimeOf1970));
  // Continues instead of restarting; "file" matches a single entry, so the scan is at its end.
  EXPECT_EQ(listing.QueryGrowing(block, u"file", false, true, bytes), ERROR_NO_MORE_FILES);
  // The record pointer is used again after this call, which holds only while the block is not
  // reallocated. "sub" is shorter than "file", so the block needs no growth.
  ASSERT_EQ(listing.QueryGrowing(block, u"s?b", true, true, bytes), ERROR_SUCCESS);
  EXPECT_EQ(record->FileAttributes, FILE_ATTRIBUTE_DIRECTORY);
}

// The kind the listing gives decides without a status call; a kind it does not give (0, as a file
// system without kinds leaves it) or a link is looked at by name, the link by its target.
TEST(DirListing, AnEntryIsAFileByItsListedKindOrItsStatus) {
  vektest::FsTempDir dir;
  std::ofstream(dir.Native("file")) << "x";
  mkdir(dir.Native("sub").c_str(), 0755);
  // Relative targets are resolved from the directory that holds the link, so these two reach the
  // entries made above.
  ASSERT_EQ(symlink("file", dir.Native("to-file").c_str()), 0);
  ASSERT_EQ(symlink("sub", dir.Native("to-sub").c_str()), 0);
  ASSERT_EQ(symlink("missing", dir.Native("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.Native("fifo").c_str(), 0600), 0);
  // Whatever is not a directory or a link to one counts as a file, the fifo and the dangling link
  // included.
  const std::map<std::u16string, bool> expected = {{u"file", true},   {u"sub", false},     {u"to-file", true},
                                                   {u"to-sub", false}, {u"dangling", true}, {u"fifo", true}};
  vp::NativeDirectory listing;
  ASSERT_TRUE(listing.Open(dir.Windows()));
  std::vector<std::byte> block;
  for (const auto& [name, isFile] : expected) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    uint32_t bytes = 0;
    // The name serves as the pattern. None of them holds a wildcard, so each query yields exactly
    // that entry.
    ASSERT_EQ(listing.QueryGrowing(block, name, true, true, bytes), ERROR_SUCCESS);
    auto* record = reinterpret_cast<vp::FileDirectoryInformation*>(block.data());
    const uint32_t listed = record->FileAttributes;
    // Starts as the wrong answer, so a call that leaves it untouched fails the check.
    bool file = !isFile;
    vp::ResetFsSeam();
    ASSERT_EQ(listing.EntryIsFile(*record, file), ERROR_SUCCESS);
    EXPECT_EQ(file, isFile);
    const bool link = name.rfind(u"to-", 0) == 0 || name == u"dangling";
    EXPECT_EQ(vp::FsCallCount(vp::FsOp::Stat), link ? 1u : 0u);
    record->FileAttributes = 0;
    file = !isFile;
    ASSERT_EQ(listing.EntryIsFile(*record, file), ERROR_SUCCESS);
    EXPECT_EQ(file, isFile);
    // A filled record answers the same.
    ASSERT_EQ(listing.FillRecord(*record), ERROR_SUCCESS);
    file = !isFile;
    ASSERT_EQ(listing.EntryIsFile(*record, file), ERROR_SUCCESS);
    EXPECT_EQ(file, isFile);
    record->FileAttributes = listed;
  }
  // An entry gone since it was listed: its listed kind still answers; a status call finds nothing.
  uint32_t bytes = 0;
  ASSERT_EQ(listing.QueryGrowing(block, u"file", true, true, bytes), ERROR_SUCCESS);
  auto* record = reinterpret_cast<vp::FileDirectoryInformation*>(block.data());
  ASSERT_EQ(unlink(dir.Native("file").c_str()), 0);
  record->FileAttributes = 0;
  bool file = true;
  EXPECT_EQ(listing.EntryIsFile(*record, file), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(file);
}

TEST(DirListing, OpenFailuresHaveTheirStatus) {
  vektest::FsTempDir dir;
  std::ofstream(dir.Native("file")) << "x";
  mkdir(dir.Native("closed").c_str(), 0);
  // Mode 0 keeps ordinary users out of "closed", but root passes permission checks, so the
  // expected status depends on who runs the test.
  const bool root = geteuid() == 0;
  // An absent last component is ERROR_FILE_NOT_FOUND; a parent that is absent or no directory is
  // ERROR_PATH_NOT_FOUND.
  const struct {
    std::string path;
    DWORD error;
  } cases[] = {
      {dir.Windows("missing"), ERROR_FILE_NOT_FOUND},
      {dir.Windows("missing\\below"), ERROR_PATH_NOT_FOUND},
      {dir.Windows("file"), ERROR_DIRECTORY},
      {dir.Windows("file\\below"), ERROR_PATH_NOT_FOUND},
      {dir.Windows("closed"), root ? ERROR_SUCCESS : ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    vp::NativeDirectory listing;
    // Cleared because a successful Open is expected to leave 0, which is ERROR_SUCCESS; one
    // comparison then serves both outcomes.
    vp::SetLastError(0);
    EXPECT_EQ(listing.Open(c.path), c.error == ERROR_SUCCESS);
    EXPECT_EQ(vp::GetLastError(), c.error);
  }
  vp::NativeDirectory listing;
  ASSERT_TRUE(listing.Open(dir.Windows()));
  // Set after Open, so the fault hits the read. QueryGrowing has to pass it on, not take it for
  // want of room and enlarge the block.
  vp::InjectFsError(vp::FsOp::ReadDirectory, EIO);
  std::vector<std::byte> block;
  uint32_t bytes = 0;
  EXPECT_EQ(listing.QueryGrowing(block, u"", true, false, bytes), ERROR_GEN_FAILURE);
}

TEST(DirListing, MatcherTable) {
  // Each row is matched twice: "folded" is the result with case folding on, "exact" with it off.
  const struct {
    std::u16string_view pattern, name;
    bool folded, exact;
  } cases[] = {
      {u"*", u"anything", true, true},
      {u"*", u"", true, true},
      {u"", u"", true, true},
      {u"a*", u"abc", true, true},
      {u"A*", u"abc", true, false},  // the re-check keeps case
      {u"*.txt", u"notes.TXT", true, false},
      {u"*.txt", u"notes.txt.bak", false, false},
      {u"a?c", u"abc", true, true},
      {u"a?c", u"ac", false, false},
      {u"?", u"\u00e9", true, true},
      {u"\u00c9*", u"\u00e9t\u00e9", true, false},  // folded beyond ASCII
      {u"*a*b*c", u"xxaxxbxxc", true, true},
      {u"*a*b*c", u"xxaxxbxx", false, false},
      {u"**x", u"x", true, true},
      {u"a*", u"ba", false, false},
      {u"*.*", u"noext", false, false},  // literal here: no dot, no match
  };
  for (const auto& c : cases) {
    const std::string label(c.pattern.begin(), c.pattern.end());
    EXPECT_EQ(vp::MatchFileName(c.pattern, c.name, true), c.folded) << label;
    EXPECT_EQ(vp::MatchFileName(c.pattern, c.name, false), c.exact) << label;
  }
  // Many stars against a long name stay fast (one back-track point, no blow-up).
  const std::u16string stars(2000, u'*');
  // No "b" occurs among the 20000 units, so the answer is false only after the search is
  // exhausted. Trying every split between 2000 stars would not end in usable time.
  EXPECT_FALSE(vp::MatchFileName(stars + u"b", std::u16string(20000, u'a'), false));
}

TEST(DirListing, NonUtf8NamesRoundTrip) {
  vektest::FsTempDir dir;
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so the name survives only if the
  // conversion to UTF-16 can be reversed.
  const std::string raw = "bad\xff\xfe";
  std::ofstream(dir.Native(raw)) << "x";
  vp::NativeDirectory listing;
  ASSERT_TRUE(listing.Open(dir.Windows()));
  const auto names = ListAll(listing, u"bad*", vp::kDirectoryBlockSize);
  ASSERT_EQ(names.size(), 1u);
  const std::u16string name = names.begin()->first;
  EXPECT_EQ(vp::PathUtf16ToUtf8(name), raw);
  // The name is appended in UTF-16 just as it was listed, which shows that a listed name can be
  // used to reach its file.
  EXPECT_NE(vp::GetFileAttributes(std::u16string(u"") + vp::PathUtf8ToUtf16(dir.Windows() + "\\") + name),
            INVALID_FILE_ATTRIBUTES);
}

}  // namespace
