// Custom pack records, path lists, the packed file's bytes, and the unpacker's refusals.
#include <veksys/archivepack.h>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs/fs_seam.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Shifting puts the lowest byte first whatever the byte order of the machine, so the expected
// bytes do not depend on the host.
void Le32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A frame of the packed file: [L][record of L bytes].
Bytes Frame(uint32_t type, const std::string& path, const std::string& data) {
  Bytes out;
  // The 17 is four 4-byte fields (record length, type, path length, data length) plus the path's
  // terminating zero. For "/x.txt" and "abc" it gives 17 + 6 + 3 = 26.
  uint32_t length = static_cast<uint32_t>(17 + path.size() + data.size());
  // Written twice on purpose: the first is the frame's L, the second is the record's own length
  // field, which counts itself. Within a frame the type is therefore at 8, the path length at 12
  // and the path at 16; tests that damage single bytes rely on these places.
  Le32(out, length);
  Le32(out, length);
  Le32(out, type);
  Le32(out, static_cast<uint32_t>(path.size() + 1));
  out.insert(out.end(), path.begin(), path.end());
  out.push_back(0);
  Le32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// These four bytes come once, before the first frame, and have no length in front of them.
Bytes Magic() { return {0x43, 0x55, 0x30, 0x00}; }

// A file that cannot be opened gives an empty result, the same as an empty file, so tests that
// care about the difference also ask whether the file exists.
Bytes ReadBytes(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on. Earlier contents are dropped.
void WriteBytes(const std::string& native, const Bytes& bytes) {
  std::ofstream(native, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CustomPack, FieldsAndCopies) {
  QELSysArchiveCustomPack pack;
  EXPECT_EQ(pack.GetType(), -1);
  // Only 0 (file) and 1 (directory) are kept; another value does not leave the previous type in
  // place but resets it to -1.
  for (int type : {0, 1, 2, -1, 7}) {
    pack.SetType(type);
    EXPECT_EQ(pack.GetType(), type == 0 || type == 1 ? type : -1) << type;
  }
  pack.SetRelativePath("\\a\\b/c");
  EXPECT_STREQ(pack.GetRelativePath(), "/a/b/c");
  unsigned char bytes[3] = {1, 2, 3};
  pack.SetData(bytes, 3, true);
  QELSysArchiveCustomPack copy(pack);
  unsigned char* data = nullptr;
  EXPECT_EQ(copy.GetData(&data), 3u);
  EXPECT_NE(data, bytes);
  // Null data counts as no data whatever length is given. The copy made before keeps its 3 bytes,
  // so the two do not share a buffer.
  pack.SetData(nullptr, 3, true);
  EXPECT_EQ(pack.GetData(nullptr), 0u);
  EXPECT_EQ(copy.GetData(nullptr), 3u);
  // With false the pack keeps the pointer it is given instead of copying. The buffer comes from
  // malloc and the test does not free it: it is the pack's from here on.
  auto* owned = static_cast<unsigned char*>(std::malloc(2));
  pack.SetData(owned, 2, false);
  EXPECT_EQ(pack.GetData(&data), 2u);
  EXPECT_EQ(data, owned);
  copy = pack;
  EXPECT_STREQ(copy.GetRelativePath(), "/a/b/c");
  // Different pointers with equal text: assignment duplicates the path, so either object can
  // change or go away without touching the other's.
  EXPECT_NE(copy.GetRelativePath(), pack.GetRelativePath());
}

// The caller asks twice: with a null buffer it learns the length, then it passes a buffer of that
// size. A pack without a path fails, and so does a call with neither pointer, which would have
// nothing to give back.
TEST(CustomPack, SaveToDataAsksForTheLengthThenWrites) {
  QELSysArchiveCustomPack pack;
  size_t length = 0;
  EXPECT_EQ(pack.SaveToData(&length, nullptr), -1);  // no relative path
  pack.SetType(0);
  pack.SetRelativePath("/x.txt");
  unsigned char abc[3] = {'a', 'b', 'c'};
  pack.SetData(abc, 3, true);
  EXPECT_EQ(pack.SaveToData(nullptr, nullptr), -1);
  EXPECT_EQ(pack.SaveToData(&length, nullptr), 0);
  EXPECT_EQ(length, 26u);
  Bytes out(length);
  EXPECT_EQ(pack.SaveToData(nullptr, out.data()), 0);
  Bytes framed = Frame(0, "/x.txt", "abc");
  // SaveToData writes the record alone, so the frame's leading 4-byte L is left off before
  // comparing.
  EXPECT_EQ(out, Bytes(framed.begin() + 4, framed.end()));
  QELSysArchiveCustomPack rebuilt;
  ASSERT_EQ(rebuilt.BuildFromData(out.data(), out.size()), 0);
  Bytes again(length);
  EXPECT_EQ(rebuilt.SaveToData(nullptr, again.data()), 0);
  EXPECT_EQ(again, out);
}

TEST(CustomPack, BuildFromDataRefusesWhatDoesNotAddUp) {
  Bytes good = Frame(1, "/sub", "");
  // Without L the record is 17 + 4 = 21 bytes, with its length at 0, type at 4, path length at 8
  // and path at 12. As there is no data, the data length is the last 4 bytes. The changes below
  // use these places.
  good.erase(good.begin(), good.begin() + 4);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes type2 = good;
  type2[4] = 2;
  Bytes longer = good;
  longer.push_back(0);
  Bytes shorter(good.begin(), good.end() - 1);
  Bytes zero = good;
  zero[0] = zero[1] = zero[2] = zero[3] = 0;
  Bytes bigField = good;
  // The path length goes from 5 to 255, far beyond the 21 bytes of the record.
  bigField[8] = 0xFF;
  Bytes bigData = good;
  // The data length becomes 1 with no byte after it, so a reader that trusted the field would go
  // one past the end.
  bigData[bigData.size() - 4] = 1;
  const Case cases[] = {{"type 2", type2},        {"one more byte", longer}, {"one byte short", shorter},
                        {"record length 0", zero}, {"path field past", bigField}, {"data past", bigData},
                        {"empty", {}}};
  for (const Case& c : cases) {
    QELSysArchiveCustomPack pack;
    // Set beforehand to show that a refused build also clears what the pack held, rather than
    // leaving an old path beside a failure.
    pack.SetRelativePath("/kept");
    EXPECT_EQ(pack.BuildFromData(const_cast<unsigned char*>(c.bytes.data()), c.bytes.size()), -1) << c.what;
    EXPECT_EQ(pack.GetRelativePath(), nullptr) << c.what;
    EXPECT_EQ(pack.GetType(), -1) << c.what;
  }
  QELSysArchiveCustomPack pack;
  EXPECT_EQ(pack.BuildFromData(nullptr, 4), -1);
  EXPECT_EQ(pack.BuildFromData(good.data(), good.size()), 0);
  EXPECT_STREQ(pack.GetRelativePath(), "/sub");
  EXPECT_EQ(pack.GetType(), 1);
}

// Every test starts from t/a holding x.txt with "abc" and an empty directory sub. Pack takes a
// path list through its whole life, and the tests compare the packed file with frames built by
// hand.
class PackedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.Native("t/a/sub"));
    WriteBytes(dir_.Native("t/a/x.txt"), {'a', 'b', 'c'});
  }
  std::string Win(const std::string& leaf) const { return dir_.Windows(leaf); }
  int Pack(const std::vector<std::string>& paths, const std::string& packed) {
    QELSysArchivePathList* list = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns one.
    EXPECT_EQ(QELSysArchivePathListCreateA(&list), 0);
    for (const std::string& p : paths) EXPECT_EQ(QELSysArchivePathListAddA(list, p.c_str()), 0);
    // The result is kept until the list is deleted, so the list is released whether or not the
    // packing worked.
    int result = QELSysArchivePathPackFileTreeCustomA(packed.c_str(), list);
    EXPECT_EQ(QELSysArchivePathListDeleteA(&list), 0);
    EXPECT_EQ(list, nullptr);
    return result;
  }
  vektest::FsTempDir dir_;
};

