// Listing resource folders: list files of version-4 and version-0 bundles, "*", the cache per
// position, directories on disk, the list-file decoder's bounds, and deployment.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <veksys/bundleindex.h>
#include <veksys/resourcelist.h>

#include "platform/fs/fs_seam.h"
#include "storage/bundles/bundle_tools.h"
#include "tests/storage/resources/resource_fixture.h"

namespace {

namespace fs = std::filesystem;
using bundletest::BundleItem;
using bundletest::BundleSpec;

// Writes small bundles and plain files, lists folders of them through a search path, and compares
// the names and folder of the item that comes back. The ResourceList tests share one pattern:
// write the bundles, build array_ over their directories, fill a search path, then ask for the
// listing at a position. The decoder and item tests need no directory; they work on bytes in
// memory and on an item directly. The deployment test unpacks a bundle with the help of a test
// library, then reopens the bundle to see what is left in it.
BundleSpec SpecWith(std::initializer_list<BundleItem> items, int version = 4) {
  BundleSpec spec;
  spec.version = version;
  spec.items = items;
  return spec;
}

// A null item gives an empty vector, just as an item without files does. Tests that must tell the
// two apart check the pointer as well.
std::vector<std::string> Names(const QELSysRscListFilesItem* item) {
  std::vector<std::string> names;
  for (int i = 0; item != nullptr && i < item->GetNbFiles(); ++i) names.emplace_back(item->GetFileList()[i].ConvertToChar());
  return names;
}

std::string FolderOf(const QELSysRscListFilesItem* item) { return item->GetFolderPath().ToString().ConvertToChar(); }

// Builds list-file content: a 4-byte count, then for each name a 4-byte length and its bytes
// without a terminator. The count is written as given, not taken from names, so it can be wrong on
// purpose. An extraLength of 0 or more adds one last length followed by just two bytes; the 64-bit
// type lets 0xFFFFFFFF stay apart from the default -1.
std::string ListFile(int32_t count, std::initializer_list<std::string> names, int64_t extraLength = -1) {
  std::string out;
  bundletest::PutLe(out, static_cast<uint32_t>(count), 4);
  for (const std::string& n : names) {
    bundletest::PutLe(out, n.size(), 4);
    out += n;
  }
  if (extraLength >= 0) {
    bundletest::PutLe(out, static_cast<uint32_t>(extraLength), 4);
    out += "xy";
  }
  return out;
}

class ResourceList : public rsctest::InstallFixture {};

// The files are written with zeta.txt first, so the expected order can only come from sorting. The
// file in res must not show up, because the empty text names the root folder alone.
TEST_F(ResourceList, ARootListFileIsListedSortedWithAnEmptyFolder) {
  WriteBundle("D1", SpecWith({{"", "zeta.txt", "z"}, {"", "Alpha.txt", "a"}, {"res", "other", "o"}}));
  BuildArray("D1");
  QELSysRscSearchPath path;
  path.Add("");
  QELSysRscListFilesItem* item = nullptr;
  ASSERT_EQ(QELSysRscListFilesInSearchPathEx(array_, item, path, 0), S_OK);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Names(item), (std::vector<std::string>{"Alpha.txt", "zeta.txt"}));
  EXPECT_EQ(FolderOf(item), "");
}

