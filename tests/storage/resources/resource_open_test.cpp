// Opening resources along a search path with caller arrays: the order of bundles and file-base
// fallbacks across install directories, the kinds of texts, positions, and reading a handle.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include <veksys/bundleindex.h>
#include <veksys/lockbytes.h>
#include <veksys/resourcehandle.h>
#include <veksys/resourcepaths.h>

#include "tests/storage/resources/resource_fixture.h"

namespace {

using bundletest::BundleItem;
using bundletest::BundleSpec;
using rsctest::InstallFixture;

// Opens resources by name along a search path and checks which source answered, by content, by the
// handle's m_kind or by its file path. Each test writes bundles and plain files under the
// fixture's root, builds array_ over the install directories, and opens into slot_. An open into
// an occupied slot replaces the handle there, so tests can open several times in a row; TearDown
// closes the last one. Bundles are opened when the array is built, so a test that rewrites one
// must close and reopen the handlers before it looks again.
BundleSpec SpecWith(std::initializer_list<BundleItem> items) {
  BundleSpec spec;
  spec.items = items;
  return spec;
}

// 36 different characters, so the bytes read show the offset they came from: 0 to 9 are the digits
// and 10 to 19 are "abcdefghij".
const std::string kLong = "0123456789abcdefghijKLMNOPQRSTUVWXYZ";

class ResourceOpen : public InstallFixture {};

TEST_F(ResourceOpen, EachDirectoryIsTriedWholeBeforeTheNext) {
  // D1's bundle lacks the name, its plain file has it; D2's bundle has it too.
  WriteBundle("D1", SpecWith({{"res", "other.txt", "o"}}));
  WriteBundle("D2", SpecWith({{"res", "a.txt", "from D2 bundle"}}));
  WriteFile("D1/res/a.txt", "from D1 file");
  BuildArray("D1;D2");
  QELSysRscSearchPath path;
  ASSERT_EQ(path.Add("res"), S_OK);
  // Both D1's plain file and D2's bundle could answer. Getting D1's file shows that the search
  // finishes a directory, bundle and then file, before it moves on.
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "a.txt"), S_OK);
  EXPECT_EQ(Handle()->m_kind, -1) << "a file";
  EXPECT_EQ(ReadAll(), "from D1 file");

  // In one directory the bundle comes before the file.
  WriteBundle("D1", SpecWith({{"res", "a.txt", "from D1 bundle"}}));
  // The handlers were opened on the old bundle. Closing and reopening them makes the lookup use
  // the index of the one just written.
  QELSysRscCloseBundleHandler(array_);
  QELSysRscOpenBundleHandler(array_);
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "a.txt"), S_OK);
  // 0 marks the handle as coming from a bundle, where a plain file gives -1. D1/res/a.txt is still
  // on disk, so the bundle won over it.
  EXPECT_EQ(Handle()->m_kind, 0);
  EXPECT_EQ(ReadAll(), "from D1 bundle");

  // Found only in the second directory's bundle.
  WriteBundle("D2", SpecWith({{"res", "only2.txt", "two"}}));
  QELSysRscCloseBundleHandler(array_);
  QELSysRscOpenBundleHandler(array_);
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "only2.txt"), S_OK);
  EXPECT_EQ(ReadAll(), "two");
}

TEST_F(ResourceOpen, NotFoundGivesTheLastBundleLookupAndAnEmptySlot) {
  WriteBundle("D1", SpecWith({{"res", "a.txt", "x"}}));
  WriteBundle("D2", SpecWith({{"res", "a.txt", "y"}}));
  BuildArray("D1;D2");
  QELSysRscSearchPath path;
  path.Add("res");
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "a.txt"), S_OK);
  // Neither bundle has the name and there is no plain file, so the code of the last bundle lookup
  // is what the caller gets.
  EXPECT_EQ(QELSysRscOpenEx(array_, &slot_, path, "missing.txt"), RSC_E_NOT_FOUND);
  EXPECT_EQ(slot_, nullptr) << "the handle that was there is gone";

  // No bundle at all: E_FAIL.
  QELSysRscInstallPathHandler bare = nullptr;
  // The directory "none" doesn't exist, yet the array is still set up. With no bundle to ask, the
  // open below has no lookup code to pass on and ends in E_FAIL.
  ASSERT_EQ(QELSysRscInstallPathInitialize(Dir("none").c_str(), nullptr, &bare), S_OK);
  EXPECT_EQ(QELSysRscOpenEx(bare, &slot_, path, "a.txt"), E_FAIL);
  QELSysRscInstallPathFinalize(&bare);
}