TEST_F(PackedTree, AFileAndADirectoryPackExactlyAndUnpack) {
  ASSERT_EQ(Pack({dir_.Native("t/a/x.txt"), dir_.Native("t/a/sub")}, dir_.Native("p.cu")), 0);
  // The directory both paths share, up to but without its last slash, is dropped from each, which
  // is why the stored paths begin with a slash.
  EXPECT_EQ(ReadBytes(dir_.Native("p.cu")), Magic() + Frame(0, "/x.txt", "abc") + Frame(1, "/sub", ""));
  fs::create_directory(dir_.Native("out"));
  // Packed with native paths and unpacked with Windows ones: the packed file does not depend on
  // the form used to make it.
  EXPECT_EQ(QELSysArchiveUnpackA(Win("out").c_str(), Win("p.cu").c_str()), 0);
  EXPECT_EQ(ReadBytes(dir_.Native("out/x.txt")), (Bytes{'a', 'b', 'c'}));
  EXPECT_TRUE(fs::is_directory(dir_.Native("out/sub")));
}

TEST_F(PackedTree, WindowsFormPathsPackWithSlashes) {
  ASSERT_EQ(Pack({Win("t\\a\\x.txt"), Win("t\\a\\sub")}, Win("p.cu")), 0);
  EXPECT_EQ(ReadBytes(dir_.Native("p.cu")), Magic() + Frame(0, "/x.txt", "abc") + Frame(1, "/sub", ""));
}

