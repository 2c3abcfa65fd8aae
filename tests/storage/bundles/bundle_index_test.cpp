// The bundle index and path tables: the serialized layout of every version, the refusals of bad
// buffers, lookups by name and folder, updates, removals, copies and the SHA-256 checksum.
#include <veksys/bundleindex.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <veksys/path.h>
#include <veksys/trace.h>
#include <veksys/tsunicodestring.h>
#include <veksys/ucalgorithm.h>
#include <veksys/unicodestring.h>

namespace {

// ---- a writer of serialized indexes of our own, little-endian byte by byte ----

struct Folder {
  std::string path;
  // Written as given and not derived from path, as are the hashes and keys of Record, so a caller
  // must pass the hash that the version under test expects.
  uint32_t hash;
  uint32_t id;  // written from version 4
};

// The defaults let a test give key, name and name hash alone. Offset 100 is not below 28, so the
// sizes 7 and 9 read back as stored instead of as 0, and the checksum is one repeated byte that is
// easy to compare.
struct Record {
  uint32_t key;  // folder id (version 4) or folder hash; 0 for the root
  std::string name;
  uint32_t nameHash;
  uint64_t offset = 100;
  uint32_t compSize = 7;
  uint32_t rawSize = 9;
  uint32_t flags = RSC_FLAG_COMP_STORED | RSC_FLAG_NOT_SECABLE;
  char fill = 'c';  // every checksum byte
};

// Shifts instead of copying memory, so the bytes come out little-endian on a host of any byte
// order: 0x01020304 becomes 04 03 02 01.
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
// The low word goes first, which keeps the eight bytes little-endian as a whole.
void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

// The 31-bit form of the hash: bit 31 is cleared. It keys folders in every version and file names
// from version 3.
uint32_t Masked(const std::string& text) {
  return QELSysUCAlgorithm::HashV3FromUTF8(text.data(), text.size(), 0) & 0x7FFFFFFFu;
}
// The same hash with bit 31 kept, which is how file names are keyed in versions 0 to 2. The two
// forms differ just when that bit is set.
uint32_t Unmasked(const std::string& text) { return QELSysUCAlgorithm::HashV3FromUTF8(text.data(), text.size(), 0); }

// skip >= 0 writes the word k of versions 0 and 1 followed by k bytes; by default versions 0 and 1
// get k = 0, the others no word.
constexpr int kUsualSkip = -2;
// Writes the entry count, the folder count, the optional word, then the two lists in the order of
// the version. Nothing is checked against anything else, so duplicates, foreign hashes and
// unexpected words can be produced on purpose.
std::string Serialize(int version, const std::vector<Folder>& folders, const std::vector<Record>& records,
                      int skip = kUsualSkip) {
  // Version 1 by default gets skip 0 and so a word of value 0; version 2 gets -1 and no word. An
  // explicit value is kept for any version, which lets a test put the word where the reader does
  // not expect it.
  if (skip == kUsualSkip) skip = version <= 1 ? 0 : -1;
  std::string out;
  Put32(out, static_cast<uint32_t>(records.size()));
  Put32(out, static_cast<uint32_t>(folders.size()));
  if (skip >= 0) {
    Put32(out, static_cast<uint32_t>(skip));
    out.append(static_cast<size_t>(skip), 'k');
  }
  // Both lambdas append to the same string, so the order in which they are called below is the
  // order of the layout. A folder takes 12 bytes plus its path, or 16 from version 4 with the id.
  auto paths = [&] {
    for (const Folder& f : folders) {
      Put32(out, static_cast<uint32_t>(f.path.size()));
      out += f.path;
      Put32(out, f.hash);
      if (version >= 4) Put32(out, f.id);
    }
  };
  // An entry takes 64 bytes plus its name in each version: three words, the 64-bit offset, two
  // sizes, a 32-byte checksum and the flags.
  auto entries = [&] {
    for (const Record& r : records) {
      Put32(out, r.key);
      Put32(out, r.nameHash);
      Put32(out, static_cast<uint32_t>(r.name.size()));
      out += r.name;
      Put64(out, r.offset);
      Put32(out, r.compSize);
      Put32(out, r.rawSize);
      out.append(RSC_CHECKSUM_SIZE, r.fill);
      Put32(out, r.flags);
    }
  };
  // From version 4 the folders precede the entries that refer to them; before that they follow. A
  // buffer cut short therefore loses entries first in version 4 and folders first in the older
  // ones.
  if (version >= 4) {
    paths();
    entries();
  } else {
    entries();
    paths();
  }
  return out;
}

// Gives back the table even when hr reports a failure, because the tests look at what a failed
// build kept. Many callers pass a temporary string, which is gone when the table is used, so the
// table must not keep pointers into these bytes.
std::unique_ptr<QELSysBundleIndexTable> Read(const std::string& bytes, int version, HRESULT* hr) {
  return std::make_unique<QELSysBundleIndexTable>(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                  static_cast<char>(version), hr);
}

// Asks for the size first, as the buffer must be that large. That call also drops folders without
// entries, so writing a table can change its folder count.
std::string Write(QELSysBundleIndexTable& table, uint32_t* reported = nullptr) {
  uint32_t size = 0;
  EXPECT_EQ(table.GetSerializedBufferSize(size), S_OK);
  // The fill is neither zero nor a likely value, so a byte that the table counts but does not
  // write shows up as 0xAA in comparisons.
  std::string out(size, '\xAA');
  char* buffer = out.data();
  EXPECT_EQ(table.GetSerializedBuffer(buffer), S_OK);
  if (reported) *reported = size;
  return out;
}

// Takes the length from the entry and not from a terminator, so a wrong stored length shows up in
// the comparison.
std::string Name(const QELSysIndexEntry* e) { return std::string(e->GetFileName2(), e->GetFileNameSizeB()); }
// A root entry has no folder object, and the empty string stands for that.
std::string FolderOf(const QELSysIndexEntry* e) {
  const QELSysPathEntry* p = e->GetPathEntry();
  return p ? std::string(p->GetRelativePath(), p->GetRelativePathSizeB()) : std::string();
}

// Declares the bytes to be UTF-8, which the names outside ASCII in these tests need for their
// hashes to match Masked and Unmasked.
VEKUnicodeString Utf8(const std::string& s) {
  VEKUnicodeString text;
  text.BuildFromUTF8(s.data(), s.size());
  return text;
}

// What a reader sees of a table: every entry with its folder, in storage order.
struct Seen {
  std::string folder, name;
  uint32_t nameHash;
  uint64_t offset, compSize, rawSize;
  std::string checksum;
  uint32_t flags;
  // Compares member by member, so whole vectors of Seen can be compared with one expectation.
  bool operator==(const Seen&) const = default;
};

// Walks the indexes from 0 to the count, so two tables are equal here only if their entries also
// stand in the same order. The strings are copies and stay valid after the table is gone.
std::vector<Seen> Contents(const QELSysBundleIndexTable& table) {
  std::vector<Seen> seen;
  uint32_t n = 0;
  table.GetNbFile(n);
  for (uint32_t i = 0; i < n; ++i) {
    QELSysIndexEntry* e = nullptr;
    EXPECT_EQ(table.GetElem(e, i), S_OK);
    seen.push_back({FolderOf(e), Name(e), e->GetFileNameHash(), e->GetOffset(), e->GetCompSize(), e->GetRawSize(),
                    std::string(e->GetChecksum(), RSC_CHECKSUM_SIZE), e->GetFlag()});
  }
  return seen;
}

// The "RSC" channel on standard error, so that the error lines can be read.
class BundleIndex : public testing::Test {
 protected:
  // A manager that exists already is dropped first, so the test gets one built from the channel
  // string given here. A failed assertion in SetUp keeps the test body from running.
  void SetUp() override {
    QELSysTraceDestroyManager();
    int created = 0;
    ASSERT_EQ(QELSysTraceCreateManager("-E RSC", &created), 0);
  }
  // Trace state is shared by the whole process, so it is taken down before another test starts.
  void TearDown() override { QELSysTraceDestroyManager(); }
};

// ---- the serialized layout ----

TEST_F(BundleIndex, WritesTheGoldenVersion4LayoutAndZeroesTheCountedTail) {
  const std::string golden = Serialize(4, {{"abc/def", Masked("abc/def"), 1}},
                                       {{1, "x.txt", Masked("x.txt"), 4096, 10, 20, RSC_FLAG_COMP_LZ4, 's'}});
  // The 96 bytes are 8 for the counts, 12 + 7 for the folder with its id, and 64 + 5 for the
  // entry.
  ASSERT_EQ(golden.size(), 96u);
  QELSysBundleIndexTable table(8, 0);
  const std::string sum(RSC_CHECKSUM_SIZE, 's');
  ASSERT_EQ(table.InsertIndexEntry("x.txt", "abc/def", 4096, 10, 20, sum.data(), RSC_FLAG_COMP_LZ4), S_OK);
  uint32_t reported = 0;
  const std::string written = Write(table, &reported);
  // The reported size counts four bytes more for the folder than the layout uses: 96 + 4 = 100.
  EXPECT_EQ(reported, 100u);
  EXPECT_EQ(written.substr(0, 96), golden);
  // Write filled the buffer with 0xAA, so zeros here show that the table itself cleared the tail.
  EXPECT_EQ(written.substr(96), std::string(4, '\0'));
  // Read back, the entry carries the read flag and nothing else changes.
  HRESULT hr = E_FAIL;
  auto back = Read(golden, 4, &hr);
  ASSERT_EQ(hr, S_OK);
  std::string marked = golden;
  // The entry starts at 8 + 19 = 27 and its flag word at 27 + 65 = 92. Byte 93 is the second of
  // that little-endian word, so 0x10 there is the flag 0x1000 added on reading.
  marked[8 + 19 + 65 + 1] = 0x10;
  EXPECT_EQ(Write(*back).substr(0, 96), marked);
}

// Reads a buffer, writes it, and reads the result again with the same version. The same name in
// two folders and a root entry between them would reveal entries linked to the wrong folder.
TEST_F(BundleIndex, ReadsBackWhatItWritesInEveryVersion) {
  for (int version = 0; version <= 4; ++version) {
    SCOPED_TRACE(version);
    const bool ids = version >= 4;
    auto nameHash = [&](const std::string& s) { return version < 3 ? Unmasked(s) : Masked(s); };
    const std::vector<Folder> folders = {{"a", Masked("a"), ids ? 7u : Masked("a")},
                                         {"b/c", Masked("b/c"), ids ? 3u : Masked("b/c")}};
    // Entries refer to a folder by its id from version 4 and by its hash before. The ids 7 and 3
    // are neither consecutive nor ascending, so a reader that took them for positions would fail.
    const uint32_t keyA = ids ? 7 : Masked("a"), keyBC = ids ? 3 : Masked("b/c");
    const std::vector<Record> records = {{keyA, "one.txt", nameHash("one.txt"), 200, 5, 6, 0x11, '1'},
                                         {0, "root.bin", nameHash("root.bin"), 300, 1, 2, 0x24, '2'},
                                         {keyBC, "one.txt", nameHash("one.txt"), 400, 3, 4, 0x51, '3'}};
    const std::string bytes = Serialize(version, folders, records);
    HRESULT hr = E_FAIL;
    auto first = Read(bytes, version, &hr);
    ASSERT_EQ(hr, S_OK);
    const std::vector<Seen> seen = Contents(*first);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].folder, "a");
    EXPECT_EQ(seen[1].folder, "");
    EXPECT_EQ(seen[2].folder, "b/c");
    const std::string written = Write(*first);
    // The written bytes end with the counted tail of 4 bytes for each folder, so the reader has to
    // accept bytes after the last record.
    auto second = Read(written, version, &hr);
    EXPECT_EQ(hr, S_OK);
    // Both tables were read, so the read flag is set in both and the flags can be compared
    // directly: 0x11 is 0x1011 after the first read and stays so after the second.
    EXPECT_EQ(Contents(*second), seen);
    // The records themselves come back as they were read, apart from the read flag.
    EXPECT_EQ(written.size() - 4 * folders.size(), bytes.size());
  }
}