TEST_F(ResourceOpen, AnAbsoluteTextIsNeverLookedUpInABundle) {
  // The bundle holds the same name at its root, with other content, so a lookup made there by
  // mistake would show in what is read.
  WriteBundle("D1", SpecWith({{"", "x.txt", "bundle root"}}));
  WriteFile("abs/x.txt", "absolute file");
  BuildArray("D1");
  QELSysRscSearchPath path;
  path.Add(Dir("abs").c_str());
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "x.txt"), S_OK);
  EXPECT_EQ(ReadAll(), "absolute file");
  EXPECT_STREQ(Handle()->m_filePath, (Dir("abs") + "\\x.txt").c_str());

  QELSysRscSearchPath elsewhere;
  elsewhere.Add(Dir("nothing").c_str());
  // A lookup in D1's bundle would have found x.txt or given RSC_E_NOT_FOUND. E_FAIL is the result
  // when no bundle was asked.
  EXPECT_EQ(QELSysRscOpenEx(array_, &slot_, elsewhere, "x.txt"), E_FAIL) << "no bundle lookup was made";

  // Windows form: a drive path and a UNC path are absolute.
  QELSysRscSearchPath drive;
  // Puts a drive in front of the existing directory. The same file is opened, so the drive part
  // doesn't take part in finding it on disk.
  drive.Add(("C:" + Dir("abs")).c_str());
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, drive, "x.txt"), S_OK);
  EXPECT_EQ(ReadAll(), "absolute file");
}

TEST_F(ResourceOpen, AnEmptyOrAbsentTextLooksInTheWholeBundleAndTheInstallDirectory) {
  WriteBundle("D1", SpecWith({{"res", "a.txt", "anywhere"}}));
  WriteFile("D1/top.txt", "top");
  BuildArray("D1");
  QELSysRscSearchPath none;
  // a.txt is in the folder res, but with no text in the path the bundle is searched without regard
  // to folder.
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, none, "a.txt"), S_OK);
  EXPECT_EQ(ReadAll(), "anywhere");
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, none, "top.txt"), S_OK);
  // The bundle has no top.txt, so the file directly in the install directory is used, joined with
  // a backslash.
  EXPECT_STREQ(Handle()->m_filePath, (Dir("D1") + "\\top.txt").c_str());
  QELSysRscSearchPath empty;
  empty.Add("");
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, empty, "top.txt"), S_OK);
  EXPECT_EQ(ReadAll(), "top");
}

TEST_F(ResourceOpen, ReadingABundleResourceStartsOverAFileReadsOn) {
  WriteBundle("D1", SpecWith({{"res", "b.txt", kLong}, {"res", "z.txt", kLong, true}}));
  WriteFile("D1/res/f.txt", kLong);
  BuildArray("D1");
  QELSysRscSearchPath path;
  path.Add("res");
  // The two items differ in the flag that is set on z.txt; reading must behave the same for both.
  for (const char* name : {"b.txt", "z.txt"}) {
    ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, name), S_OK) << name;
    char first[10], second[10];
    ASSERT_EQ(QELSysRscRead(slot_, first, 10), S_OK);
    ASSERT_EQ(QELSysRscRead(slot_, second, 10), S_OK);
    EXPECT_EQ(std::string(first, 10), kLong.substr(0, 10)) << name;
    EXPECT_EQ(std::string(second, 10), kLong.substr(0, 10)) << name << ": the same bytes again";
    // The filler shows where writing stopped: 36 characters arrive, and index 36 still holds '#'.
    // Asking a bundle resource for more than it has is no error.
    std::string all(100, '#');
    EXPECT_EQ(QELSysRscRead(slot_, all.data(), 100), S_OK) << "a bundle read stops at the size";
    EXPECT_EQ(all.substr(0, kLong.size()), kLong);
    EXPECT_EQ(all[kLong.size()], '#');
    EXPECT_EQ(QELSysRscRead(slot_, nullptr, 0), S_OK) << "nothing asked, nothing written";
  }
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "f.txt"), S_OK);
  char first[10], second[10];
  ASSERT_EQ(QELSysRscRead(slot_, first, 10), S_OK);
  ASSERT_EQ(QELSysRscRead(slot_, second, 10), S_OK);
  // The handle of a plain file keeps its position, so the second read gives bytes 10 to 19 and not
  // the digits again.
  EXPECT_EQ(std::string(second, 10), kLong.substr(10, 10)) << "the next bytes";
  char rest[100];
  // After 20 of 36 bytes only 16 are left, so a request for 100 fails. Code that reads either kind
  // should ask for the size first, as ReadAll does.
  EXPECT_EQ(QELSysRscRead(slot_, rest, 100), E_FAIL) << "fewer bytes came";
  EXPECT_EQ(QELSysRscRead(nullptr, rest, 1), E_FAIL);
}