// With nothing to compare against, the prefix is the path's own directory, so the stored path is
// still just the slash and the name.
TEST_F(PackedTree, ASinglePathPacksUnderItsOwnName) {
  ASSERT_EQ(Pack({dir_.Native("t/a/x.txt")}, dir_.Native("p.cu")), 0);
  EXPECT_EQ(ReadBytes(dir_.Native("p.cu")), Magic() + Frame(0, "/x.txt", "abc"));
}

TEST_F(PackedTree, MissingEntriesAreLeftOutAndNestedPathsKeepTheirDirectories) {
  WriteBytes(dir_.Native("t/a/sub/y"), {});
  ASSERT_EQ(Pack({dir_.Native("t/a/x.txt"), dir_.Native("t/a/gone"), dir_.Native("t/a/sub/y")}, dir_.Native("p.cu")),
            0);
  // The missing entry leaves no frame and does not fail the packing. The shared directory is t/a,
  // so y keeps "/sub" in its path.
  EXPECT_EQ(ReadBytes(dir_.Native("p.cu")), Magic() + Frame(0, "/x.txt", "abc") + Frame(0, "/sub/y", ""));
  fs::create_directory(dir_.Native("out"));
  EXPECT_EQ(QELSysArchiveUnpackA(dir_.Native("out").c_str(), dir_.Native("p.cu").c_str()), 0);
  // No frame names the directory sub, so the unpacker has to create the parents of a file itself.
  EXPECT_TRUE(fs::is_regular_file(dir_.Native("out/sub/y")));
}

TEST_F(PackedTree, EntriesCarryTheirSizes) {
  QELSysArchivePathList* list = nullptr;
  ASSERT_EQ(QELSysArchivePathListCreateA(&list), 0);
  for (const char* leaf : {"t/a/x.txt", "t/a/missing"})
    ASSERT_EQ(QELSysArchivePathListAddA(list, dir_.Native(leaf).c_str()), 0);
  QELSysArchivePathEntry* array = nullptr;
  size_t count = 0;
  ASSERT_EQ(QELSysArchivePathListAttachToArrayA(&array, &count, list), 0);
  EXPECT_EQ(array[0].size, 3u);
  EXPECT_EQ(array[1].size, 0u);
  EXPECT_EQ(list->totalSize, 3u);
  QELSysArchivePathEntry* again = nullptr;
  // A second attach returns the array made by the first and does not add the sizes again, so the
  // total stays 3 and not 6.
  ASSERT_EQ(QELSysArchivePathListAttachToArrayA(&again, &count, list), 0);  // made once
  EXPECT_EQ(again, array);
  EXPECT_EQ(list->totalSize, 3u);
  QELSysArchivePathListDeleteA(&list);
}

