// The install-path arrays of the resource bundles: building and publishing the process-wide array,
// arrays kept in caller slots until their finalisation, and the install-directory list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <veksys/environ.h>
#include <veksys/resourcepaths.h>
#include <veksys/unicodestring.h>

#include "storage/resources/resource_paths.h"

namespace {

using vek::storage::ProcessInstallDirectoriesForTest;
using vek::storage::ProcessInstallDirectoryListForTest;

// VEKInstallPath as the library reads it (the installation directory when unset).
std::string InstallPathVariable() {
  // An unset variable and an empty one both come back as an empty string, so callers test empty()
  // and skip the checks that need a real install path.
  VEKUnicodeString value;
  return QELGetEnvInt("VEKInstallPath", &value) ? std::string(value.ConvertToChar()) : std::string();
}

// The process-wide array is shared by the tests of this program: each test leaves it finalised.
class ResourcePaths : public ::testing::Test {
 protected:
  // A null handler stands for the process-wide array. Finalising it gives S_OK even when nothing
  // was built, so this also works before the first test and after a test that cleaned up itself.
  void SetUp() override { QELSysRscInstallPathFinalize(nullptr); }
  void TearDown() override { QELSysRscInstallPathFinalize(nullptr); }
};

TEST_F(ResourcePaths, AnEmptyOrMissingListBuildsNothing) {
  QELSysRscInstallPathHandler slot = nullptr;
  EXPECT_EQ(QELSysRscInstallPathInitialize(nullptr, "b", nullptr), E_FAIL);
  // The slot must stay null after the failure, so the caller is left with nothing to finalise.
  EXPECT_EQ(QELSysRscInstallPathInitialize("", "b", &slot), E_FAIL);
  EXPECT_EQ(slot, nullptr);
  EXPECT_TRUE(ProcessInstallDirectoriesForTest().empty());
  EXPECT_EQ(QELSysSOProcessRegVEKInstallPath("C:\\a", 0), nullptr) << "no process-wide array";
}

TEST_F(ResourcePaths, TheFirstPublishedProcessArrayStaysUntilFinalised) {
  // A null slot publishes the array for the whole process. The text gives four pieces: "C:\one",
  // the empty one between the two semicolons, "D:\two" and the empty one after the last semicolon.
  // AddEnvVariable differs here: it drops an empty last piece.
  ASSERT_EQ(QELSysRscInstallPathInitialize("C:\\one;;D:\\two;", nullptr, nullptr), S_OK);
  EXPECT_EQ(ProcessInstallDirectoriesForTest(), (std::vector<std::string>{"C:\\one", "", "D:\\two", ""}))
      << "every piece counts, empty ones too";
  // The result is S_OK although the new array is not kept, so a caller can't tell from it which
  // array is in force.
  ASSERT_EQ(QELSysRscInstallPathInitialize("E:\\other", "b", nullptr), S_OK);
  EXPECT_EQ(ProcessInstallDirectoriesForTest().front(), "C:\\one") << "a second array is dropped";
  EXPECT_EQ(QELSysRscInstallPathFinalize(nullptr), S_OK);
  EXPECT_TRUE(ProcessInstallDirectoriesForTest().empty());
  EXPECT_EQ(QELSysRscInstallPathFinalize(nullptr), S_OK) << "an empty slot is fine";
}

TEST_F(ResourcePaths, InstallDirectoryListIsBuiltOnceUnlessReset) {
  ASSERT_EQ(QELSysRscInstallPathInitialize("C:\\inst", "b", nullptr), S_OK);
  std::vector<std::string> texts;
  // Initialising also builds the install-directory list, from the variable and not from "C:\inst".
  // With n semicolons it has n + 1 texts; when the variable is empty this part is skipped, as
  // there is no known list to compare with.
  const std::string variable = InstallPathVariable();
  if (!variable.empty()) {
    ASSERT_TRUE(ProcessInstallDirectoryListForTest(texts)) << "built from VEKInstallPath";
    EXPECT_EQ(texts.size(), static_cast<size_t>(std::count(variable.begin(), variable.end(), ';') + 1));
  }
  // Drops whatever list the variable gave, so the next registration has to build one and the
  // results below don't depend on the environment.
  QELSysSOProcessCleanVEKInstallPath();
  EXPECT_FALSE(ProcessInstallDirectoryListForTest(texts));
  // With 0 as the second argument a list is built only if there is none; with 1 the old list is
  // dropped first, even when there is no text to build a new one from.
  QELSysRscListSearchPath* list = QELSysSOProcessRegVEKInstallPath("C:\\a;C:\\b", 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(QELSysSOProcessRegVEKInstallPath(nullptr, 0), list) << "an existing list is returned";
  EXPECT_EQ(QELSysSOProcessRegVEKInstallPath("C:\\c", 0), list) << "and not rebuilt";
  ASSERT_TRUE(ProcessInstallDirectoryListForTest(texts));
  EXPECT_EQ(texts, (std::vector<std::string>{"C:\\a", "C:\\b"}));
  ASSERT_NE(QELSysSOProcessRegVEKInstallPath("C:\\c", 1), nullptr);
  ASSERT_TRUE(ProcessInstallDirectoryListForTest(texts));
  EXPECT_EQ(texts, (std::vector<std::string>{"C:\\c"}));
  EXPECT_EQ(QELSysSOProcessRegVEKInstallPath(nullptr, 1), nullptr) << "reset without a list to build";
  EXPECT_EQ(QELSysSOProcessCleanVEKInstallPath(), nullptr);
  EXPECT_FALSE(ProcessInstallDirectoryListForTest(texts));
}

TEST_F(ResourcePaths, CallerSlotsStayRegisteredUntilTheirFinalisation) {
  QELSysRscInstallPathHandler first = nullptr;
  QELSysRscInstallPathHandler second = nullptr;
  ASSERT_EQ(QELSysRscInstallPathInitialize("C:\\x", "b", &first), S_OK);
  ASSERT_EQ(QELSysRscInstallPathInitialize("C:\\y", "b", &second), S_OK);
  // The slot already holds the array for "C:\x". Reusing it must not register it twice, which is
  // why the loop below finds two slots after three builds.
  ASSERT_EQ(QELSysRscInstallPathInitialize("C:\\z", "b", &first), S_OK) << "a slot takes a new array";
  EXPECT_NE(first, nullptr);
  EXPECT_TRUE(ProcessInstallDirectoriesForTest().empty()) << "caller arrays are not the process-wide one";
  int finalised = 0;
  // Finalising a slot must also take it out of the registry, or this loop would get the same slot
  // again; the bound of 3 stops it then. The registry hands out the addresses of the local
  // variables, so both have to be finalised before the test returns.
  while (QELSysRscInstallPathHandler* slot = vek::storage::FirstRegisteredInstallPathSlot()) {
    ASSERT_LT(++finalised, 3) << "each slot once";
    EXPECT_EQ(QELSysRscInstallPathFinalize(slot), S_OK);
    EXPECT_EQ(*slot, nullptr);
  }
  EXPECT_EQ(finalised, 2);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
}

TEST_F(ResourcePaths, BundleNameDefaultsWhenVEKBundleNameIsUnset) {
  // The marker text shows that the call replaces the old value even when it falls back to the
  // default name.
  VEKUnicodeString name("<untouched>");
  EXPECT_EQ(QELSysRscGetBundleName(name), S_OK);
  const char* expected = std::getenv("VEKBundleName");
  EXPECT_STREQ(name.ConvertToChar(), expected != nullptr && *expected != '\0' ? expected : "Bundle.QELRsc");
}

TEST(ResourceSearchPath, TextsAreStoredNormalised) {
  // The "\\?\" prefix goes, and "\\?\UNC\" becomes "\\". The drive letter is raised and slashes
  // are turned only in a text with ":\", so "c:\a/b/c" becomes "C:\a\b\c" while the share path
  // keeps its "/x".
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {"\\\\?\\c:\\dir/sub", "C:\\dir\\sub"},
      {"c:/dir", "c:/dir"},  // no ":\": left as it is
      {"c:\\a/b/c", "C:\\a\\b\\c"},
      {"\\\\?\\UNC\\srv\\share/x", "\\\\srv\\share/x"},
      {"res/img", "res/img"},
      {"", ""},
  };
  for (const Case& c : cases) {
    QELSysRscSearchPath path;
    ASSERT_EQ(path.Add(c.given), S_OK) << c.given;
    EXPECT_EQ(vek::storage::ListTexts(path.GetSearchPathImpl()->GetList()), std::vector<std::string>{c.stored})
        << c.given;
  }
  QELSysRscSearchPath path;
  // The cast picks the text overload, since Add also takes a QELSysPath.
  EXPECT_EQ(path.Add(static_cast<const char*>(nullptr)), E_FAIL);
  QELSysPath drive;
  drive.Set("C:\\from\\path");
  ASSERT_EQ(path.Add(drive), S_OK);
  EXPECT_EQ(vek::storage::ListTexts(path.GetSearchPathImpl()->GetList()),
            std::vector<std::string>{"C:\\from\\path"});
}

TEST(ResourceSearchPath, AddEnvVariableCountsEveryPiece) {
  // A semicolon ends a piece, and what follows the last one counts only if it isn't empty. So ";"
  // gives one empty piece, "a;" gives one and "" gives none.
  struct Case {
    const char* list;
    int count;
    std::vector<std::string> texts;
  } cases[] = {
      {"a;;b", 3, {"a", "", "b"}},
      {"a;", 1, {"a"}},  // no empty last piece
      {"a", 1, {"a"}},
      {"", 0, {}},
      {";", 1, {""}},
  };
  for (const Case& c : cases) {
    QELSysRscSearchPath path;
    EXPECT_EQ(path.AddEnvVariable(c.list), c.count) << c.list;
    EXPECT_EQ(vek::storage::ListTexts(path.GetSearchPathImpl()->GetList()), c.texts) << c.list;
    EXPECT_EQ(path.GetCount(), c.count);
  }
  QELSysRscSearchPath path;
  EXPECT_EQ(path.AddEnvVariable(nullptr), 0);
  // A list longer than the stack buffer splits the same way.
  std::string longList(5000, 'x');
  longList += ";y;z";
  EXPECT_EQ(path.AddEnvVariable(longList.c_str()), 3);
  EXPECT_EQ(vek::storage::ListTexts(path.GetSearchPathImpl()->GetList()).back(), "z");
}

class ResourceMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The array is kept in the fixture's own slot, which TearDown must finalise while the member
    // still exists. The process-wide array is not touched.
    ASSERT_EQ(QELSysRscInstallPathInitialize("C:\\nowhere\\D1;C:\\nowhere\\D2", "b", &array_), S_OK);
    // The reset flag replaces any list that the initialisation took from VEKInstallPath, so the
    // merge tests run against exactly D1 and D2, in that order.
    ASSERT_NE(QELSysSOProcessRegVEKInstallPathEx(array_, "C:\\nowhere\\D1;C:\\nowhere\\D2", 1), nullptr);
  }
  void TearDown() override { QELSysRscInstallPathFinalize(&array_); }
  std::vector<std::string> Texts(QELSysRscSearchPath& path) {
    return vek::storage::ListTexts(path.GetSearchPathImpl()->GetList());
  }
  QELSysRscInstallPathHandler array_ = nullptr;
};