TEST_F(ResourceList, AFolderTextNamesItsListFileWithTheBundlesTokens) {
  for (int version : {4, 0}) {
    SCOPED_TRACE(version);
    WriteBundle("D1", SpecWith({{"res/img", "b.png", "b"}, {"res/img", "a.png", "a"}, {"res", "x", "x"}}, version));
    // Releases the array of the previous round before BuildArray stores a new one in array_. In
    // the first round array_ is still null.
    QELSysRscInstallPathFinalize(&array_);
    BuildArray("D1");
    QELSysRscSearchPath path;
    path.Add("res\\img");
    void* slot = nullptr;
    VEKUnicodeString name;
    int position = 0;
    ASSERT_EQ(QELSysRscOpenForListingFilesEx(array_, &slot, path.GetSearchPathImpl(), &position, &name), S_OK);
    // The same folder text gives a different list-file name per bundle version. In version 4 the
    // name starts with "?#" and the backslash of res\img becomes "?"; in version 0 the start is
    // ROOTSLASH and the backslash becomes SLASH.
    EXPECT_STREQ(name.ConvertToChar(), version == 4 ? "?#res?img" : "ROOTSLASHresSLASHimg");
    EXPECT_EQ(position, 1) << "texts visited";
    // This slot is a local one that TearDown doesn't know, so it is closed here.
    QELSysRscClose(&slot);

    QELSysRscListFilesItem* item = nullptr;
    ASSERT_EQ(QELSysRscListFilesInSearchPathEx(array_, item, path, 0), S_OK);
    EXPECT_EQ(Names(item), (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(FolderOf(item), "res\\img") << "the tokens undone";
  }
}

TEST_F(ResourceList, AStarListsEveryFileOfTheFirstBundle) {
  WriteBundle("D1", SpecWith({{"res/img", "a.png", "a"}, {"", "top.txt", "t"}, {"doc", "d.txt", "d"}}));
  WriteBundle("D2", SpecWith({{"", "second.txt", "s"}}));
  BuildArray("D1;D2");
  QELSysRscSearchPath path;
  path.Add("*");
  QELSysRscListFilesItem* item = nullptr;
  ASSERT_EQ(QELSysRscListFilesInSearchPathEx(array_, item, path, 0), S_OK);
  std::vector<std::string> names = Names(item);
  // The names carry their folder here, unlike in a listing of one folder. Separators are brought
  // to "/" so that the comparison doesn't depend on which one is used. second.txt is in D2 only,
  // so its absence shows that the listing ends with the first bundle.
  for (std::string& n : names) std::replace(n.begin(), n.end(), '\\', '/');
  EXPECT_EQ(names, (std::vector<std::string>{"doc/d.txt", "res/img/a.png", "top.txt"}));
}

TEST_F(ResourceList, APositionIsListedOnceAndCachedForGood) {
  WriteBundle("D1", SpecWith({{"one", "a", "a"}, {"two", "b", "b"}}));
  BuildArray("D1");
  QELSysRscSearchPath path;
  // One string adds two texts: "one" at position 0 and "two" at position 1.
  path.AddEnvVariable("one;two");
  QELSysRscListFilesItem* first = nullptr;
  ASSERT_EQ(QELSysRscListFilesInSearchPathEx(array_, first, path, 1), S_OK);
  EXPECT_EQ(Names(first), std::vector<std::string>{"b"});
  // Taken after the first listing, so a single file read during the second one would change the
  // count.
  const uint64_t reads = vek::platform::FsCallCount(vek::platform::FsOp::Read);
  QELSysRscListFilesItem* again = nullptr;
  ASSERT_EQ(QELSysRscListFilesInSearchPathEx(array_, again, path, 1), S_OK);
  // The same pointer comes back, not an equal copy.
  EXPECT_EQ(again, first);
  EXPECT_EQ(vek::platform::FsCallCount(vek::platform::FsOp::Read), reads) << "nothing read again";

  QELSysRscListFilesItem* zero = nullptr;
  ASSERT_EQ(QELSysRscListFilesInSearchPathEx(array_, zero, path, 0), S_OK);
  EXPECT_EQ(Names(zero), std::vector<std::string>{"a"});
  EXPECT_NE(zero, first);

  // Positions beyond the two texts are no error: each gives S_OK and an item that is there but
  // holds nothing. The largest value would be -1 if it were taken as a signed int.
  for (uint32_t above : {3u, 1000000u, 0xFFFFFFFFu}) {
    QELSysRscListFilesItem* empty = nullptr;
    ASSERT_EQ(QELSysRscListFilesInSearchPathEx(array_, empty, path, above), S_OK) << above;
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetNbFiles(), 0);
    EXPECT_EQ(empty->GetFileList(), nullptr);
    EXPECT_EQ(FolderOf(empty), "");
  }
}

TEST_F(ResourceList, AnAbsoluteDirectoryListsItsFiles) {
  WriteBundle("D1", SpecWith({{"", "a", "a"}}));
  WriteFile("abs/f2.txt", "2");
  WriteFile("abs/f1.txt", "1");
  WriteFile("abs/sub/inner.txt", "i");
  BuildArray("D1");
  QELSysRscSearchPath path;
  path.Add(Dir("abs").c_str());
  QELSysRscListFilesItem* item = nullptr;
  ASSERT_EQ(QELSysRscListFilesInSearchPathEx(array_, item, path, 0), S_OK);
  // Neither the directory sub nor the file inside it is listed, so the listing doesn't descend.
  // The file "a" of D1's bundle is missing too.
  EXPECT_EQ(Names(item), (std::vector<std::string>{"f1.txt", "f2.txt"}));
}

TEST_F(ResourceList, ARelativeFolderInNoBundleIsLookedForUnderEachInstallDirectory) {
  WriteBundle("D1", SpecWith({{"", "a", "a"}}));
  WriteFile("D2/local/dir/l2.txt", "2");
  WriteFile("D2/local/dir/l1.txt", "1");
  BuildArray("D1;D2");
  QELSysRscSearchPath path;
  path.Add("local\\dir");
  QELSysRscListFilesItem* item = nullptr;
  ASSERT_EQ(QELSysRscListFilesInSearchPathEx(array_, item, path, 0), S_OK);
  EXPECT_EQ(Names(item), (std::vector<std::string>{"l1.txt", "l2.txt"}));
  // The folder is the install directory that had the files, joined to the text with a backslash.
  // D1 comes first in the array but has no such directory, so D2 is the one reported.
  EXPECT_TRUE(item->GetFolderPath() == (Dir("D2") + "\\local\\dir").c_str()) << FolderOf(item);

  QELSysRscSearchPath nowhere;
  nowhere.Add("missing");
  // Cleared so that the null check below tells about the failed call and not about the listing
  // before it.
  item = nullptr;
  EXPECT_EQ(QELSysRscListFilesInSearchPathEx(array_, item, nowhere, 0), E_FAIL) << "not found reads as E_FAIL";
  EXPECT_EQ(item, nullptr);

  // Without any bundle the folder is the text itself.
  QELSysRscInstallPathHandler bare = nullptr;
  ASSERT_EQ(QELSysRscInstallPathInitialize(Dir("D2").c_str(), nullptr, &bare), S_OK);
  ASSERT_EQ(QELSysRscListFilesInSearchPathEx(bare, item, path, 0), S_OK);
  EXPECT_EQ(Names(item), (std::vector<std::string>{"l1.txt", "l2.txt"}));
  QELSysRscInstallPathFinalize(&bare);
}

// Each case pairs some content with the names that must survive. Decoding stops at the first name
// that doesn't fit: with a length of 1000 and two bytes left, "a" and "bb" are kept and the third
// is dropped. An empty name is valid and counts.
TEST(ResourceListDecoder, CountsAndLengthsAreBoundedByTheContent) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> names;
  } cases[] = {
      {"announced 1,000,000, holding 3", ListFile(1000000, {"a", "bb", "ccc"}), {"a", "bb", "ccc"}},
      {"a length past the end", ListFile(3, {"a", "bb"}, 1000), {"a", "bb"}},
      {"a length of 2^32 - 1", ListFile(3, {"a"}, 0xFFFFFFFF), {"a"}},
      {"a negative count", ListFile(-5, {"a", "b"}), {}},
      {"count 0", ListFile(0, {"a"}), {}},
      {"fewer than 4 bytes", std::string("\x01\x00", 2), {}},
      {"empty", std::string(), {}},
      {"an empty name", ListFile(2, {"", "n"}), {"", "n"}},
      {"a count cut short", ListFile(2, {"only"}), {"only"}},
  };
  for (const Case& c : cases) {
    QELSysRscListFilesItemImpl item;
    // A heap block of exactly the content's size, so that any read past it shows under ASan.
    std::unique_ptr<char[]> block(new char[c.content.size() + (c.content.empty() ? 1 : 0)]);
    // For empty content nothing is copied; the block then has one byte, while the decoder is told
    // a size of 0.
    std::memcpy(block.get(), c.content.data(), c.content.size());
    // The return value is the number of names really decoded, not the announced count: 3 for the
    // case that announces 1,000,000.
    EXPECT_EQ(vek::storage::DecodeListFile(block.get(), c.content.size(), item), static_cast<int>(c.names.size()))
        << c.what;
    EXPECT_EQ(Names(&item), c.names) << c.what;
  }
}