// ---- refusals of bad buffers ----

TEST_F(BundleIndex, RefusesBuffersWithoutRoomForTheCounts) {
  const std::string counts(8, '\0');
  for (uint32_t size = 0; size < 8; ++size) {
    SCOPED_TRACE(size);
    testing::internal::CaptureStderr();
    HRESULT hr = S_OK;
    // Size 0 goes with a null pointer, so the constructor must look at the size before it reads
    // from the buffer.
    QELSysBundleIndexTable table(size ? counts.data() : nullptr, size, 4, &hr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_NE(err.find("Serialized index table inconsistent"), std::string::npos) << err;
    // A non-null start value that is not dereferenced: the null afterwards must come from the
    // lookup, which clears its result when it finds nothing.
    QELSysIndexEntry* e = reinterpret_cast<QELSysIndexEntry*>(1);
    EXPECT_EQ(table.GetIndexEntryForName(e, "x"), RSC_E_NOT_FOUND);
    EXPECT_EQ(e, nullptr);
  }
  // Eight zero bytes are the smallest valid buffer, an index with no entries and no folders.
  HRESULT hr = E_FAIL;
  QELSysBundleIndexTable table(counts.data(), 8, 4, &hr);
  EXPECT_EQ(hr, S_OK);
}

// The buffer is 24 bytes long. A count of 24 or more is refused at once; 23 passes that test and
// fails later, when the records run out. The result is E_FAIL either way, so the error line tells
// which check stopped the build.
TEST_F(BundleIndex, RefusesCountsThatTheBufferCannotHold) {
  struct Case {
    uint32_t n, p;
    bool refused;
  } cases[] = {{24, 0, true}, {0, 24, true}, {25, 0, true}, {23, 0, false}, {0, 23, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.p);
    std::string bytes;
    Put32(bytes, c.n);
    Put32(bytes, c.p);
    bytes.resize(24, '\0');
    testing::internal::CaptureStderr();
    HRESULT hr = S_OK;
    auto table = Read(bytes, 4, &hr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hr, E_FAIL);
    const bool saidTooMany =
        err.find("IndexTable serialized buffer indicate more files than buffer size, problem !") != std::string::npos;
    EXPECT_EQ(saidTooMany, c.refused) << err;
    // The other message is expected exactly when the count was let through, so the two checks
    // exclude each other.
    EXPECT_EQ(err.find("Serialized indextable too small compared to supposed number of file") != std::string::npos,
              !c.refused)
        << err;
  }
}

// Cuts a valid buffer at each byte after the counts, so the end falls inside every field in turn.
// The build must report failure and still leave a table that can be counted, extended, searched
// and measured.
TEST_F(BundleIndex, KeepsWhatItReadBeforeACutAtAnyByte) {
  for (int version : {0, 2, 3, 4}) {
    const bool ids = version >= 4;
    auto nameHash = [&](const std::string& s) { return version < 3 ? Unmasked(s) : Masked(s); };
    const uint32_t key = ids ? 1 : Masked("dir");
    const std::string full = Serialize(version, {{"dir", Masked("dir"), ids ? 1u : Masked("dir")}},
                                       {{key, "a.txt", nameHash("a.txt")}, {0, "bb.txt", nameHash("bb.txt")}});
    // Shorter buffers lack the counts themselves and produce a different message, so the cuts
    // begin at 8. The full length is left out because it is valid.
    for (size_t cut = 8; cut < full.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "version " << version << " cut " << cut);
      testing::internal::CaptureStderr();
      HRESULT hr = S_OK;
      auto table = Read(full.substr(0, cut), version, &hr);
      const std::string err = testing::internal::GetCapturedStderr();
      ASSERT_EQ(hr, E_FAIL);
      EXPECT_NE(err.find("Serialized indextable too small compared to supposed number of file"), std::string::npos);
      EXPECT_NE(err.find("Fail at IndexTable creation from serialized buffer"), std::string::npos);
      // Usable: what was read is there, and the table takes more.
      uint32_t n = 99;
      EXPECT_EQ(table->GetNbFile(n), S_OK);
      // Both entries can be present: below version 4 the folders come last, so a cut among them
      // comes after the entries.
      EXPECT_LE(n, 2u);
      EXPECT_EQ(table->InsertIndexEntry("late.txt", "", 50, 1, 1, nullptr, 0x24), S_OK);
      QELSysIndexEntry* e = nullptr;
      EXPECT_EQ(table->GetIndexEntryForName(e, "late.txt"), S_OK);
      // Measuring walks what was kept, so it also has to work when the cut took away the folder
      // list.
      uint32_t size = 0;
      EXPECT_EQ(table->GetSerializedBufferSize(size), S_OK);
    }
    // The uncut buffer is the control: it shows that the failures above come from the cut and not
    // from the data.
    HRESULT hr = E_FAIL;
    Read(full, version, &hr);
    EXPECT_EQ(hr, S_OK);
  }
}