// Frames are gathered into batched writes: sizes around and past a batch, empty files and
// directories between them must come out in order, byte for byte.
TEST_F(PackedTree, ManyEntriesPackInOrderAcrossWrites) {
  // A frame adds 4 + 17 bytes and its path, 24 for "/f4". So 262100 becomes 262124 and 262144 - 40
  // becomes 262128, both just under 262144, while 262144 bytes of data go over it once framed.
  const size_t sizes[] = {0, 1, 100000, 262144, 262100, 5, 300000, 0, 262144 - 40, 1 << 20, 7};
  std::vector<std::string> paths;
  Bytes expected = Magic();
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::string data(sizes[i], '\0');
    // The contents depend on both the place in the file and the file's index, so data that is
    // shifted or taken from a neighbouring file shows in the comparison.
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>('a' + (k * 7 + i) % 26);
    const std::string leaf = "f" + std::to_string(i);
    WriteBytes(dir_.Native("t/a/" + leaf), Bytes(data.begin(), data.end()));
    paths.push_back(dir_.Native("t/a/" + leaf));
    expected = expected + Frame(0, "/" + leaf, data);
    // A directory follows files 0, 3, 6 and 9. Its path and its expected frame are added together,
    // so both lists keep the same order.
    if (i % 3 == 0) {
      fs::create_directory(dir_.Native("t/a/d" + std::to_string(i)));
      paths.push_back(dir_.Native("t/a/d" + std::to_string(i)));
      expected = expected + Frame(1, "/d" + std::to_string(i), "");
    }
  }
  ASSERT_EQ(Pack(paths, dir_.Native("p.cu")), 0);
  EXPECT_EQ(ReadBytes(dir_.Native("p.cu")), expected);
}

// The packer takes each entry as it is when it packs it, whatever it was when it was listed.
TEST_F(PackedTree, EntriesPackAsTheyAreWhenPacked) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture anything; the entry's path and the
    // directory that the link targets need are passed in.
    void (*change)(const std::string& entry, const std::string& dir);
    Bytes frame;  // empty: the entry is left out
  };
  const Case cases[] = {
      {"file grown", [](const std::string& e, const std::string&) { WriteBytes(e, {'a', 'b', 'c', 'd', 'e'}); },
       Frame(0, "/e", "abcde")},
      {"file emptied", [](const std::string& e, const std::string&) { WriteBytes(e, {}); }, Frame(0, "/e", "")},
      {"file removed", [](const std::string& e, const std::string&) { fs::remove(e); }, {}},
      {"file now a directory",
       [](const std::string& e, const std::string&) {
         fs::remove(e);
         fs::create_directory(e);
       },
       Frame(1, "/e", "")},
      {"link to a file",
       [](const std::string& e, const std::string& d) {
         // The name must be free first, since creating a link over an existing file fails. The
         // expected frame has type 0 and the target's "abc": links are followed, not stored as
         // links.
         fs::remove(e);
         fs::create_symlink(d + "/t/a/x.txt", e);
       },
       Frame(0, "/e", "abc")},
      {"link to a directory",
       [](const std::string& e, const std::string& d) {
         fs::remove(e);
         fs::create_directory_symlink(d + "/t/a/sub", e);
       },
       Frame(1, "/e", "")},
      {"dangling link",
       [](const std::string& e, const std::string& d) {
         // The target t/a/none does not exist, so following the link finds nothing and the entry
         // is treated like a removed file.
         fs::remove(e);
         fs::create_symlink(d + "/t/a/none", e);
       },
       {}},
      // Neither a file nor a directory: left out, and never waited on for a writer.
      {"FIFO",
       [](const std::string& e, const std::string&) {
         fs::remove(e);
         // ASSERT here leaves only the lambda, not the test: the packing after it still runs.
         ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0);
       },
       {}},
  };
  for (const Case& c : cases) {
    const std::string entry = dir_.Native("t/a/e");
    // The case before may have left a directory or a link under this name. Without the removal,
    // WriteBytes would follow a link to x.txt and overwrite that file instead; removing a link
    // does not touch its target.
    fs::remove_all(entry);
    WriteBytes(entry, {'o', 'l', 'd'});
    QELSysArchivePathList* list = nullptr;
    ASSERT_EQ(QELSysArchivePathListCreateA(&list), 0);
    for (const char* leaf : {"t/a/x.txt", "t/a/e", "t/a/sub"})
      ASSERT_EQ(QELSysArchivePathListAddA(list, dir_.Native(leaf).c_str()), 0);
    // The order matters: the entry is listed as a 3-byte file and only then changed. Changed
    // before the list is filled, it would no longer differ between listing and packing.
    c.change(entry, dir_.Native());
    EXPECT_EQ(QELSysArchivePathPackFileTreeCustomA(dir_.Native("p.cu").c_str(), list), 0) << c.what;
    QELSysArchivePathListDeleteA(&list);
    // The entry sits between two unchanged ones, so a frame of the wrong size, or one left behind
    // by an omitted entry, would also displace "/sub".
    EXPECT_EQ(ReadBytes(dir_.Native("p.cu")), Magic() + Frame(0, "/x.txt", "abc") + c.frame + Frame(1, "/sub", ""))
        << c.what;
  }
}