TEST_F(ResourceOpen, InfoOfABundleResourceIsTheBundlesWithTheRawSize) {
  WriteBundle("D1", SpecWith({{"res", "z.txt", kLong + kLong, true}}));
  WriteFile("D1/res/f.txt", kLong);
  BuildArray("D1");
  QELSysRscSearchPath path;
  path.Add("res");
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "z.txt"), S_OK);
  struct stat bundle {};
  ASSERT_EQ(::stat((Dir("D1") + "/Bundle.QELRsc").c_str(), &bundle), 0);
  _stat64 info{};
  QELSysPath relative;
  ASSERT_EQ(QELSysRscGetInfo(slot_, info, &relative), S_OK);
  // The size is that of the content as written, 2 * 36 = 72 bytes, also for an item with the flag
  // set.
  EXPECT_EQ(info.st_size, static_cast<int64_t>(2 * kLong.size()));
  // The time is that of the bundle file on disk, which is why the test takes its stat first.
  EXPECT_EQ(info.st_mtime, bundle.st_mtime);
  EXPECT_NE(relative.ToString().ConvertToChar(), std::string()) << "folder and name";
  EXPECT_NE(std::string(relative.ToString().ConvertToChar()).find("z.txt"), std::string::npos);
  uint64_t size = 0;
  ASSERT_EQ(QELSysRscGetFileSize(slot_, size), S_OK);
  EXPECT_EQ(size, 2 * kLong.size());
  QELSysPath entire;
  ASSERT_EQ(QELSysGetEntirePath(slot_, entire), S_OK);
  // For a bundle resource both calls give the same path.
  EXPECT_TRUE(entire == relative);

  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "f.txt"), S_OK);
  // The path argument is optional.
  ASSERT_EQ(QELSysRscGetInfo(slot_, info, nullptr), S_OK);
  EXPECT_EQ(info.st_size, static_cast<int64_t>(kLong.size()));
  ASSERT_EQ(QELSysRscGetFileSize(slot_, size), S_OK);
  EXPECT_EQ(size, kLong.size());
  // The file gone: the query fails every time, never answered from a failed record.
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "f.txt"), S_OK);
  std::filesystem::remove(root_ / "D1/res/f.txt");
  // On POSIX systems an open descriptor can still be queried after its file is removed, so the
  // failure shows that the query goes by path.
  EXPECT_TRUE(FAILED(QELSysRscGetInfo(slot_, info, nullptr)));
  // Asked twice because a failure kept as if it were an answer would only show in the second call.
  EXPECT_TRUE(FAILED(QELSysRscGetInfo(slot_, info, nullptr)));
  QELSysPath untouched;
  untouched.Set("C:\\keep");
  // The call succeeds for a plain file without filling in a path, so a caller must not take S_OK
  // to mean that the path was set.
  ASSERT_EQ(QELSysGetEntirePath(slot_, untouched), S_OK);
  EXPECT_TRUE(untouched == "C:\\keep") << "a file leaves the path as it was";
}

// Handles are kept for the next open of the thread: nothing of a closed or failed open shows in it.
TEST_F(ResourceOpen, AnOpenSeesNothingOfTheHandleClosedBefore) {
  WriteBundle("D1", SpecWith({{"res", "z.txt", kLong + kLong, true}}));
  WriteFile("D1/res/f.txt", kLong);
  BuildArray("D1");
  QELSysRscSearchPath path;
  path.Add("res");
  _stat64 info{};
  uint64_t size = 0;
  void* other = nullptr;
  // The second round starts with the handles that the first one closed, so leftovers from either
  // kind of resource get a chance to show.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(QELSysRscOpenEx(array_, &other, path, "f.txt"), S_OK);
    // Makes the handle hold the file's size and times before it is closed; these are what must not
    // reach the next open.
    ASSERT_EQ(QELSysRscGetInfo(other, info, nullptr), S_OK);
    ASSERT_EQ(QELSysRscClose(&other), S_OK);
    EXPECT_EQ(other, nullptr);
    ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "z.txt"), S_OK);
    ASSERT_EQ(QELSysRscGetInfo(slot_, info, nullptr), S_OK);
    // 72 is the bundle resource; 36 would be the size of f.txt left over from the handle closed
    // just before.
    EXPECT_EQ(info.st_size, static_cast<int64_t>(2 * kLong.size()));
    EXPECT_EQ(Handle()->m_kind, 0);
    // A bundle resource has no file path, so the one set for f.txt must have been cleared.
    EXPECT_EQ(Handle()->m_filePath, nullptr);
    ASSERT_EQ(QELSysRscGetFileSize(slot_, size), S_OK);
    EXPECT_EQ(size, 2 * kLong.size());
    EXPECT_EQ(ReadAll(), kLong + kLong);
    // A failed open empties the slot; the next open starts afresh.
    EXPECT_TRUE(FAILED(QELSysRscOpenEx(array_, &slot_, path, "missing.txt")));
    EXPECT_EQ(slot_, nullptr);
    // Now the other way round: a plain file opened after a bundle resource and a failed open must
    // report its own 36 bytes.
    ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "f.txt"), S_OK);
    ASSERT_EQ(QELSysRscGetInfo(slot_, info, nullptr), S_OK);
    EXPECT_EQ(info.st_size, static_cast<int64_t>(kLong.size()));
    EXPECT_EQ(ReadAll(), kLong);
    ASSERT_EQ(QELSysRscClose(&slot_), S_OK);
  }
}