TEST(ResourceListItem, NamesFillTheirRoomAndSort) {
  QELSysRscListFilesItemImpl item;
  EXPECT_EQ(item.Sort(), 1) << "no array";
  EXPECT_EQ(item.AddFilePath("x"), E_FAIL);
  EXPECT_EQ(item.AllocListNb(0), E_FAIL);
  EXPECT_EQ(item.GetFileList(), nullptr);
  EXPECT_EQ(item.AllocListNb(-1), E_FAIL);
  ASSERT_EQ(item.AllocListNb(3), S_OK);
  EXPECT_EQ(item.AddFilePath("b"), S_OK);
  EXPECT_EQ(item.AddFilePath(VEKUnicodeString("B")), S_OK);
  // A refused null takes up no room: "a" still fits as the third name, and only the fourth is
  // turned away.
  EXPECT_EQ(item.AddFilePath(static_cast<const char*>(nullptr)), E_FAIL);
  EXPECT_EQ(item.AddFilePath("a"), S_OK);
  EXPECT_EQ(item.AddFilePath("full"), E_FAIL);
  EXPECT_EQ(item.GetNbFiles(), 3);
  EXPECT_EQ(item.Sort(), 0);
  // The order is by character value, not by alphabet: B is 0x42, a is 0x61 and b is 0x62.
  EXPECT_EQ(Names(&item), (std::vector<std::string>{"B", "a", "b"})) << "by units";
  EXPECT_EQ(FolderOf(&item), "");
  QELSysPath folder;
  folder.Set("C:\\f");
  item.SetFolderPath(folder);
  folder.Set("C:\\changed");
  EXPECT_TRUE(item.GetFolderPath() == "C:\\f") << "a copy";
}