// A share path goes through the path class and the file streams, and packs the same bytes.
TEST_F(PackedTree, ASharePathPacksAsADrivePathDoes) {
  // Maps the share onto the temporary directory, so the share paths below name the same tree as
  // the native ones. The missing entry must be left out here too.
  vek::platform::SetUncMapping("srv", "sh", dir_.Native());
  ASSERT_EQ(Pack({"\\\\srv\\sh\\t\\a\\x.txt", "\\\\srv\\sh\\t\\a\\sub", "\\\\srv\\sh\\t\\a\\gone"}, dir_.Native("p.cu")),
            0);
  EXPECT_EQ(ReadBytes(dir_.Native("p.cu")), Magic() + Frame(0, "/x.txt", "abc") + Frame(1, "/sub", ""));
}

TEST_F(PackedTree, AFailedWriteFailsThePack) {
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {  // 40 x 16 KiB: more than one write of frames
    WriteBytes(dir_.Native("t/a/f" + std::to_string(i)), Bytes(16384, 'z'));
    paths.push_back(dir_.Native("t/a/f" + std::to_string(i)));
  }
  struct Case {
    // The skip is the number of writes that pass before the failing one: 0 fails the magic, 1 the
    // first batch, 2 a later one. The packing has to report failure at each of them.
    const char* what;
    uint32_t skip;
    bool entriesRead;
  } cases[] = {{"the magic", 0, false}, {"the first frames", 1, true}, {"the last frames", 2, true}};
  for (const Case& c : cases) {
    vek::platform::ResetFsSeam();
    vek::platform::InjectFsError(vek::platform::FsOp::Write, ENOSPC, c.skip);
    // Pack also fills the list, so when no read is expected, listing the entries must not read
    // their contents either.
    EXPECT_EQ(Pack(paths, dir_.Native("p.cu")), -1) << c.what;
    // Once the magic fails, no entry is even read.
    EXPECT_EQ(vek::platform::FsCallCount(vek::platform::FsOp::Read) > 0, c.entriesRead) << c.what;
    vek::platform::ResetFsSeam();
  }
  EXPECT_EQ(Pack(paths, dir_.Native("p.cu")), 0);
  // Starts at 4 for the magic. Each file then adds its 4-byte L, the 17 fixed bytes, its path and
  // its 16384 bytes; the paths are 3 long up to "/f9" and 4 from "/f10".
  size_t whole = 4;
  for (int i = 0; i < 40; ++i) whole += 4 + 17 + ("/f" + std::to_string(i)).size() + 16384;
  EXPECT_EQ(ReadBytes(dir_.Native("p.cu")).size(), whole);
}