TEST_F(ResourceOpen, LockBytesHoldTheWholeResource) {
  WriteBundle("D1", SpecWith({{"res", "z.txt", kLong, true}, {"res", "e.txt", ""}}));
  WriteFile("D1/res/f.txt", kLong);
  BuildArray("D1");
  QELSysRscSearchPath path;
  path.Add("res");
  for (const char* name : {"z.txt", "f.txt", "e.txt"}) {
    ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, name), S_OK) << name;
    VEKILockBytes* bytes = nullptr;
    // The resource is handed over as an object for reading at offsets. The caller owns a reference
    // and gives it back with Release. The empty e.txt gets an object too, not a null pointer.
    ASSERT_EQ(QELSysRscGetILB(slot_, &bytes), S_OK) << name;
    ASSERT_NE(bytes, nullptr);
    const std::string expected = std::string(name) == "e.txt" ? "" : kLong;
    // Eight bytes more than expected, so content that is too long would raise the count in read
    // and fail the comparison.
    std::string got(expected.size() + 8, '\0');
    ULARGE_INTEGER at{};
    ULONG read = 0;
    bytes->ReadAt(at, got.data(), static_cast<ULONG>(got.size()), &read);
    EXPECT_EQ(got.substr(0, read), expected) << name;
    bytes->Release();
  }
  EXPECT_EQ(QELSysRscGetILB(slot_, nullptr), E_FAIL);
}

TEST_F(ResourceOpen, AnEmptyNameFailsBeforeTheSlotIsTouched) {
  WriteBundle("D1", SpecWith({{"res", "a.txt", "a"}}));
  BuildArray("D1");
  QELSysRscSearchPath path;
  path.Add("res");
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "a.txt"), S_OK);
  // The old handle must stay the same one and still be readable after three refused names: an
  // empty string, a null pointer and an empty VEKUnicodeString.
  void* kept = slot_;
  EXPECT_EQ(QELSysRscOpenEx(array_, &slot_, path, ""), E_FAIL);
  EXPECT_EQ(QELSysRscOpenEx(array_, &slot_, path, static_cast<const char*>(nullptr)), E_FAIL);
  EXPECT_EQ(QELSysRscOpenEx(array_, &slot_, path, VEKUnicodeString()), E_FAIL);
  EXPECT_EQ(slot_, kept);
  EXPECT_EQ(ReadAll(), "a");
  EXPECT_EQ(QELSysRscClose(&slot_), S_OK);
  EXPECT_EQ(slot_, nullptr);
  EXPECT_EQ(QELSysRscClose(&slot_), S_OK) << "an empty slot";
}

