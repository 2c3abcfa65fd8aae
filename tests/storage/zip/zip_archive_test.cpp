// The zip archive object: the ".lock" holder file against a real child, duplicate names, the
// UTF-8 switch, Commit, browsing in every string form, extraction, temporary copies, entry lock
// bytes, archives in multi-buffers, corrupt entries, and kill-safe writing in every mode.
#include <veksys/zipfile.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <veksys/memlockbytes.h>
#include <veksys/path.h>
#include <veksys/tsunicodestring.h>
#include <veksys/unicodestring.h>
#include <veksys/zipentry.h>

#include "tests/storage/zip/zip_fixture.h"
#include "tests/support/child_peer.h"
#include "tests/support/probe.h"

using namespace ziptest;

namespace {

// ChildPeer is given the full path of the program, while RunProbe in the kill test takes the bare
// name.
std::string Probe() { return std::string(VEKSYS_PROBE_DIR) + "/zip_archive_probe"; }

// The unique_ptr deletes the archive object even when an ASSERT leaves the test early. That
// matters for the lock file, which goes when its holder is destroyed.
std::unique_ptr<l_VEKSysZipFile> MakeZip(int flags = 0) {
  l_VEKSysZipFile* zip = nullptr;
  EXPECT_EQ(QELSysZipMakeZipFile(&zip, flags), S_OK);
  return std::unique_ptr<l_VEKSysZipFile>(zip);
}

// Stops at the first step that fails and returns its code, so a test can compare the result with
// the error of opening, adding or closing.
HRESULT AddEntry(QELSysZipFile& zip, const char16_t* name, const std::string& data, int level = 6) {
  HRESULT hr = zip.OpenFileInZip(name, level, 0);
  if (SUCCEEDED(hr)) hr = zip.AddBufferInZip(data.data(), data.size());
  if (SUCCEEDED(hr)) hr = zip.CloseFileInZip();
  return hr;
}

// Reads the archive from disk, so it shows what has really been put in place and not what an open
// object still holds back. The set drops order and repeats; it can't show that a name is stored
// twice.
std::set<std::string> Names(const fs::path& archive) {
  std::set<std::string> names;
  for (auto& row : Describe(archive)) names.insert(row[0]);
  return names;
}

// Reads in pieces of 4096 bytes until a read gives nothing. A failing read ends the loop in the
// same way and returns the bytes so far, so tests of damaged entries call ReadBufferInZip
// themselves.
std::string ReadEntry(QELSysZipFile& zip, const char16_t* name) {
  if (FAILED(zip.OpenFileInZip(name, 0, 0))) return "<missing>";
  std::string data;
  std::vector<char> buffer(4096);
  for (;;) {
    unsigned long long got = 0;
    if (FAILED(zip.ReadBufferInZip(buffer.data(), buffer.size(), &got)) || got == 0) break;
    data.append(buffer.data(), got);
  }
  zip.CloseFileInZip();
  return data;
}

class ZipArchive : public ZipTest {};

TEST_F(ZipArchive, LockFileOfAChildKeepsReadersOutUntilItDies) {
  const fs::path archive = dir_ / "held.zip";
  MakeArchive(archive, {"a=1"});
  const fs::path lock = dir_ / "held.zip.lock";
  {
    // The child opens the archive in lock file mode and then sleeps until it is killed, which
    // happens at the latest when this block ends.
    vek::test::ChildPeer child({Probe(), "hold", archive.string()}, true);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(fs::exists(lock));
    auto reader = MakeZip();
    QELSysPath path = PathOf(archive);
    EXPECT_EQ(reader->OpenZip(path, VEKSysZipRead, 0), STG_E_SHAREVIOLATION);
    EXPECT_EQ(reader->OpenZip(path, VEKSysZipReadShared, 0), STG_E_SHAREVIOLATION);
    EXPECT_EQ(reader->OpenZip(path, VEKSysZipLockFile, 0), STG_E_SHAREVIOLATION);
    auto writer = MakeZip();
    // Plain adding does not look at the lock file: it succeeds while the child holds it, and the
    // entry is read back at the end of the test.
    ASSERT_EQ(writer->OpenZip(path, VEKSysZipAddInZip, 0), S_OK);
    EXPECT_EQ(AddEntry(*writer, u"b", "2"), S_OK);
    EXPECT_EQ(writer->Close(0), S_OK);
  }
  // The child is gone without removing its file: nobody holds it now.
  ASSERT_TRUE(fs::exists(lock));
  // The leftover file alone must not block anyone. Opening for reading finds that its holder is
  // dead, removes the file and goes on.
  auto reader = MakeZip();
  QELSysPath path = PathOf(archive);
  ASSERT_EQ(reader->OpenZip(path, VEKSysZipRead, 0), S_OK);
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(ReadEntry(*reader, u"b"), "2");
  EXPECT_EQ(reader->Close(0), S_OK);
}

TEST_F(ZipArchive, LockFileModeCreatesSwitchesAndReleases) {
  const fs::path archive = dir_ / "new.zip";
  const fs::path lock = dir_ / "new.zip.lock";
  QELSysPath path = PathOf(archive);
  {
    auto zip = MakeZip();
    ASSERT_EQ(zip->OpenZip(path, VEKSysZipLockFile, 0), S_OK);  // missing: created in mode 1
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_EQ(AddEntry(*zip, u"first", "one"), S_OK);
    EXPECT_EQ(zip->Close(0), S_OK);
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_EQ(Names(archive), std::set<std::string>{"first"});
  }
  {
    auto zip = MakeZip();
    ASSERT_EQ(zip->OpenZip(path, VEKSysZipLockFile, 0), S_OK);  // existing: mode 4
    // Switching modes keeps the lock, so no other process can slip in between reading and adding.
    // The mode already in force gives S_FALSE, and values that can't be switched to are refused
    // without disturbing the open archive.
    EXPECT_EQ(zip->SwitchMode(VEKSysZipRead), S_OK);
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_EQ(zip->SwitchMode(VEKSysZipRead), S_FALSE);
    EXPECT_EQ(zip->SwitchMode(static_cast<VEKSysZipOpenMode>(5)), ZIP_E_BADARGUMENT);
    EXPECT_EQ(zip->SwitchMode(static_cast<VEKSysZipOpenMode>(0)), ZIP_E_BADARGUMENT);
    EXPECT_EQ(ReadEntry(*zip, u"first"), "one");
    // The lock also works between two objects of one process, not just against another process.
    auto other = MakeZip();
    EXPECT_EQ(other->OpenZip(path, VEKSysZipRead, 0), STG_E_SHAREVIOLATION);
    ASSERT_EQ(zip->SwitchMode(VEKSysZipAddInZip), S_OK);
    EXPECT_EQ(AddEntry(*zip, u"second", "two"), S_OK);
    // With this flag Close writes the archive but leaves the lock file in place. The object still
    // owns it, and the end of the block releases it.
    EXPECT_EQ(zip->Close(kZipCloseKeepLockFile), S_OK);
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_EQ(Names(archive), (std::set<std::string>{"first", "second"}));
  }
  EXPECT_FALSE(fs::exists(lock));  // the holder's end releases it
  auto plain = MakeZip();
  ASSERT_EQ(plain->OpenZip(path, VEKSysZipRead, 0), S_OK);
  // SwitchMode needs an archive that was opened with the lock file; a plain reader can't become a
  // writer.
  EXPECT_EQ(plain->SwitchMode(VEKSysZipAddInZip), E_FAIL);
  EXPECT_EQ(plain->Close(0), S_OK);
}

TEST_F(ZipArchive, RefusesASecondEntryOfOneName) {
  const fs::path archive = dir_ / "dup.zip";
  WriteFile(dir_ / "f1", "file one");
  WriteFile(dir_ / "f2", "file two");
  QELSysPath path = PathOf(archive), root = PathOf(dir_);
  auto zip = MakeZip();
  ASSERT_EQ(zip->OpenZip(path, VEKSysZipCreateAfter, 0), S_OK);
  // The entry comes from memory but has the name that the file f2 gets relative to root, so the
  // later AddFile collides with it.
  EXPECT_EQ(AddEntry(*zip, u"f2", "buffer"), S_OK);
  EXPECT_EQ(zip->OpenFileInZip(u"f2", 6, 0), ZIP_E_ALREADYPRESENT);
  QELSysPath files[2] = {PathOf(dir_ / "f1"), PathOf(dir_ / "f2")};
  // f1 is new and f2 is taken. The call must refuse the pair as a whole: had f1 been noted before
  // the failure, adding it alone afterwards would give ZIP_E_ALREADYPRESENT.
  EXPECT_EQ(zip->AddFile(files, 2, 6, &root, 0), ZIP_E_ALREADYPRESENT);
  // The refused call left no record of f1 behind.
  EXPECT_EQ(zip->AddFile(files, 1, 6, &root, 0), S_OK);
  EXPECT_EQ(zip->AddFile(files, 0, 6, &root, 0), S_FALSE);
  EXPECT_EQ(zip->Close(0), S_OK);
  EXPECT_EQ(Names(archive), (std::set<std::string>{"f1", "f2"}));
  EXPECT_EQ(Content(archive, "f1"), "file one");
}

TEST_F(ZipArchive, ANameListedTwiceShowsOnceWithTheLaterData) {
  const fs::path archive = dir_ / "twice.zip";
  // Starts as a failure, so a script whose status is never set can't pass for a good run.
  int status = -1;
  Python(R"(
import sys, zipfile, warnings
warnings.simplefilter('ignore')
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('same', 'older')
z.writestr('other', 'x')
z.writestr('same', 'later')
z.close()
)",
         {archive.string()}, &status);
  ASSERT_EQ(status, 0);
  auto zip = MakeZip();
  QELSysPath path = PathOf(archive);
  ASSERT_EQ(zip->OpenZip(path, VEKSysZipRead, 0), S_OK);
  VEKUnicodeString* names = nullptr;
  unsigned count = 0;
  // The size and time outputs are optional and may be null. Three records are stored, but browsing
  // counts two names.
  ASSERT_EQ(zip->BrowseZip(&names, &count, nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(count, 2u);
  // Collected in a set because the order of the names is not part of what is tested.
  std::set<std::string> seen{Utf8(names[0]), Utf8(names[1])};
  EXPECT_EQ(seen, (std::set<std::string>{"same", "other"}));
  delete[] names;
  EXPECT_EQ(ReadEntry(*zip, u"same"), "later");
  EXPECT_EQ(zip->Close(0), S_OK);
}

TEST_F(ZipArchive, Utf8SwitchWritesUtf8NamesWithBit11) {
  const fs::path archive = dir_ / "3mf.zip";
  ::setenv("QELZIP_3MF", "1", 1);
  {
    auto zip = MakeZip();
    QELSysPath path = PathOf(archive);
    ASSERT_EQ(zip->OpenZip(path, VEKSysZipCreateAfter, 0), S_OK);
    // The name goes in with a backslash and is stored with "/", as zip names are.
    EXPECT_EQ(AddEntry(*zip, u"d\\\u00e9t\u00e9.txt", "x"), S_OK);
    EXPECT_EQ(zip->Close(0), S_OK);
  }
  ::unsetenv("QELZIP_3MF");
  auto rows = Describe(archive);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "d/\xC3\xA9t\xC3\xA9.txt");
  // Bit 11 of the general purpose flags, 0x800, tells zip readers that the name is UTF-8. Without
  // it they would take the bytes for a legacy code page.
  EXPECT_EQ(std::stoi(rows[0][1]) & 0x800, 0x800);
  // Read back without the switch: the UTF-8 form is tried too.
  auto zip = MakeZip();
  QELSysPath path = PathOf(archive);
  ASSERT_EQ(zip->OpenZip(path, VEKSysZipRead, 0), S_OK);
  // Both separators find the same entry, since the name is brought to the stored form before the
  // search.
  EXPECT_EQ(ReadEntry(*zip, u"d\\\u00e9t\u00e9.txt"), "x");
  EXPECT_EQ(ReadEntry(*zip, u"d/\u00e9t\u00e9.txt"), "x");
  EXPECT_EQ(zip->Close(0), S_OK);
}

TEST_F(ZipArchive, CommitThenMoreEntriesAllRead) {
  // Zero and one go in as the last argument of OpenZip, so the commit sequence runs in both forms.
  for (int zip64 : {0, 1}) {
    SCOPED_TRACE(zip64);
    const fs::path archive = dir_ / ("c" + std::to_string(zip64) + ".zip");
    auto zip = MakeZip();
    QELSysPath path = PathOf(archive);
    ASSERT_EQ(zip->OpenZip(path, VEKSysZipCreateAfter, zip64), S_OK);
    EXPECT_EQ(AddEntry(*zip, u"before", "b"), S_OK);
    ASSERT_EQ(zip->Commit(), S_OK);
    // The writer is still open here; the committed entry must already be readable from the file by
    // others.
    EXPECT_EQ(Names(archive), std::set<std::string>{"before"});  // in place at once
    EXPECT_EQ(AddEntry(*zip, u"after", "a"), S_OK);
    // The check for duplicates must also cover entries of earlier commits, not just those added
    // since the last one.
    EXPECT_EQ(zip->OpenFileInZip(u"before", 6, 0), ZIP_E_ALREADYPRESENT);
    ASSERT_EQ(zip->Commit(), S_OK);
    EXPECT_EQ(AddEntry(*zip, u"last", "l"), S_OK);
    EXPECT_EQ(zip->Close(0), S_OK);
    EXPECT_EQ(Names(archive), (std::set<std::string>{"before", "after", "last"}));
    EXPECT_EQ(Content(archive, "after"), "a");
    EXPECT_EQ(Content(archive, "last"), "l");
    auto reader = MakeZip();
    ASSERT_EQ(reader->OpenZip(path, VEKSysZipRead, 0), S_OK);
    // A reader has nothing to commit, which is S_FALSE and not an error.
    EXPECT_EQ(reader->Commit(), S_FALSE);
    EXPECT_EQ(reader->Close(0), S_OK);
  }
}

TEST_F(ZipArchive, BrowsesNamesSizesAndTimesInEachStringForm) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the text that getenv returned. Later the old pointer is
  // only compared with null.
  const std::string keep = saved != nullptr ? saved : "";
  ::setenv("TZ", "UTC0", 1);
  const fs::path archive = dir_ / "b.zip";
  MakeArchive(archive, {"one=1", "dir/two=22", "three=333=100644"});
  auto zip = MakeZip();
  QELSysPath path = PathOf(archive);
  ASSERT_EQ(zip->OpenZip(path, VEKSysZipRead, 0), S_OK);
  using Row = std::tuple<std::string, unsigned long long, long long>;
  // Zip entries store local time without a zone. With TZ set to UTC the expected seconds are the
  // same on every machine.
  const std::vector<Row> expected = {{"dir/two", 2, 1686830400}, {"one", 1, 1686830400}, {"three", 3, 1686830400}};
  // Takes over the three number arrays and deletes them, so a caller passes them once and frees
  // just its names. The rows are sorted first, as browsing promises no order.
  auto check = [&](std::vector<std::string> names, unsigned count, unsigned long long* sizes,
                   unsigned long long* compressed, long long* times) {
    ASSERT_EQ(count, 3u);
    std::vector<Row> rows;
    for (unsigned i = 0; i < count; ++i) {
      rows.emplace_back(names[i], sizes[i], times[i]);
      EXPECT_EQ(compressed[i], sizes[i]);  // stored
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, expected);
    delete[] sizes;
    delete[] compressed;
    delete[] times;
  };
  {
    // In this form the caller owns the array and each name in it, so both levels are deleted. The
    // unsigned short form below works alike.
    char16_t** names = nullptr;
    unsigned count = 0;
    unsigned long long *sizes = nullptr, *compressed = nullptr;
    long long* times = nullptr;
    ASSERT_EQ(zip->BrowseZip(names, &count, &sizes, &compressed, &times), S_OK);
    std::vector<std::string> texts;
    for (unsigned i = 0; i < count; ++i) {
      VEKUnicodeString s;
      s.BuildFromWChar(names[i]);
      texts.push_back(Utf8(s));
      delete[] names[i];
    }
    delete[] names;
    check(texts, count, sizes, compressed, times);
  }
  {
    unsigned short** names = nullptr;
    unsigned count = 0;
    unsigned long long *sizes = nullptr, *compressed = nullptr;
    long long* times = nullptr;
    ASSERT_EQ(zip->BrowseZip(names, &count, &sizes, &compressed, &times), S_OK);
    std::vector<std::string> texts;
    for (unsigned i = 0; i < count; ++i) {
      VEKUnicodeString s;
      s.BuildFromUCChar(names[i]);
      texts.push_back(Utf8(s));
      delete[] names[i];
    }
    delete[] names;
    check(texts, count, sizes, compressed, times);
  }
  {
    // The names are objects in one array here: a single delete[] frees them together with their
    // texts.
    VEKUnicodeString* names = nullptr;
    unsigned count = 0;
    unsigned long long *sizes = nullptr, *compressed = nullptr;
    long long* times = nullptr;
    ASSERT_EQ(zip->BrowseZip(&names, &count, &sizes, &compressed, &times), S_OK);
    std::vector<std::string> texts;
    for (unsigned i = 0; i < count; ++i) texts.push_back(Utf8(names[i]));
    delete[] names;
    check(texts, count, sizes, compressed, times);
  }
  {
    VEKSysTSUnicodeString* names = nullptr;
    unsigned count = 0;
    unsigned long long *sizes = nullptr, *compressed = nullptr;
    long long* times = nullptr;
    ASSERT_EQ(zip->BrowseZip(&names, &count, &sizes, &compressed, &times), S_OK);
    std::vector<std::string> texts;
    for (unsigned i = 0; i < count; ++i) {
      VEKUnicodeString s;
      // The length is passed along, so the copy does not depend on a terminating zero.
      s.BuildFromUCChar(names[i].ConvertToUCChar(), names[i].GetLengthInChar());
      texts.push_back(Utf8(s));
    }
    delete[] names;
    check(texts, count, sizes, compressed, times);
  }
  EXPECT_EQ(zip->Close(0), S_OK);
  if (saved != nullptr) {
    ::setenv("TZ", keep.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

TEST_F(ZipArchive, ExtractsAllAndStopsAtAHostileName) {
  const fs::path empty = dir_ / "empty.zip";
  {
    auto zip = MakeZip();
    QELSysPath path = PathOf(empty);
    ASSERT_EQ(zip->OpenZip(path, VEKSysZipCreateAfter, 0), S_OK);
    EXPECT_EQ(zip->Close(0), S_OK);
  }
  {
    auto zip = MakeZip();
    QELSysPath path = PathOf(empty), out = PathOf(dir_ / "none");
    ASSERT_EQ(zip->OpenZip(path, VEKSysZipRead, 0), S_OK);
    // Starts at 7 to show that the call writes the count even when there is nothing to extract.
    unsigned count = 7;
    EXPECT_EQ(zip->ExtractAll(out, 0xFF, &count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(zip->Close(0), S_OK);
  }
  ::umask(022);
  // The names climb out directly, are absolute, climb out after entering a folder, use a
  // backslash, or name a drive. In "a/../../x" the first ".." leaves a and the second leaves the
  // destination.
  for (const char* hostile : {"../evil", "/abs", "a/../../x", "..\\evil", "C:\\x"}) {
    SCOPED_TRACE(hostile);
    // The destination is box/out, two levels below dir_. An escape such as "../evil" would land in
    // box, where the listing at the end of the loop finds it.
    const fs::path box = dir_ / "box";
    fs::remove_all(box);
    fs::create_directories(box);
    const fs::path archive = box / "h.zip";
    MakeArchive(archive, {"a=first=100755", std::string(hostile) + "=evil", "b=second"});
    auto zip = MakeZip();
    QELSysPath path = PathOf(archive), out = PathOf(box / "out");
    ASSERT_EQ(zip->OpenZip(path, VEKSysZipRead, 0), S_OK);
    unsigned count = 0;
    EXPECT_EQ(zip->ExtractAll(out, 0xFF, &count), E_ACCESSDENIED);
    // Extraction goes in archive order: "a" is written, the hostile entry stops the call, and "b"
    // is never reached. What was already written stays.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ReadFile(box / "out" / "a"), "first");
    struct stat st{};
    ASSERT_EQ(::stat((box / "out" / "a").c_str(), &st), 0);
    // The 100755 in the entry's description is its Unix mode. The umask of 022 takes nothing away
    // from 0755, so the permission bits arrive unchanged.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::exists(box / "out" / "b"));
    const VEKUnicodeString name = Text(hostile);
    // Extracting by name applies the same refusal. The archive stays usable after it, as "b"
    // shows.
    EXPECT_EQ(zip->ExtractFile(out, name, 0xFF), E_ACCESSDENIED);
    EXPECT_EQ(zip->ExtractFile(out, Text("b"), 0xFF), S_OK);
    EXPECT_EQ(zip->ExtractFile(out, Text("missing"), 0xFF), ZIP_E_NOTFOUND);
    // An empty name has its own error and is not reported as a missing entry.
    EXPECT_EQ(zip->ExtractFile(out, Text(""), 0xFF), ZIP_E_WRONGMODE);
    EXPECT_EQ(zip->Close(0), S_OK);
    std::set<std::string> all;
    for (auto& p : fs::recursive_directory_iterator(dir_)) all.insert(p.path().lexically_relative(dir_).string());
    // Compares the whole tree, so a file written at any unexpected place below dir_ fails the
    // test, whatever its name.
    EXPECT_EQ(all, (std::set<std::string>{"box", "box/h.zip", "box/out", "box/out/a", "box/out/b", "empty.zip"}));
  }
}

// One ExtractAll keeps folders open from entry to entry: entries that leave a folder and come back
// land in it, and a link leading out is still refused after other folders were written.
TEST_F(ZipArchive, ExtractsAllAcrossAlternatingFoldersAndRefusesALinkOut) {
  ::umask(022);
  const fs::path box = dir_ / "box", out = box / "out", outside = dir_ / "outside";
  fs::create_directories(out);
  fs::create_directories(outside);
  // The link is there before extraction. Its name looks harmless, so checking the text of "link/x"
  // is not enough; the folder must be checked as it is opened.
  fs::create_symlink(outside, out / "link");
  const fs::path archive = box / "f.zip";
  // The order matters: a is left for b, entered again, left for its subfolder and for the top
  // level. Six files come before the link entry, hence the count of 6, and a/5 after it must not
  // appear.
  MakeArchive(archive, {"a/1=a1", "b/1=b1", "a/2=a2", "a/s/1=as1", "a/3=a3", "4=top", "link/x=evil", "a/5=a5"});
  auto zip = MakeZip();
  QELSysPath path = PathOf(archive), destination = PathOf(out);
  ASSERT_EQ(zip->OpenZip(path, VEKSysZipRead, 0), S_OK);
  unsigned count = 0;
  EXPECT_EQ(zip->ExtractAll(destination, 0xFF, &count), E_ACCESSDENIED);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(zip->Close(0), S_OK);
  const std::pair<const char*, const char*> files[] = {
      {"a/1", "a1"}, {"b/1", "b1"}, {"a/2", "a2"}, {"a/s/1", "as1"}, {"a/3", "a3"}, {"4", "top"}};
  for (const auto& [name, content] : files) EXPECT_EQ(ReadFile(out / name), content) << name;
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(out / "a" / "5"));
}

std::set<std::string> TemporaryCopies() {
  std::set<std::string> names;
  for (auto& p : fs::directory_iterator(fs::temp_directory_path())) {
    const std::string name = p.path().filename().string();
    if (name.rfind("QEL", 0) == 0) names.insert(name);
  }
  return names;
}

TEST_F(ZipArchive, TemporaryCopyModeLeavesNoCopy) {
  const fs::path archive = dir_ / "t.zip";
  MakeArchive(archive, {"x=copy"});
  // The temporary directory is shared, so copies that were there before are set aside. The one new
  // name is this archive's, provided that no other program makes a "QEL" file at the same moment.
  const std::set<std::string> before = TemporaryCopies();
  auto zip = MakeZip();
  QELSysPath path = PathOf(archive);
  ASSERT_EQ(zip->OpenZip(path, VEKSysZipTemporaryCopy, 0), S_OK);
  std::vector<std::string> added;
  for (const std::string& name : TemporaryCopies()) {
    if (before.count(name) == 0) added.push_back(name);
  }
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(ReadEntry(*zip, u"x"), "copy");
  EXPECT_EQ(zip->Close(0), S_OK);
  // Close has to delete the copy; until then the archive is read from it.
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / added[0]));
}

TEST_F(ZipArchive, EntryLockBytesOpenTogether) {
  const fs::path archive = dir_ / "lb.zip";
  MakeArchive(archive, {"one=" + std::string(70000, '1'), "two=" + std::string(100, '2')});
  auto zip = MakeZip();
  QELSysPath path = PathOf(archive);
  ASSERT_EQ(zip->OpenZip(path, VEKSysZipRead, 0), S_OK);
  VEKILockBytes2 *one = nullptr, *two = nullptr, *missing = nullptr;
  ASSERT_EQ(zip->OpenFileInZip(u"one", 0, 0, one), S_OK);
  ASSERT_EQ(zip->OpenFileInZip(u"two", 0, 0, two), S_OK);
  // Handing out lock bytes does not look for the entry yet. A missing name shows up when Open is
  // called on them.
  ASSERT_EQ(zip->OpenFileInZip(u"none", 0, 0, missing), S_OK);
  // One for the archive object and one for each of the three lock bytes, including the one whose
  // entry doesn't exist. The releases below bring it back to 1.
  EXPECT_EQ(zip->GetNbrCopies(), 4);
  ASSERT_EQ(one->Open(0, 0, 0, nullptr), S_OK);
  ASSERT_EQ(two->Open(0, 0, 0, nullptr), S_OK);
  EXPECT_EQ(missing->Open(0, 0, 0, nullptr), ZIP_E_NOTFOUND);
  STATSTG stat{};
  one->Stat(&stat, STATFLAG_NONAME);
  EXPECT_EQ(stat.cbSize.QuadPart, 70000u);
  std::string got(100, '\0');
  ULARGE_INTEGER zero;
  zero.QuadPart = 0;
  ULONG read = 0;
  ASSERT_EQ(two->ReadAt(zero, got.data(), 100, &read), S_OK);
  EXPECT_EQ(got, std::string(100, '2'));
  ULARGE_INTEGER at;
  // Of the 70000 bytes, 70000 - 69990 = 10 are left. A read across the end returns S_OK with the
  // shorter count, so callers must look at the count.
  at.QuadPart = 69990;
  ASSERT_EQ(one->ReadAt(at, got.data(), 100, &read), S_OK);
  EXPECT_EQ(read, 10u);
  // The archive's own handle still reads.
  EXPECT_EQ(ReadEntry(*zip, u"two"), std::string(100, '2'));
  one->Release();
  two->Release();
  missing->Release();
  EXPECT_EQ(zip->GetNbrCopies(), 1);
  EXPECT_EQ(zip->Close(0), S_OK);
  // Writers hand out no entry lock bytes.
  ASSERT_EQ(zip->OpenZip(path, VEKSysZipAddInZip, 0), S_OK);
  VEKILockBytes2* refused = nullptr;
  // Refused even though the entry exists, because the archive is open for adding.
  EXPECT_EQ(zip->OpenFileInZip(u"one", 0, 0, refused), ZIP_E_WRONGMODE);
  EXPECT_EQ(zip->Close(0), S_OK);
}

TEST_F(ZipArchive, ArchivesInAMultiBuffer) {
  const fs::path archive = dir_ / "m.zip";
  MakeArchive(archive, {"mem=in memory", "two=2"});
  const std::string bytes = ReadFile(archive);
  QELSysMultiBuffer* buffer = nullptr;
  ASSERT_EQ(QELSysCreateMultiBuffer(&buffer, 64, 0x2), S_OK);
  unsigned long long written = 0;
  ASSERT_EQ(buffer->CopyTo(0, bytes.data(), bytes.size(), &written), S_OK);
  auto zip = MakeZip();
  ASSERT_EQ(zip->OpenZip(buffer, VEKSysZipRead), S_OK);
  EXPECT_EQ(ReadEntry(*zip, u"mem"), "in memory");
  fz_info_s info;
  ASSERT_EQ(zip->OpenFileInZip(u"two", 0, 0), S_OK);
  ASSERT_EQ(zip->GetCurrentInfo(&info), S_OK);
  EXPECT_EQ(info.uncompressedSize, 1u);
  EXPECT_STREQ(info.name, "two");
  EXPECT_EQ(zip->CloseFileInZip(), S_OK);
  // The archive is open but no entry is, which gives ZIP_E_NOTFOUND. On a closed archive the same
  // call gives ZIP_E_BADARGUMENT.
  EXPECT_EQ(zip->CloseFileInZip(), ZIP_E_NOTFOUND);
  EXPECT_EQ(zip->GetCurrentInfo(nullptr), E_FAIL);
  VEKILockBytes2* out = nullptr;
  // Entry lock bytes are not available for an archive in memory; the output stays null, so there
  // is nothing to release.
  EXPECT_EQ(zip->OpenFileInZip(u"mem", 0, 0, out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(zip->OpenFileInZip(u"none", 0, 0), ZIP_E_NOTFOUND);
  EXPECT_EQ(zip->AddBufferInZip("x", 1), ZIP_E_WRONGMODE);
  EXPECT_EQ(zip->Close(0), S_OK);
  // Released after Close, so the buffer outlives the reading from it.
  buffer->Release();
}

TEST_F(ZipArchive, CorruptEntriesFailTheirReads) {
  RawEntry stored;
  stored.name = "stored";
  stored.data = "genuine data";
  stored.crc = 0x1234;  // a CRC that the bytes do not have
  RawEntry deflated;
  deflated.name = "deflated";
  deflated.method = 8;
  // The low three bits of the first byte, 0xFF, mark a final block of the reserved type 3, which
  // no deflate decoder accepts. The length 12 is the 4 bytes plus the 8 characters of " garbage".
  deflated.data = std::string("\xFF\xFF\xFF\xFF garbage", 12);
  deflated.uncompressed = 100;
  const fs::path archive = dir_ / "bad.zip";
  WriteFile(archive, BuildRawZip({stored, deflated}));
  auto zip = MakeZip();
  QELSysPath path = PathOf(archive);
  ASSERT_EQ(zip->OpenZip(path, VEKSysZipRead, 0), S_OK);
  VEKILockBytes2* entry = nullptr;
  ASSERT_EQ(zip->OpenFileInZip(u"stored", 0, 0, entry), S_OK);
  // Lock bytes compare the CRC when they are opened, so a caller never gets data from a damaged
  // entry.
  EXPECT_EQ(entry->Open(0, 0, 0, nullptr), ZIP_E_CRC);
  entry->Release();
  // Opening succeeds for the damaged stream; the error comes with the first read. The 99 in got
  // shows that the failing read resets the count.
  ASSERT_EQ(zip->OpenFileInZip(u"deflated", 0, 0), S_OK);
  char buffer[256];
  unsigned long long got = 99;
  testing::internal::CaptureStdout();
  EXPECT_EQ(zip->ReadBufferInZip(buffer, sizeof buffer, &got), ZIP_E_BADARCHIVE);
  // The message is printed to standard output and is compared word for word. The -3 is zlib's
  // Z_DATA_ERROR.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error -3 with zipfile in unzReadCurrentFile\n");
  EXPECT_EQ(got, 0u);
  zip->CloseFileInZip();
  EXPECT_EQ(zip->Close(0), S_OK);
}

TEST_F(ZipArchive, ModeZeroStartsOverWithoutTheOldTail) {
  const fs::path archive = dir_ / "zero.zip";
  QELSysPath path = PathOf(archive);
  auto zip = MakeZip();
  EXPECT_LT(zip->OpenZip(path, VEKSysZipCreate, 0), 0);  // needs an existing archive
  MakeArchive(archive, {"big=" + std::string(100000, 'b'), "other=o"});
  ASSERT_EQ(zip->OpenZip(path, VEKSysZipCreate, 0), S_OK);
  EXPECT_EQ(AddEntry(*zip, u"small", "s"), S_OK);
  EXPECT_EQ(zip->Close(0), S_OK);
  EXPECT_EQ(Names(archive), std::set<std::string>{"small"});
  // The old archive held 100000 stored bytes. A size under 1000 proves that the file was replaced
  // or cut and not just overwritten at its start.
  EXPECT_LT(fs::file_size(archive), 1000u);
  EXPECT_EQ(zip->OpenFileInZip(u"x", 1, 0), ZIP_E_BADARGUMENT);  // closed
  EXPECT_EQ(zip->CloseFileInZip(), ZIP_E_BADARGUMENT);
}

// Killed at the k-th call of op, the archive holds its old entries or those of a Commit.
TEST_F(ZipArchive, AKillLosesNoArchiveInAnyWritingMode) {
  struct Case {
    const char* label;
    int mode;
    int count, every;
    bool fresh;  // no archive before
  } cases[] = {{"add", 2, 100, 25, false},
               {"create", 0, 30, 0, false},
               {"replace", 1, 30, 10, false},
               {"lock and create", VEKSysZipLockFile, 30, 10, true}};
  const char* ops[] = {"Open", "Copy", "Write", "Flush", "Rename"};
  int killed = 0;
  for (const Case& c : cases) {
    for (const char* op : ops) {
      // The points reach from the first call to late ones; Copy and Rename stop at 3. That makes 3
      // * 6 + 2 * 3 = 24 runs for each case and 96 in all.
      for (int k : {1, 2, 3, 7, 40, 200}) {
        if ((std::string(op) == "Rename" || std::string(op) == "Copy") && k > 3) continue;
        SCOPED_TRACE(testing::Message() << c.label << " " << op << " " << k);
        const fs::path archive = dir_ / "k.zip";
        // Every run starts from an empty directory, so leftovers seen below come from this run
        // alone.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (!c.fresh) MakeArchive(archive, {"old1=1", "old2=2"});
        const std::set<std::string> old = c.fresh ? std::set<std::string>{} : std::set<std::string>{"old1", "old2"};
        const auto result = vek::test::RunProbe(
            "zip_archive_probe", {"write", archive.string(), std::to_string(c.mode), std::to_string(c.count),
                                  std::to_string(c.every), op, std::to_string(k)});
        // The probe prints "done" after Close has succeeded. A k beyond the number of calls lets
        // the run end normally.
        const bool finished = result.out == "done\n";
        if (!finished) ++killed;
        auto zip = MakeZip();
        QELSysPath path = PathOf(archive);
        if (c.fresh && !fs::exists(archive)) {
          EXPECT_FALSE(finished);
          continue;  // killed before the first archive was put in place
        }
        // A lock file left by the killed child names no one: readers pass.
        ASSERT_EQ(zip->OpenZip(path, VEKSysZipRead, 0), S_OK) << result.out;
        std::set<std::string> names;
        VEKUnicodeString* list = nullptr;
        unsigned count = 0;
        ASSERT_EQ(zip->BrowseZip(&list, &count, nullptr, nullptr, nullptr), S_OK);
        for (unsigned i = 0; i < count; ++i) names.insert(Utf8(list[i]));
        delete[] list;
        EXPECT_EQ(zip->Close(0), S_OK);
        // Which committed states may stand: the old one, or a whole commit.
        std::vector<std::set<std::string>> allowed;
        if (!c.fresh) allowed.push_back(old);
        // Adding grows from the old entries, while the other modes start from nothing.
        std::set<std::string> grown = c.mode == 2 ? old : std::set<std::string>{};
        for (int i = 0; i < c.count; ++i) {
          char name[8];
          // Must match the names that the probe builds: "n" and three digits, such as n007.
          std::snprintf(name, sizeof name, "n%03d", i);
          grown.insert(name);
          // A state is allowed after each full commit and at the end. Adding 100 entries with a
          // commit every 25 allows five: the old one and those with 25, 50, 75 and 100 new
          // entries. Creating 30 without commits allows just the old state and the complete one.
          if ((c.every > 0 && (i + 1) % c.every == 0) || i + 1 == c.count) allowed.push_back(grown);
        }
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), names), allowed.end()) << names.size();
        if (finished) EXPECT_EQ(names, allowed.back());
        std::set<std::string> left;
        for (auto& p : fs::directory_iterator(dir_)) left.insert(p.path().filename().string());
        // A killed run may leave its temporary copy; never a second archive or a lock file.
        for (const std::string& name : left) {
          // Opening for reading above has already removed the dead child's lock file, so its name
          // is not among those accepted.
          EXPECT_TRUE(name == "k.zip" || name.rfind("k.zip.tmp.", 0) == 0) << name;  // the stale lock went
        }
      }
    }
  }
  // Guards the test itself: if the kill points stopped being reached, the runs would finish and
  // the checks above would prove little.
  EXPECT_GT(killed, 40);
}

}  // namespace