TEST_F(ResourceMerge, TheInstallDirectoryRunBecomesOneRelativeEntry) {
  QELSysRscSearchPath path;
  // Entries 1 and 2 are D1 and D2 in list order with the same rest, "res", so they collapse into
  // "res". The relative path "img" is then appended to the three entries that remain.
  ASSERT_EQ(path.AddEnvVariable("X;C:\\nowhere\\D1\\res;C:\\nowhere\\D2\\res;Y"), 4);
  int count = 0;
  ASSERT_EQ(QELSysSOProcessEx(array_, &path, "img", &count), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Texts(path), (std::vector<std::string>{"X\\img", "res\\img", "Y\\img"}));
  // The merge info keeps the index where the run began and how many texts it replaced. GetCount
  // adds the hidden ones back: 3 entries stand for 4 positions.
  int start = 0, merged = 0;
  path.GetSearchPathImpl()->GetMergedInfo(start, merged);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(merged, 2);
  EXPECT_EQ(path.GetCount(), 4);

  // Positions: as they are before the run, the merged entry inside, shifted after it.
  path.GetSearchPathImpl()->GetList()->Erase();
  // The start 1 and length 2 of the first merge belong to the erased texts. A start of -1 means
  // that no run is merged.
  path.GetSearchPathImpl()->SetMergedInfo(-1, 0);
  ASSERT_EQ(path.AddEnvVariable("top;C:\\nowhere\\D1\\res;C:\\nowhere\\D2\\res;end"), 4);
  ASSERT_EQ(QELSysSOProcessEx(array_, &path, "img", &count), S_OK);
  // Callers keep counting in the old positions. With start 1 and length 2, positions 1 and 2 both
  // give entry 1, and position 3 gives entry 3 - (2 - 1) = 2, "end\img". Position 4 is past the
  // end.
  struct Case {
    int position;
    const char* text;
  } cases[] = {{0, "top\\img"}, {1, "res\\img"}, {2, "res\\img"}, {3, "end\\img"}, {4, nullptr}, {-1, nullptr}};
  for (const Case& c : cases) {
    QELSysPath out;
    QELSysPath* target = &out;
    const HRESULT hr = path.GetSearchPathImpl()->GetSearchPath(target, c.position);
    if (c.text == nullptr) {
      EXPECT_EQ(hr, E_FAIL) << c.position;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << c.position;
    EXPECT_TRUE(out == c.text) << c.position << " " << out.ToString().ConvertToChar();
  }
  QELSysPath* none = nullptr;
  EXPECT_EQ(path.GetSearchPathImpl()->GetSearchPath(none, 0), E_FAIL);
}

TEST_F(ResourceMerge, RunsThatDoNotMatchWholeAreNotMerged) {
  // A run needs every install directory, in list order, side by side and with the same rest. In
  // the first case D1 is followed by Q and stays whole; the run begins at index 2 and becomes "b".
  // The reversed pair D2, D1 is no run.
  struct Case {
    const char* list;
    const char* relative;
    std::vector<std::string> texts;
    int start;
  } cases[] = {
      // D1 then something else, then the full run later.
      {"C:\\nowhere\\D1\\a;Q;C:\\nowhere\\D1\\b;C:\\nowhere\\D2\\b", "r",
       {"C:\\nowhere\\D1\\a\\r", "Q\\r", "b\\r"}, 2},
      {"C:\\nowhere\\D1\\a;Q", "r", {"C:\\nowhere\\D1\\a\\r", "Q\\r"}, -1},
      {"C:\\nowhere\\D2\\a;C:\\nowhere\\D1\\a", nullptr, {"C:\\nowhere\\D2\\a", "C:\\nowhere\\D1\\a"}, -1},
      // The last directory with nothing after it: the relative path itself.
      {"C:\\nowhere\\D1;C:\\nowhere\\D2", "r", {"r"}, 0},
      {"C:\\nowhere\\D1;C:\\nowhere\\D2", nullptr, {""}, 0},
      {"C:\\nowhere\\D1", "r", {"C:\\nowhere\\D1\\r"}, -1},  // fewer texts than directories
      {";x", "r", {"", "x\\r"}, -1},                            // an empty text stays empty
  };
  for (const Case& c : cases) {
    QELSysRscSearchPath path;
    path.AddEnvVariable(c.list);
    ASSERT_EQ(QELSysSOProcessEx(array_, &path, c.relative, nullptr), S_OK) << c.list;
    EXPECT_EQ(Texts(path), c.texts) << c.list;
    int start = 0, merged = 0;
    path.GetSearchPathImpl()->GetMergedInfo(start, merged);
    EXPECT_EQ(start, c.start) << c.list;
  }
}

TEST_F(ResourceMerge, MissingPartsAreRefusedOrLeftAlone) {
  QELSysRscSearchPath path;
  path.Add("C:\\nowhere\\D1\\x");
  EXPECT_EQ(QELSysSOProcessEx(nullptr, &path, "r", nullptr), E_FAIL);
  // A missing search path leaves nothing to do and succeeds, whereas a missing array is an error.
  EXPECT_EQ(QELSysSOProcessEx(array_, nullptr, "r", nullptr), S_OK);
  QELSysSOProcessCleanVEKInstallPathEx(array_);
  EXPECT_EQ(QELSysSOProcessEx(array_, &path, "r", nullptr), E_FAIL) << "no install-directory list";
  EXPECT_EQ(QELSysSOProcessRegVEKInstallPathEx(array_, nullptr, 0), nullptr);
  // An empty text builds a list of one empty directory here, while a null text builds none and
  // AddEnvVariable("") adds no piece.
  ASSERT_NE(QELSysSOProcessRegVEKInstallPathEx(array_, "", 0), nullptr);
  EXPECT_EQ(QELSysSOProcessEx(array_, &path, "r", nullptr), S_OK) << "one empty directory";
}

TEST_F(ResourcePaths, TheBundleNameHasATextForm) {
  VEKUnicodeString name;
  QELSysRscGetBundleName(name);
  const char* text = nullptr;
  EXPECT_EQ(QELSysRscGetBundleName(text), S_OK);
  EXPECT_STREQ(text, name.ConvertToChar());
}

TEST_F(ResourcePaths, IsInitializedBuildsTheArrayOfASlot) {
  QELSysRscInstallPathHandler slot = nullptr;
  // The slot is empty, so the call tries to build its array from VEKInstallPath before it answers.
  const bool built = QELSysRscIsInitialized(&slot);
  if (InstallPathVariable().empty()) {
    EXPECT_FALSE(built);
    return;
  }
  const char* disabled = std::getenv("VEKBundleDisable");
  // VEKBundleDisable counts by being present, even with an empty value. It turns the answer to
  // false but the array is built all the same, so the slot needs finalising whatever the call
  // returned.
  EXPECT_EQ(built, disabled == nullptr);
  EXPECT_NE(slot, nullptr);
  EXPECT_EQ(QELSysRscFinalizeEx(&slot), S_OK);
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