TEST(PathList, PrefixesAndArgumentChecks) {
  struct Case {
    std::vector<const char*> paths;
    // The prefix is the common start cut back to before its last separator: "C:/a/b/x.txt" and
    // "C:/a/c/y.txt" share "C:/a/", which gives 4. Both slash forms count. In "a//b" the cut falls
    // before the first slash of the pair, giving 1, and "ab" with "ac" share no separator, so 0.
    uint64_t prefix;
  } cases[] = {{{"C:/a/b/x.txt", "C:/a/c/y.txt"}, 4},
               {{"C:/t/a/x.txt", "C:/t/a/sub"}, 6},
               {{"C:\\t\\x", "C:\\t\\y"}, 4},
               {{"C:/t/x.txt"}, 4},
               {{"x.txt"}, 0},
               {{"a//b", "a//c"}, 1},
               {{"ab", "ac"}, 0}};
  for (const Case& c : cases) {
    QELSysArchivePathList* list = nullptr;
    ASSERT_EQ(QELSysArchivePathListCreateA(&list), 0);
    QELSysArchivePathEntry* array = nullptr;
    size_t count = 9;
    // An empty list cannot be attached, but the refusal does no lasting harm: the same list is
    // filled and attached below.
    EXPECT_EQ(QELSysArchivePathListAttachToArrayA(&array, &count, list), -1);  // empty
    for (const char* p : c.paths) ASSERT_EQ(QELSysArchivePathListAddA(list, p), 0);
    ASSERT_EQ(QELSysArchivePathListAttachToArrayA(&array, &count, list), 0);
    EXPECT_EQ(count, c.paths.size());
    EXPECT_EQ(list->prefixLength, c.prefix) << c.paths[0];
    // The array holds the paths as they were added, with backslashes and double slashes unchanged;
    // conversion to slashes shows only in the packed records.
    for (size_t i = 0; i < count; ++i) EXPECT_STREQ(array[i].path, c.paths[i]);
    EXPECT_EQ(QELSysArchivePathListDeleteA(&list), 0);
  }
  EXPECT_EQ(QELSysArchivePathListCreateA(nullptr), -1);
  EXPECT_EQ(QELSysArchivePathListAddA(nullptr, "x"), -1);
  EXPECT_EQ(QELSysArchivePathListDeleteA(nullptr), -1);
  EXPECT_EQ(QELSysArchivePathPackFileTreeCustomA("x", nullptr), -1);
  EXPECT_EQ(QELSysArchivePathPackExpandableSectionCustomA(nullptr, nullptr, 0), -1);
  EXPECT_EQ(QELSysArchivePathPackArchivedSectionA(nullptr, nullptr, 0), -1);
}

TEST(BinaryOpen, ReadOnlyWriteOnlyAndClose) {
  vektest::FsTempDir dir;
  int fd = -1;
  EXPECT_EQ(QELSysArchiveBinaryOpenReadOnlyA(&fd, dir.Native("none").c_str()), -1);
  EXPECT_EQ(QELSysArchiveBinaryOpenReadOnlyA(nullptr, dir.Native("none").c_str()), -1);
  WriteBytes(dir.Native("f"), {1, 2, 3});
  // Opening for writing does not empty an existing file: one byte written at the start gives 9, 2,
  // 3.
  ASSERT_EQ(QELSysArchiveBinaryOpenWriteOnlyA(&fd, dir.Native("f").c_str()), 0);
  EXPECT_EQ(::write(fd, "\x09", 1), 1);
  EXPECT_EQ(QELSysArchiveBinaryClose(&fd), 0);
  // Closing resets the caller's variable to -1, so the old number cannot be used by mistake after
  // the system gives it to another file.
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(ReadBytes(dir.Native("f")), (Bytes{9, 2, 3}));  // not emptied
  ASSERT_EQ(QELSysArchiveBinaryOpenReadOnlyA(&fd, dir.Native("f").c_str()), 0);
  // The write has to fail, which shows that the descriptor really is read-only.
  EXPECT_EQ(::write(fd, "x", 1), -1);
  EXPECT_EQ(QELSysArchiveBinaryClose(&fd), 0);
  // For writing, a missing file is created, whereas opening a missing file for reading fails
  // above.
  ASSERT_EQ(QELSysArchiveBinaryOpenWriteOnlyA(&fd, dir.Native("new").c_str()), 0);
  EXPECT_EQ(QELSysArchiveBinaryClose(&fd), 0);
  EXPECT_TRUE(fs::exists(dir.Native("new")));
  EXPECT_EQ(QELSysArchiveBinaryClose(nullptr), -1);
}

// Each test builds a packed file from bytes, often damaged ones, and unpacks it into out. The
// packed file lies beside out in the same temporary directory, so anything written outside the
// target shows up there.
class Unpacker : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir_.Native("out")); }
  int Unpack(const Bytes& packed, const std::string& target = "out") {
    WriteBytes(dir_.Native("p.cu"), packed);
    return QELSysArchiveUnpackA(dir_.Native(target).c_str(), dir_.Native("p.cu").c_str());
  }
  // Sorted because a directory is listed in no fixed order. With no argument it lists the whole
  // temporary directory, p.cu included.
  std::vector<std::string> Entries(const std::string& sub = "") const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.Native(sub)))
      out.push_back(fs::relative(e.path(), dir_.Native(sub)).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  vektest::FsTempDir dir_;
};