// Two root records with the same name and hash. The second is refused and fails the build, while
// the first stays in the table.
TEST_F(BundleIndex, FailsTheBuildOnADuplicateEntry) {
  const Record twice{0, "same.txt", Masked("same.txt")};
  testing::internal::CaptureStderr();
  HRESULT hr = S_OK;
  auto table = Read(Serialize(4, {}, {twice, twice}), 4, &hr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_NE(err.find("Fail at IndexTable creation from serialized buffer"), std::string::npos);
  uint32_t n = 0;
  table->GetNbFile(n);
  EXPECT_EQ(n, 1u);
}

TEST_F(BundleIndex, SkipsTheWordOfVersions0And1) {
  // The name hash has to be the unmasked one, since versions 0 and 1 look names up by it.
  const Record r{0, "f.txt", Unmasked("f.txt")};
  for (int version : {0, 1}) {
    HRESULT hr = E_FAIL;
    auto table = Read(Serialize(version, {}, {r}, 5), version, &hr);  // records from 12 + 5 = 17
    ASSERT_EQ(hr, S_OK);
    QELSysIndexEntry* e = nullptr;
    EXPECT_EQ(table->GetIndexEntryForName(e, "f.txt"), S_OK);
  }
  // Version 2 has no such word: the same bytes misread.
  HRESULT hr = S_OK;
  // Without the skip the record is read from byte 8: the word 5 becomes the key, four filler bytes
  // become the hash, and the fifth with three zero bytes gives a name length of 0x6B = 107. Just
  // 66 of the 86 bytes are left, so the build fails.
  Read(Serialize(2, {}, {r}, 5), 2, &hr);
  EXPECT_EQ(hr, E_FAIL);
}

// ---- content offsets and lookups ----

TEST_F(BundleIndex, ReadsSizesOnlyForContentsBehindTheHeader) {
  // The stored sizes are 7 in each case, and sizes is what the entry reports: 0 for an offset up
  // to 27, the stored value from 28. Offset 0 also turns the lookup into RSC_E_NO_CONTENT, while
  // 10 and 27 are still found.
  struct Case {
    uint64_t offset;
    uint64_t sizes;
    HRESULT lookup;
  } cases[] = {{0, 0, RSC_E_NO_CONTENT}, {10, 0, S_OK}, {27, 0, S_OK}, {28, 7, S_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Record r{0, "f.txt", Masked("f.txt")};
    r.offset = c.offset;
    r.compSize = r.rawSize = 7;
    HRESULT hr = E_FAIL;
    auto table = Read(Serialize(4, {}, {r}), 4, &hr);
    ASSERT_EQ(hr, S_OK);
    QELSysIndexEntry* e = nullptr;
    EXPECT_EQ(table->GetIndexEntryForName(e, "f.txt"), c.lookup);
    // RSC_E_NO_CONTENT comes with the entry, unlike RSC_E_NOT_FOUND, so a caller can still inspect
    // or fill it.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetCompSize(), c.sizes);
    EXPECT_EQ(e->GetRawSize(), c.sizes);
  }
}

TEST_F(BundleIndex, FindsANameInTheFolderAsked) {
  QELSysBundleIndexTable table(16, 0);
  ASSERT_EQ(table.InsertIndexEntry("n.txt", "a", 100, 1, 1, nullptr, 0x24), S_OK);
  ASSERT_EQ(table.InsertIndexEntry("n.txt", "b/c", 200, 1, 1, nullptr, 0x24), S_OK);
  // A null or empty folder does not restrict the search and here gives the entry in "a", even
  // though the same name exists in "b/c". A given folder must match in full: "b" does not match
  // "b/c", and the trailing slash of "a/" is not trimmed.
  struct Case {
    const char16_t* folder;  // null: none given
    uint64_t offset;         // 0: not found
  } cases[] = {{nullptr, 100}, {u"", 100}, {u"b\\c", 200}, {u"b/c", 200}, {u"a", 100}, {u"b", 0}, {u"a/", 0}};
  const auto wide = [](const char16_t* text) {
    VEKUnicodeString s;
    s.BuildFromWChar(text);
    return s;
  };
  for (const Case& c : cases) {
    // The folder and name as UTF-16 text and as narrow text, whose bytes the lookup reads in place.
    for (const bool narrow : {false, true}) {
      SCOPED_TRACE((c.folder ? std::to_string(c.offset) : "none") + (narrow ? " narrow" : " wide"));
      VEKUnicodeString folder;
      if (c.folder) folder.BuildFromWChar(c.folder);
      // Rebuilds the folder from its narrow text, through a string of its own, so that the object
      // being assigned is not also the source of the characters.
      if (narrow) folder = VEKUnicodeString(std::string(folder.ConvertToChar()).c_str());
      const VEKUnicodeString name = narrow ? VEKUnicodeString("n.txt") : wide(u"n.txt");
      // Makes sure that the two passes really use different representations; otherwise one of the
      // lookup's two ways of reading text would go untested.
      ASSERT_EQ(QEL::GetMainRepEncoding(name), narrow ? QELStringMainRepNarrow : QELStringMainRepUTF16);
      QELSysIndexEntry* e = nullptr;
      // Without a folder the pointer is null, while the u"" case passes a pointer to an empty
      // string. Both have to be accepted.
      const HRESULT hr = table.GetIndexEntryForName(e, name, c.folder ? &folder : nullptr);
      if (c.offset == 0) {
        EXPECT_EQ(hr, RSC_E_NOT_FOUND);
        EXPECT_EQ(e, nullptr);
      } else {
        EXPECT_EQ(hr, S_OK);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetOffset(), c.offset);
      }
    }
  }
  // The lookup reads "\\" as "/", so a folder stored with a backslash is not found by it in either form,
  // and the caller's narrow text keeps its backslash.
  ASSERT_EQ(table.InsertIndexEntry("s.txt", "d\\e", 400, 1, 1, nullptr, 0x24), S_OK);
  // Insertion keeps the backslash while the lookup searches for "d/e", so the two texts differ.
  for (const VEKUnicodeString& folder : {VEKUnicodeString("d\\e"), wide(u"d\\e")}) {
    QELSysIndexEntry* e = nullptr;
    EXPECT_EQ(table.GetIndexEntryForName(e, "s.txt", &folder), RSC_E_NOT_FOUND);
    EXPECT_STREQ(folder.ConvertToChar(), "d\\e");
  }
  // A root entry is never in a folder.
  ASSERT_EQ(table.InsertIndexEntry("r.txt", "", 300, 1, 1, nullptr, 0x24), S_OK);
  QELSysIndexEntry* e = nullptr;
  const VEKUnicodeString a("a");
  EXPECT_EQ(table.GetIndexEntryForName(e, "r.txt", &a), RSC_E_NOT_FOUND);
  EXPECT_EQ(table.GetIndexEntryForName(e, "r.txt"), S_OK);
}

// Both names hash to 2475, but one has three UTF-8 bytes and the other two. The lookup must
// compare more than the hash, before and after both names are in the table.
TEST_F(BundleIndex, NeverGivesANameOfAnotherLengthWithTheSameHash) {
  // U+09AB is 2475, as "AF" is 65 x 37 + 70.
  const std::string bengali = "\xE0\xA6\xAB";
  // The test depends on this collision, so it stops here if the hash no longer produces it.
  ASSERT_EQ(Masked(bengali), Masked("AF"));
  QELSysBundleIndexTable table(16, 0);
  ASSERT_EQ(table.InsertIndexEntry("AF", "", 100, 1, 1, nullptr, 0x24), S_OK);
  QELSysIndexEntry* e = nullptr;
  // At this point the table holds just "AF", so a lookup that trusted the hash alone would return
  // it.
  EXPECT_EQ(table.GetIndexEntryForName(e, Utf8(bengali)), RSC_E_NOT_FOUND);
  ASSERT_EQ(table.InsertIndexEntry(Utf8(bengali), "", 200, 1, 1, nullptr, 0x24), S_OK);
  EXPECT_EQ(table.GetIndexEntryForName(e, Utf8(bengali)), S_OK);
  EXPECT_EQ(e->GetOffset(), 200u);
  EXPECT_EQ(table.GetIndexEntryForName(e, "AF"), S_OK);
  EXPECT_EQ(e->GetOffset(), 100u);
}

// 65 x 37 + 70 and 66 x 37 + 33 are both 2475, and both texts are two bytes long. Neither hash nor
// length tells these folders apart, so the text has to be compared.
TEST_F(BundleIndex, KeepsFoldersApartThatShareAHash) {
  ASSERT_EQ(Masked("AF"), 2475u);
  ASSERT_EQ(Masked("B!"), 2475u);
  QELSysBundleIndexTable table(16, 0);
  ASSERT_EQ(table.InsertIndexEntry("x", "AF", 100, 1, 1, nullptr, 0x24), S_OK);
  ASSERT_EQ(table.InsertIndexEntry("x", "B!", 200, 1, 1, nullptr, 0x24), S_OK);
  uint32_t folders = 0;
  table.GetPathTable()->GetNbPath(folders);
  EXPECT_EQ(folders, 2u);
  HRESULT hr = E_FAIL;
  // Version 4 links entries by folder id, so the two folders stay distinct on the way through the
  // buffer. The shared hash could not serve as such a key.
  auto back = Read(Write(table), 4, &hr);
  ASSERT_EQ(hr, S_OK);
  for (auto [folder, offset] : {std::pair{"AF", 100u}, std::pair{"B!", 200u}}) {
    const VEKUnicodeString f(folder);
    QELSysIndexEntry* e = nullptr;
    EXPECT_EQ(back->GetIndexEntryForName(e, "x", &f), S_OK);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetOffset(), offset);
    EXPECT_EQ(FolderOf(e), folder);
  }
  // Raw folders too: the second of the same hash is a folder of its own.
  QELSysBundlePathTable paths(4, 4);
  QELSysPathEntry *af = nullptr, *bang = nullptr, *again = nullptr;
  EXPECT_EQ(paths.InsertPathEntry("AF", 2, 2475, 0, af), S_OK);
  EXPECT_EQ(paths.InsertPathEntry("B!", 2, 2475, 9, bang), S_OK);
  // The same text and hash give back the folder already there, although "B!" was inserted under
  // that hash in between.
  EXPECT_EQ(paths.InsertPathEntry("AF", 2, 2475, 0, again), S_OK);
  EXPECT_NE(af, bang);
  EXPECT_EQ(af, again);
}