TEST_F(ResourceOpen, APositionLimitsTheOpenToOneText) {
  WriteBundle("D1", SpecWith({{"one", "a.txt", "in one"}, {"two", "a.txt", "in two"}, {"two", "b.txt", "b"}}));
  BuildArray("D1");
  QELSysRscSearchPath path;
  // Returns how many texts were added.
  ASSERT_EQ(path.AddEnvVariable("one;two"), 2);
  int position = 1;
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "a.txt", &position), S_OK);
  EXPECT_EQ(ReadAll(), "in two");
  position = 0;
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "a.txt", &position), S_OK);
  EXPECT_EQ(ReadAll(), "in one");
  // b.txt exists only in "two". With position 0 the search doesn't go on to that text, and the
  // bundle lookup in "one" reports the miss.
  EXPECT_EQ(QELSysRscOpenEx(array_, &slot_, path, "b.txt", &position), RSC_E_NOT_FOUND);
  position = 2;
  // The valid positions here are 0 and 1. Outside them no text is tried and no lookup is made,
  // hence E_FAIL and not RSC_E_NOT_FOUND; -1 is no shorthand for every text.
  EXPECT_EQ(QELSysRscOpenEx(array_, &slot_, path, "a.txt", &position), E_FAIL) << "past the list";
  position = -1;
  EXPECT_EQ(QELSysRscOpenEx(array_, &slot_, path, "a.txt", &position), E_FAIL);
  // With every text allowed the first match wins, so a.txt comes from "one" again.
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "a.txt", nullptr), S_OK) << "null: every text";
  EXPECT_EQ(ReadAll(), "in one");
}

TEST_F(ResourceOpen, AMergedSearchPathFindsTheRelativeFolderInEveryDirectory) {
  WriteBundle("D1", SpecWith({{"res/img", "i.png", "png"}}));
  WriteFile("D2/res/img/j.png", "file");
  BuildArray("D1;D2");
  const std::string list = Dir("D1") + ";" + Dir("D2");
  // Registers the install directories for the array. It comes before QELSysSOProcessEx, which is
  // then given texts that start with these directories.
  ASSERT_NE(QELSysSOProcessRegVEKInstallPathEx(array_, list.c_str(), 1), nullptr);
  QELSysRscSearchPath path;
  const std::string texts = Dir("D1") + "\\res;" + Dir("D2") + "\\res";
  ASSERT_EQ(path.AddEnvVariable(texts.c_str()), 2);
  int count = 0;
  ASSERT_EQ(QELSysSOProcessEx(array_, &path, "img", &count), S_OK);
  // The two texts end in the same relative folder, res\img, and count as one, while the path
  // itself keeps two entries.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(path.GetCount(), 2);
  // i.png exists only in D1's bundle, and absolute texts are not looked up in bundles. Finding it
  // shows that the path now holds the folder relative to the install directory.
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "i.png"), S_OK);
  EXPECT_EQ(ReadAll(), "png");
  int position = 1;
  // D2 has no bundle, so j.png is found as a plain file, and position 1 must still lead there
  // after the merge.
  ASSERT_EQ(QELSysRscOpenEx(array_, &slot_, path, "j.png", &position), S_OK) << "under the second directory";
  EXPECT_EQ(ReadAll(), "file");
}

TEST_F(ResourceOpen, SetUpOpensTheNamedBundleInEveryDirectory) {
  WriteBundle("D1", SpecWith({{"", "a", "1"}}));
  WriteBundle("D2", SpecWith({{"", "b", "2"}}));
  const char* named = std::getenv("VEKBundleName");
  // With a null bundle name the variable can decide which bundle is opened. The expected
  // Bundle.QELRsc holds only when it is unset or empty.
  if (named != nullptr && *named != '\0') GTEST_SKIP() << "VEKBundleName is set";
  BuildArray("D1;D2", nullptr);
  ASSERT_NE(array_[0], nullptr);
  ASSERT_NE(array_[1], nullptr);
  // The array has one entry per directory and ends with a null pointer.
  EXPECT_EQ(array_[2], nullptr);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(array_[i]->GetHandler().GetIsOpen()) << i;
    const std::string path = array_[i]->GetPath().ToString().ConvertToChar();
    EXPECT_NE(path.find("Bundle.QELRsc"), std::string::npos) << path;
  }
  QELSysRscCloseBundleHandler(array_);
  // Closing leaves the entries in the array, so the same handlers can be opened again.
  EXPECT_FALSE(array_[0]->GetHandler().GetIsOpen());
  QELSysRscOpenBundleHandler(array_);
  EXPECT_TRUE(array_[1]->GetHandler().GetIsOpen());

  // A missing bundle is no failure.
  QELSysRscInstallPathHandler other = nullptr;
  // D1 exists but has no bundle of this name, and "none" doesn't exist at all. Both still get an
  // entry, with a handler that is not open.
  EXPECT_EQ(QELSysRscInstallPathInitialize((Dir("D1") + ";" + Dir("none")).c_str(), "Other.QELRsc", &other), S_OK);
  EXPECT_FALSE(other[0]->GetHandler().GetIsOpen());
  EXPECT_FALSE(other[1]->GetHandler().GetIsOpen());
  QELSysRscInstallPathFinalize(&other);
}

}  // namespace