class ResourceDeploy : public rsctest::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    // Names the library the deployment loads its tools from; the directory is a macro set by the
    // build.
    vek::storage::SetBundleToolsLibraryName(VEKSYS_TESTLIB_DIR "/rsctools_testlib");
  }
};

TEST_F(ResourceDeploy, AMissingLibraryDestinationTakesTheSecableOne) {
  BundleItem lib{"bin", "lib.so", "library"};
  lib.library = true;
  BundleItem cut{"data", "big.bin", "secable"};
  cut.secable = true;
  WriteBundle("D1", SpecWith({lib, cut, {"res", "kept.txt", "kept"}}));
  // Only the secable destination is created. The library destination "nolib" stays missing, which
  // is what brings about the switch.
  fs::create_directories(root_ / "sec");
  const QELSysPath bundle(bundletest::Text(Dir("D1") + "/Bundle.QELRsc"));
  const QELSysPath secable(bundletest::Text(Dir("sec")));
  QELSysPath library(bundletest::Text(Dir("nolib")));
  // The third argument is both input and output: it goes in as nolib and comes back equal to the
  // secable path, and both files land under sec.
  ASSERT_EQ(QELSysRscObbDeploy(bundle, secable, library), S_OK);
  EXPECT_TRUE(library == secable) << "the caller's destination changed";
  EXPECT_TRUE(fs::exists(root_ / "sec" / "bin" / "lib.so"));
  EXPECT_TRUE(fs::exists(root_ / "sec" / "data" / "big.bin"));

  // A new reader opens the bundle from disk, so the lookups below see its index as the deployment
  // left it.
  QELSysBundleHandlerImpl reader;
  ASSERT_EQ(reader.OpenBundle(bundle), S_OK);
  QELSysIndexEntry* entry = nullptr;
  EXPECT_EQ(reader.GetIndexForName(entry, bundletest::Text("big.bin"), nullptr), RSC_E_NOT_FOUND) << "cut out";
  EXPECT_EQ(reader.GetIndexForName(entry, bundletest::Text("kept.txt"), nullptr), S_OK);

  QELSysPath again(bundletest::Text(Dir("sec")));
  // Both destinations exist here, so the failure comes from the missing bundle.
  EXPECT_EQ(QELSysRscObbDeploy(QELSysPath(bundletest::Text(Dir("none/Bundle.QELRsc"))), secable, again), E_FAIL);
}

}  // namespace