TEST_F(BundleIndex, KeysNamesBelowVersion3ByTheUnmaskedHash) {
  // A non-ASCII name, a surrogate pair and an ill-formed byte (one U+FFFD), each with bit 31 set
  // in its unmasked hash, so that the masked one would miss.
  const std::string names[] = {"r\xC3\xA9sum\xC3\xA9-de-l-annee.txt", "clef-\xF0\x9D\x84\x9E-sol-2.txt",
                               "bad-\xFF-x.txt"};
  // The masked and unmasked hashes must differ for these names, or the test could not tell which
  // one the table uses.
  for (const std::string& name : names) ASSERT_NE(Unmasked(name) & 0x80000000u, 0u) << name;
  std::vector<Record> records;
  for (const std::string& name : names) records.push_back({0, name, Unmasked(name)});
  for (int version = 0; version <= 2; ++version) {
    SCOPED_TRACE(version);
    HRESULT hr = E_FAIL;
    auto table = Read(Serialize(version, {}, records), version, &hr);
    ASSERT_EQ(hr, S_OK);
    for (const std::string& name : names) {
      QELSysIndexEntry* e = nullptr;
      EXPECT_EQ(table->GetIndexEntryForName(e, Utf8(name)), S_OK) << name;
    }
    // Entries added by name get the same key: found again, and written as such bundles key them.
    const std::string added = "added-\xC3\xA9-" + std::to_string(version) + ".txt";
    // The added name needs bit 31 set as well, for the same reason as the names above.
    ASSERT_NE(Unmasked(added) & 0x80000000u, 0u);
    EXPECT_EQ(table->InsertIndexEntry(Utf8(added), "", 500, 1, 1, nullptr, 0x24), S_OK);
    QELSysIndexEntry* e = nullptr;
    ASSERT_EQ(table->GetIndexEntryForName(e, Utf8(added)), S_OK);
    // The key of an added entry follows the version the table was read with, not the newest rule.
    EXPECT_EQ(e->GetFileNameHash(), Unmasked(added));
  }
  // From version 3 the masked hash keys them.
  HRESULT hr = E_FAIL;
  // The same records still carry unmasked hashes. The reader takes a stored hash as it is and does
  // not recompute it, so the masked hash of the lookup finds nothing.
  auto table = Read(Serialize(3, {}, records), 3, &hr);
  QELSysIndexEntry* e = nullptr;
  EXPECT_EQ(table->GetIndexEntryForName(e, Utf8(names[0])), RSC_E_NOT_FOUND);
}