TEST_F(Unpacker, AWrongMagicCreatesNothing) {
  for (size_t at = 0; at < 4; ++at) {
    Bytes packed = Magic() + Frame(0, "/x", "1");
    packed[at] ^= 0x20;
    EXPECT_EQ(Unpack(packed), -1) << at;
    EXPECT_TRUE(fs::is_empty(dir_.Native("out")));
  }
  // Three correct bytes, one too few for the magic: a short file is refused like a wrong one.
  EXPECT_EQ(Unpack({0x43, 0x55, 0x30}), -1);
  EXPECT_EQ(QELSysArchiveUnpackA(nullptr, "x"), -1);
  EXPECT_EQ(QELSysArchiveUnpackA(dir_.Native("out").c_str(), dir_.Native("none").c_str()), -1);
}

TEST_F(Unpacker, AMissingTargetMakesNothingAndSucceeds) {
  EXPECT_EQ(Unpack(Magic() + Frame(0, "/x", "1") + Frame(1, "/d", ""), "absent"), 0);
  // The target is not created and the frames do not land anywhere else either: only what the test
  // itself made is there.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"out", "p.cu"}));
}

TEST_F(Unpacker, FramesThatDoNotRebuildAreSkipped) {
  Bytes bad = Frame(2, "/two", "");
  bad[8] = 2;
  Bytes zero = {0, 0, 0, 0};
  // Three things are passed over without failing: a record of unknown type, a frame of length 0,
  // and two last bytes too few for an L. L tells where the next frame starts, so "/b" is still
  // found after the bad ones.
  EXPECT_EQ(Unpack(Magic() + Frame(0, "/a", "1") + bad + zero + Frame(0, "/b", "2") + Bytes{1, 0}), 0);
  EXPECT_EQ(Entries("out"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ReadBytes(dir_.Native("out/b")), (Bytes{'2'}));
}

// 100 old bytes are replaced by 3, so no old tail may remain, and the listing shows that no helper
// file stays in the target.
TEST_F(Unpacker, AnExistingFileIsReplacedWhole) {
  WriteBytes(dir_.Native("out/a"), Bytes(100, 'o'));
  EXPECT_EQ(Unpack(Magic() + Frame(0, "/a", "new")), 0);
  EXPECT_EQ(ReadBytes(dir_.Native("out/a")), (Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(Entries("out"), (std::vector<std::string>{"a"}));
}

TEST_F(Unpacker, AHostileNameStopsTheUnpacking) {
  fs::create_directory(dir_.Native("outside"));
  // A link inside the target that leads out of it: "/link/x" contains no dots or drive, so
  // checking the text of the name alone would let it through to outside.
  fs::create_directory_symlink(dir_.Native("outside"), dir_.Native("out/link"));
  const char* hostile[] = {"..", "/../x", "//x", "C:", "/C:/x", "\\..\\x", "/a/../../x", "/link/x", "/link"};
  for (const char* name : hostile) {
    for (int type : {0, 1}) {
      if (type == 0 && std::string(name) == "/link") continue;  // the link itself is replaced: nothing leaves
      // Removed before each run, so that finding it afterwards proves that this run unpacked the
      // frame before the refused one. The missing "/b" then proves that nothing after it was
      // processed.
      fs::remove(dir_.Native("out/a"));
      EXPECT_EQ(Unpack(Magic() + Frame(0, "/a", "1") + Frame(type, name, "h") + Frame(0, "/b", "2")), -1) << name;
      EXPECT_TRUE(fs::exists(dir_.Native("out/a"))) << name;
      EXPECT_FALSE(fs::exists(dir_.Native("out/b"))) << name;
      EXPECT_TRUE(fs::is_empty(dir_.Native("outside"))) << name;
      // This is where "/../x" and "/a/../../x" would end up if the dots were followed from out.
      EXPECT_FALSE(fs::exists(dir_.Native("x"))) << name;
    }
  }
  Bytes nul = Frame(0, "/a?b", "1");
  // The path begins at 16 in the frame, so 16 + 2 is the question mark, which becomes a zero byte.
  // Read as a C string the name would be just "/a", though its length field still covers all of
  // it; such a name must be refused, not shortened.
  nul[16 + 2] = 0;
  EXPECT_EQ(Unpack(Magic() + nul + Frame(0, "/b", "2")), -1);
  EXPECT_FALSE(fs::exists(dir_.Native("out/b")));
}

// After its L the last frame has 17 + 2 + 2 = 21 bytes, and both lengths tried ask for more than
// that. Unlike a frame that does not rebuild, which is skipped, this fails the unpacking, since
// there is no telling where a next frame would start.
TEST_F(Unpacker, AFrameLongerThanTheFileIsRefusedUnread) {
  for (uint32_t length : {0xFFFFFFFFu, 27u}) {  // 27: one past the frame that follows
    Bytes packed = Magic() + Frame(0, "/a", "1");
    Bytes tail = Frame(0, "/b", "22");
    // Only L is overwritten, low byte first as Le32 writes it; the record's own length field
    // behind it stays correct.
    tail[0] = static_cast<unsigned char>(length);
    tail[1] = static_cast<unsigned char>(length >> 8);
    tail[2] = static_cast<unsigned char>(length >> 16);
    tail[3] = static_cast<unsigned char>(length >> 24);
    EXPECT_EQ(Unpack(packed + tail), -1) << length;
    EXPECT_FALSE(fs::exists(dir_.Native("out/b")));
  }
  EXPECT_EQ(Unpack(Magic() + Frame(0, "/b", "22")), 0);  // at the bound: 26 bytes follow
  EXPECT_TRUE(fs::exists(dir_.Native("out/b")));
}

// A failed write does not stop the work as a refused name does: "/b" is still unpacked, and the
// failure is only reported in the result.
TEST_F(Unpacker, AFileThatCannotBeWrittenFailsAtTheEnd) {
  WriteBytes(dir_.Native("out/f"), {'o'});
  vek::platform::InjectFsError(vek::platform::FsOp::Write, ENOSPC);  // the first file's data
  EXPECT_EQ(Unpack(Magic() + Frame(0, "/f", "1") + Frame(0, "/b", "2")), -1);
  vek::platform::ResetFsSeam();
  EXPECT_EQ(ReadBytes(dir_.Native("out/f")), (Bytes{'o'}));  // kept whole, no temporary left
  EXPECT_EQ(ReadBytes(dir_.Native("out/b")), (Bytes{'2'}));
  EXPECT_EQ(Entries("out"), (std::vector<std::string>{"b", "f"}));
}

}  // namespace

#include <veksys/librarymanager.h>

namespace {

TEST(PackProgress, TheProgressLibrarySeesEachStep) {
  const std::string lib = VEKSYS_TESTLIB_DIR "/progress_handler_testlib";
  // Has to be set before the packing, so that the packer reports its progress to the test library,
  // whose log is read back below.
  vek::storage::SetProgressLibraryName(lib.c_str());
  auto log = reinterpret_cast<void (*)(std::string*)>(
      VEKThrLibraryManager::GetFunctionAddress(lib.c_str(), "ProgressTestLog").address);
  ASSERT_NE(log, nullptr);
  std::string lines;
  // Read once before the packing as well as after it: the text expected below is exact, so lines
  // logged earlier must not be in it.
  log(&lines);
  vektest::FsTempDir dir;
  fs::create_directory(dir.Native("d"));
  WriteBytes(dir.Native("f"), {'x'});
  QELSysArchivePathList* list = nullptr;
  ASSERT_EQ(QELSysArchivePathListCreateA(&list), 0);
  // The missing entry counts as a step: the total given is 3 and the updates run from 0 to 2,
  // although only two frames are written.
  for (const char* leaf : {"f", "missing", "d"})
    ASSERT_EQ(QELSysArchivePathListAddA(list, dir.Native(leaf).c_str()), 0);
  EXPECT_EQ(QELSysArchivePathPackFileTreeCustomA(dir.Native("p.cu").c_str(), list), 0);
  QELSysArchivePathListDeleteA(&list);
  log(&lines);
  // Update and Delete go to both handles; the shell kind was never made, so its handle is null.
  EXPECT_EQ(lines,
            "create Work In Progress... 3\n"
            "update ui 0\nupdate null 0\nupdate ui 1\nupdate null 1\nupdate ui 2\nupdate null 2\n"
            "delete ui\ndelete null\n");
  EXPECT_EQ(ReadBytes(dir.Native("p.cu")), Magic() + Frame(0, "/f", "x") + Frame(1, "/d", ""));
}

}  // namespace