// The cases cover ASCII, an accented letter, a surrogate pair and both separators. Names hashed
// through either class must give the same key, or an entry stored through one could not be found
// through the other.
TEST_F(BundleIndex, HashesNamesAsTheStringClassDoes) {
  for (const char16_t* text : {u"plain.txt", u"caf\u00E9", u"\U0001D11E", u"a/b\\c"}) {
    const VEKSysTSUnicodeString ts(text);
    VEKUnicodeString name;
    name.BuildFromWChar(text);
    QELSysIndexEntry entry(name, nullptr);
    EXPECT_EQ(entry.GetFileNameHash(), ts.HashFunc());
  }
}

// ---- changes ----

TEST_F(BundleIndex, UpdatesTheFlagWordFromTypeSecableAndLibrary) {
  // The word is the sum of three choices: 1 for type 1, 2 for type 2 and 4 for other types,
  // including 7 and -1; 0x10 if secable, otherwise 0x20; and 0x40 for a library. Type 2, secable,
  // library gives 0x02 + 0x10 + 0x40 = 0x52.
  struct Case {
    char type, secable, library;
    uint32_t flags;
  } cases[] = {{1, 1, 0, 0x11}, {0, 0, 0, 0x24}, {2, 1, 1, 0x52}, {1, 0, 1, 0x61}, {7, 0, 0, 0x24}, {-1, 1, 0, 0x14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Record r{0, "f.txt", Masked("f.txt")};
    r.flags = 0x10;  // read as 0x1010
    HRESULT hr = E_FAIL;
    auto table = Read(Serialize(4, {}, {r}), 4, &hr);
    const std::string sum(RSC_CHECKSUM_SIZE, 'z');
    // The update builds the word anew, so the 0x1000 from reading disappears with the old flags.
    // The offset 555 is above 27, so the new sizes are visible below.
    EXPECT_EQ(table->UpdateIndexEntry("f.txt", nullptr, 555, c.type, 11, 22, sum.data(), c.secable, c.library), S_OK);
    QELSysIndexEntry* e = nullptr;
    ASSERT_EQ(table->GetIndexEntryForName(e, "f.txt"), S_OK);
    EXPECT_EQ(e->GetFlag(), c.flags);
    EXPECT_EQ(e->GetOffset(), 555u);
    EXPECT_EQ(e->GetCompSize(), 11u);
    EXPECT_EQ(e->GetRawSize(), 22u);
    EXPECT_EQ(std::string(e->GetChecksum(), RSC_CHECKSUM_SIZE), sum);
  }
}

// An update by name inserts an entry that is missing but refuses one that exists without content.
// An update through the entry pointer has no such refusal and is the way to give an empty entry
// its content.
TEST_F(BundleIndex, UpdateInsertsAMissingEntryAndLeavesOneWithoutContent) {
  QELSysBundleIndexTable table(8, 0);
  const VEKUnicodeString folder("d");
  EXPECT_EQ(table.UpdateIndexEntry("new.txt", &folder, 64, 1, 3, 4, nullptr, 1, 0), S_OK);
  QELSysIndexEntry* e = nullptr;
  ASSERT_EQ(table.GetIndexEntryForName(e, "new.txt", &folder), S_OK);
  EXPECT_EQ(e->GetFlag(), 0x11u);
  HRESULT hr = E_FAIL;
  // This overload takes no offset, which leaves the entry at offset 0 and therefore without
  // content.
  QELSysIndexEntry* empty = table.InsertIndexEntry("empty.txt", "", &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(table.UpdateIndexEntry("empty.txt", nullptr, 64, 1, 3, 4, nullptr, 1, 0), RSC_E_NO_CONTENT);
  EXPECT_EQ(empty->GetOffset(), 0u);
  EXPECT_EQ(table.UpdateIndexEntry(empty, 64, 0, 3, 4, nullptr, 0, 1), S_OK);
  // Type 0, not secable, library: 0x04 + 0x20 + 0x40 = 0x64.
  EXPECT_EQ(empty->GetFlag(), 0x64u);
  EXPECT_EQ(table.UpdateIndexEntry(nullptr, 64, 0, 3, 4, nullptr, 0, 1), E_FAIL);
}

// An entry moves if it carries both the read mark 0x1000 and the secable flag 0x10. The move
// clears the mark, so a repeated call does not shift it again.
TEST_F(BundleIndex, ShiftsOnlyMarkedSecableEntriesOnce) {
  Record secable{0, "s", Masked("s")}, other{0, "o", Masked("o")};
  secable.flags = 0x10;
  other.flags = 0x20;
  HRESULT hr = E_FAIL;
  auto table = Read(Serialize(4, {}, {secable, other}), 4, &hr);
  // Inserted directly, this entry is secable but lacks the read mark, so it stays at 100.
  ASSERT_EQ(table->InsertIndexEntry("added", "", 100, 1, 1, nullptr, 0x10), S_OK);
  EXPECT_EQ(table->ShiftMarkedSecableOffset(100), S_OK);
  EXPECT_EQ(table->ShiftMarkedSecableOffset(100), S_OK);
  QELSysIndexEntry* e = nullptr;
  // Only "s" goes from 100 to 200 and loses its mark. "o" was read too, but is not secable, and so
  // keeps both its offset and its mark, 0x1020.
  for (auto [name, offset, flags] : {std::tuple{"s", 200u, 0x10u}, {"o", 100u, 0x1020u}, {"added", 100u, 0x10u}}) {
    ASSERT_EQ(table->GetIndexEntryForName(e, name), S_OK);
    EXPECT_EQ(e->GetOffset(), offset) << name;
    EXPECT_EQ(e->GetFlag(), flags) << name;
  }
}

// Folders inserted by text get counted ids starting at 1. Folders inserted with raw values keep
// the id given, and an id of 0 is replaced by the hash, here 4242.
TEST_F(BundleIndex, NumbersNewFoldersAndTakesTheHashOfRawOnesWithoutId) {
  QELSysBundlePathTable paths(4, 4);
  QELSysPathEntry *first = nullptr, *second = nullptr, *again = nullptr, *raw = nullptr, *root = nullptr;
  EXPECT_EQ(paths.InsertPathEntry(VEKUnicodeString("one"), first), S_OK);
  EXPECT_EQ(paths.InsertPathEntry(VEKUnicodeString("two/three"), second), S_OK);
  EXPECT_EQ(paths.InsertPathEntry(VEKUnicodeString("one"), again), S_OK);
  EXPECT_EQ(paths.InsertPathEntry("raw", 3, 4242, 0, raw), S_OK);
  // The root is not a folder of its own: the call succeeds and yields a null entry, which callers
  // have to expect.
  EXPECT_EQ(paths.InsertPathEntry(VEKUnicodeString(""), root), S_OK);
  ASSERT_TRUE(first && second && raw);
  EXPECT_EQ(first->GetPathId(), 1u);
  EXPECT_EQ(second->GetPathId(), 2u);
  EXPECT_EQ(again, first);
  EXPECT_EQ(raw->GetPathId(), 4242u);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(first->GetPathHash(), Masked("one"));
  QELSysPathEntry* found = nullptr;
  EXPECT_EQ(paths.GetPathEntryForPathId(found, 2), S_OK);
  EXPECT_EQ(found, second);
  EXPECT_EQ(paths.GetPathEntryForPathHash(found, 4242), S_OK);
  EXPECT_EQ(found, raw);
  EXPECT_EQ(paths.GetPathEntryForRelativePath(found, "two/three"), S_OK);
  EXPECT_EQ(found, second);
  // The whole path has to match; "two" is only the beginning of "two/three".
  EXPECT_EQ(paths.GetPathEntryForRelativePath(found, "two"), E_FAIL);
  EXPECT_EQ(paths.GetPathEntryForPathId(found, 77), E_FAIL);
  // A failed search clears the result, which still pointed to a folder from an earlier call.
  EXPECT_EQ(found, nullptr);
}

// Name and folder together identify an entry; offset and sizes play no part. Both insertion
// overloads refuse a repeat, and the same name in another folder is a separate entry.
TEST_F(BundleIndex, RefusesAnEqualEntryTwice) {
  QELSysBundleIndexTable table(8, 0);
  EXPECT_EQ(table.InsertIndexEntry("f", "d", 100, 1, 1, nullptr, 0x24), S_OK);
  EXPECT_EQ(table.InsertIndexEntry("f", "d", 200, 1, 1, nullptr, 0x24), RSC_E_ENTRY_EXISTS);
  HRESULT hr = S_OK;
  EXPECT_EQ(table.InsertIndexEntry("f", "d", &hr), nullptr);
  EXPECT_EQ(hr, RSC_E_ENTRY_EXISTS);
  EXPECT_EQ(table.InsertIndexEntry("f", "other", 200, 1, 1, nullptr, 0x24), S_OK);
  uint32_t n = 0;
  table.GetNbFile(n);
  EXPECT_EQ(n, 2u);
  QELSysPathEntry* d = nullptr;
  table.GetPathTable()->GetPathEntryForRelativePath(d, "d");
  ASSERT_NE(d, nullptr);
  // The two refused insertions must leave no reference behind, or the folder would count as used
  // after its last entry is gone.
  EXPECT_EQ(d->GetRefCount(), 1u);
}

// Removing an entry leaves its folder in the table, even with no references. The folder disappears
// when the serialized size is computed.
TEST_F(BundleIndex, RemovesEntriesAndTheFoldersNoEntryUses) {
  QELSysBundleIndexTable table(8, 0);
  ASSERT_EQ(table.InsertIndexEntry("a", "d1", 100, 1, 1, nullptr, 0x24), S_OK);
  ASSERT_EQ(table.InsertIndexEntry("b", "d2", 100, 1, 1, nullptr, 0x24), S_OK);
  ASSERT_EQ(table.InsertIndexEntry("c", "d2", 0, 0, 0, nullptr, 0), S_OK);
  const VEKUnicodeString d1("d1"), d2("d2");
  QELSysIndexEntry* a = nullptr;
  ASSERT_EQ(table.GetIndexEntryForName(a, "a", &d1), S_OK);
  QELSysPathEntry* folder1 = a->GetPathEntry();
  EXPECT_EQ(table.GetPathTable()->CheckAndRemovePath(folder1), S_OK);  // still used: kept
  // The pointer is passed so that the call can clear it; since it is still set, the folder was
  // kept for entry "a".
  EXPECT_NE(folder1, nullptr);
  EXPECT_EQ(table.RemoveEntry(&a), S_OK);
  EXPECT_EQ(table.RemoveEntryForName("c", &d2), S_OK);  // no content: removed all the same
  EXPECT_EQ(table.RemoveEntryForName("c", &d2), RSC_E_NOT_FOUND);
  QELSysIndexEntry* none = nullptr;
  EXPECT_EQ(table.RemoveEntry(&none), E_FAIL);
  EXPECT_EQ(table.RemoveEntry(nullptr), E_FAIL);
  uint32_t folders = 0, size = 0;
  table.GetPathTable()->GetNbPath(folders);
  // "d1" has no entries left but is still counted, because nothing has measured the table yet.
  EXPECT_EQ(folders, 2u);
  EXPECT_EQ(table.GetSerializedBufferSize(size), S_OK);
  table.GetPathTable()->GetNbPath(folders);
  EXPECT_EQ(folders, 1u);
  // What remains is "d2" and "b": 8 for the counts, 2 + 12 + 4 for the folder with its counted
  // tail, and 1 + 64 for the entry, 91 in all.
  EXPECT_EQ(size, 8u + (2 + 16) + (1 + 64));
}

// ---- copies, texts and the checksum ----

TEST_F(BundleIndex, CopiesEveryEntryIntoItsOwnFolder) {
  // Folder ids out of order (version 4) or hashes (version 2): the target numbers its own folders.
  for (int version : {2, 4}) {
    SCOPED_TRACE(version);
    const bool ids = version >= 4;
    auto nameHash = [&](const std::string& s) { return version < 3 ? Unmasked(s) : Masked(s); };
    const std::vector<Folder> folders = {{"x/y", Masked("x/y"), ids ? 9u : Masked("x/y")},
                                         {"z", Masked("z"), ids ? 1u : Masked("z")}};
    const uint32_t keyXY = ids ? 9 : Masked("x/y"), keyZ = ids ? 1 : Masked("z");
    HRESULT hr = E_FAIL;
    // The entries name the folders in the opposite order of the folder list, so a copy that paired
    // them by position would put them in the wrong folders.
    auto source = Read(Serialize(version, folders,
                                 {{keyZ, "in-z", nameHash("in-z")},
                                  {keyXY, "in-xy", nameHash("in-xy")},
                                  {0, "at-root", nameHash("at-root")}}),
                       version, &hr);
    ASSERT_EQ(hr, S_OK);
    auto target = std::make_unique<QELSysBundleIndexTable>(8, 0);
    // The call takes a raw pointer to a table that must exist already; the unique_ptr goes on
    // owning it.
    QELSysBundleIndexTable* raw = target.get();
    EXPECT_EQ(source->GetCopyOfIndexTable(raw), S_OK);
    std::vector<Seen> expected = Contents(*source);
    std::vector<Seen> copied = Contents(*target);
    ASSERT_EQ(copied.size(), 3u);
    // Folders are compared by text and not by id, because the target gives its own ids. The flags
    // include the read mark of the source, so the copy must carry it over.
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(copied[i].folder, expected[i].folder);
      EXPECT_EQ(copied[i].name, expected[i].name);
      EXPECT_EQ(copied[i].flags, expected[i].flags);
    }
  }
  QELSysBundleIndexTable empty(8, 0);
  // A null target is refused even though the source has nothing to copy.
  QELSysBundleIndexTable* none = nullptr;
  EXPECT_EQ(empty.GetCopyOfIndexTable(none), E_FAIL);
}

// In version 3 an entry finds its folder by hash. If a counted id such as 1 were written as the
// key, the reader would find no folder for it and the last lookup would fail.
TEST_F(BundleIndex, WritesTheFolderHashAsKeyBelowVersion4) {
  HRESULT hr = E_FAIL;
  // Reading an empty version 3 buffer is how the test gets a table that goes on writing version 3.
  auto table = Read(Serialize(3, {}, {}), 3, &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(table->InsertIndexEntry("n.txt", "new/dir", 100, 1, 1, nullptr, 0x24), S_OK);
  auto back = Read(Write(*table), 3, &hr);
  ASSERT_EQ(hr, S_OK);
  const VEKUnicodeString folder("new/dir");
  QELSysIndexEntry* e = nullptr;
  EXPECT_EQ(back->GetIndexEntryForName(e, "n.txt", &folder), S_OK);
}

TEST_F(BundleIndex, GivesTheRelativePathsOfAnEntry) {
  QELSysBundleIndexTable table(8, 0);
  ASSERT_EQ(table.InsertIndexEntry("f.txt", "a/b", 100, 1, 1, nullptr, 0x24), S_OK);
  ASSERT_EQ(table.InsertIndexEntry("r.txt", "", 100, 1, 1, nullptr, 0x24), S_OK);
  QELSysIndexEntry *f = nullptr, *r = nullptr;
  const VEKUnicodeString ab("a/b");
  ASSERT_EQ(table.GetIndexEntryForName(f, "f.txt", &ab), S_OK);
  ASSERT_EQ(table.GetIndexEntryForName(r, "r.txt"), S_OK);
  // Starts with text in it, so the comparison below shows that the result replaces the content and
  // is not appended.
  VEKUnicodeString text("x");
  EXPECT_EQ(table.GetRelativePathForEntry(text, f), S_OK);
  EXPECT_TRUE(text == "a/b");
  EXPECT_EQ(table.GetRelativePathForEntry(text, r), S_OK);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(table.GetRelativePathForEntry(text, nullptr), E_FAIL);
  QELSysPath full, expected;
  EXPECT_EQ(table.GetFullRelativePath(f, full), S_OK);
  // Built with the path class itself, so the expectation uses the same separator as the result
  // whatever the platform.
  expected.Set("a/b");
  expected.Append("f.txt");
  EXPECT_TRUE(full == expected);
  EXPECT_EQ(table.GetFullRelativePath(r, full), S_OK);
  // The root adds no separator in front of the name, and the earlier path in full is replaced.
  EXPECT_TRUE(full == "r.txt");
  EXPECT_EQ(table.GetFullRelativePath(nullptr, full), E_FAIL);
}

TEST_F(BundleIndex, ReportsCompressionTypeAndFlags) {
  // The type bits are tested in the order 1, 4, 2: 0x5 gives type 1 and 0x6 gives type 0. With
  // none of them set the type is -1.
  struct Case {
    uint32_t flags;
    char type;
  } cases[] = {{0x1, 1}, {0x5, 1}, {0x4, 0}, {0x6, 0}, {0x2, 2}, {0x10, -1}, {0x0, -1}};
  for (const Case& c : cases) {
    // The added 0x1050 is the read mark 0x1000, library 0x40 and secable 0x10, which must not
    // disturb the type.
    const QELSysIndexEntry e("n", 1, nullptr, 0, 0, 0, nullptr, c.flags | 0x1050, 0);
    EXPECT_EQ(e.GetCompType(), c.type) << c.flags;
    EXPECT_NE(e.GetIsSecable(), 0u);
    EXPECT_NE(e.GetIsLib(), 0u);
    EXPECT_NE(e.GetWasFromEditedBundleFlag(), 0u);
  }
  QELSysIndexEntry e("name", 4, nullptr, 0, 0, 0, nullptr, 0, 0);
  e.SetWasFromEditedBundleFlag(true);
  EXPECT_EQ(e.GetFlag(), 0x1000u);
  e.SetWasFromEditedBundleFlag(false);
  EXPECT_EQ(e.GetFlag(), 0u);
  // The array holds the four name bytes and no terminator, so GetFileName may write no more than
  // the name, and the string below is built with an explicit length.
  char name[4];
  EXPECT_EQ(e.GetFileName(name), S_OK);
  EXPECT_EQ(std::string(name, 4), "name");
}

// An entry holds one reference on its folder from construction to destruction, and a copy takes
// its own. The folder is declared outside the block because it has to outlive the entries.
TEST_F(BundleIndex, CountsFolderReferencesOfEntriesAndTheirCopies) {
  QELSysPathEntry folder("dir", 3, 1, 5);
  {
    QELSysIndexEntry a(VEKUnicodeString("a"), &folder);
    EXPECT_EQ(a.GetFilePathId(), 5u);
    const QELSysIndexEntry copy(a);
    EXPECT_EQ(folder.GetRefCount(), 2u);
    EXPECT_EQ(Name(&copy), "a");
    // The copy has its own name storage, so either entry can be destroyed first.
    EXPECT_NE(copy.GetFileName2(), a.GetFileName2());
    // Copies everything but the folder, so this entry takes no reference and reports folder id 0.
    const QELSysIndexEntry moved(a, nullptr);
    EXPECT_EQ(moved.GetPathEntry(), nullptr);
    EXPECT_EQ(moved.GetFilePathId(), 0u);
  }
  EXPECT_EQ(folder.GetRefCount(), 0u);
}

// Lengths on both sides of 24 and one far above it go through insertion, a write, a read and a
// copy. The letter depends on the length, 'b' for 1 and 'o' for 300, and the offset is 100 + n, so
// mixed-up entries are noticed.
TEST_F(BundleIndex, KeepsNamesOfEveryLength) {
  QELSysBundleIndexTable table(8, 0);
  const size_t lengths[] = {1, 22, 23, 24, 25, 300};
  for (size_t n : lengths) {
    const std::string name(n, static_cast<char>('a' + n % 26));
    ASSERT_EQ(table.InsertIndexEntry(name.c_str(), "d", 100 + n, 1, 1, nullptr, 0x24), S_OK) << n;
  }
  HRESULT hr = E_FAIL;
  auto back = Read(Write(table), 4, &hr);
  ASSERT_EQ(hr, S_OK);
  const VEKUnicodeString d("d");
  for (size_t n : lengths) {
    const std::string name(n, static_cast<char>('a' + n % 26));
    QELSysIndexEntry* e = nullptr;
    ASSERT_EQ(back->GetIndexEntryForName(e, name.c_str(), &d), S_OK) << n;
    EXPECT_EQ(Name(e), name);
    EXPECT_EQ(e->GetOffset(), 100 + n);
    const QELSysIndexEntry copy(*e);
    EXPECT_EQ(Name(&copy), name);
    // The stored name is followed by a zero byte that its length does not count, and a copy must
    // keep it.
    EXPECT_EQ(copy.GetFileName2()[n], '\0');
  }
}

TEST_F(BundleIndex, ChecksumIsOpenSSLsSha256) {
  // An empty input, one that fits a single 64-byte SHA-256 block, and one that spans many blocks.
  for (const std::string& data : {std::string(), std::string("abc"), std::string(100000, 'q')}) {
    unsigned char expected[32];
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), expected, &n, EVP_sha256(), nullptr), 1);
    char out[32] = {};
    char* outPtr = out;
    const char* in = data.data();
    EXPECT_EQ(QELSysComputeCrc(in, static_cast<uint32_t>(data.size()), outPtr), S_OK);
    EXPECT_EQ(std::memcmp(out, expected, 32), 0);
  }
  // Without an output buffer the call must fail before it writes a digest.
  char* none = nullptr;
  const char* in = "x";
  EXPECT_EQ(QELSysComputeCrc(in, 1, none), E_FAIL);
}

}  // namespace
