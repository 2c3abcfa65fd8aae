// The install data: the file beside an installation folder, its members and product list, and the
// installer's keys of the machine hive that stand in for it (a copied child for the executable's
// own folder).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <veksys/appupgrade.h>
#include <veksys/jsonreader.h>

#include "cloud/upgrade/install_data.h"
#include "platform/registry/registry_store.h"
#include "platform/system/environ.h"
#include "tests/support/probe.h"

namespace {

namespace fs = std::filesystem;
using namespace vek::upgrade;
// Result for JSON that can be read but does not have the expected members or types. The literal
// lies above the signed 32-bit range, hence the cast, and the value is negative and so counts as a
// failure.
constexpr HRESULT kInvalidFormat = static_cast<HRESULT>(0x803D0000);
// The HRESULT form of the Win32 error "file not found", returned when no registry.json exists for
// the install path.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);

// Widens char by char without decoding, so it is right for ASCII text only, which is what the keys
// and values here are made of.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A temporary folder tree and machine hive, the install path and the fallback switch of this test.
class InstallData : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "veksys-upgrade-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern holds the real folder name only
    // after this call and is copied to m_dir below.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    fs::create_directories(m_dir / "hive");
    vek::platform::SetEnvironmentValue(vek::platform::kRegistryRootVariable, (m_dir / "hive").c_str());
    // The variable switches the fallback off even with an empty value. The tests in this process
    // therefore see the file's own result and not that of the registry.
    vek::platform::SetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_NOREGISTRYFALLBACK", "");
  }
  void TearDown() override {
    vek::platform::SetEnvironmentValue(vek::platform::kRegistryRootVariable, nullptr);
    vek::platform::SetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_NOREGISTRYFALLBACK", nullptr);
    vek::platform::SetEnvironmentValue("VEKInstallPath", nullptr);
    // With an error code given, remove_all reports a failure there instead of throwing out of
    // TearDown.
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }

  // <dir>/<root>/<folder> with <dir>/<root>/InstallData/registry.json holding content beside it.
  std::string Folder(const std::string& root, const std::string& folder, const char* content) {
    // InstallData lies beside the folder and not in it, so folders under one root share a
    // registry.json. Null content makes the folder without the file. The returned path is what the
    // tests put in the install path.
    fs::create_directories(m_dir / root / folder);
    if (content != nullptr) {
      fs::create_directories(m_dir / root / "InstallData");
      std::ofstream(m_dir / root / "InstallData" / "registry.json") << content;
    }
    return (m_dir / root / folder).string();
  }
  void InstallPath(const std::string& value) { vek::platform::SetEnvironmentValue("VEKInstallPath", value.c_str()); }

  // Writes a string value (a null value only creates the key) under HKEY_LOCAL_MACHINE\key.
  static void SetKey(const std::string& key, const char* name = nullptr, const std::string& value = "") {
    // RegCreateKeyExW opens a key that is there already, so repeated calls add values to the same
    // key.
    HKEY handle = nullptr;
    ASSERT_EQ(vek::platform::RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    if (name != nullptr) {
      const std::u16string data = Wide(value);
      // The size is in bytes and includes the terminating null: "SP2" is (3 + 1) * 2 = 8 bytes.
      ASSERT_EQ(vek::platform::RegSetValueExW(handle, Wide(name).c_str(), 0, REG_SZ,
                                              reinterpret_cast<const BYTE*>(data.c_str()),
                                              static_cast<DWORD>((data.size() + 1) * sizeof(char16_t))),
                ERROR_SUCCESS);
    }
    vek::platform::RegCloseKey(handle);
  }
  // An installation key with its values and products.
  static void SetInstall(const std::string& key, const std::string& path, const std::vector<std::string>& products) {
    SetKey(key, "Path", path);
    // The blanks here and the tab in the next value are there for the reader to trim: "pkg7" and
    // "SP2" are expected back.
    SetKey(key, "PkgId", " pkg7 ");
    SetKey(key, "SPlevel", "SP2\t");
    SetKey(key, "Type", "Full");
    SetKey(key, "Osds", "osds1");
    // The prd key is created even for an empty product list, since a missing one makes the reading
    // of the values fail.
    SetKey(key + "\\prd");
    // A product is the name of a value below prd, and the data of that value stays empty.
    for (const std::string& product : products) SetKey(key + "\\prd", product.c_str(), "");
  }

  fs::path m_dir;
};

// The products cover the forms that matter for stripping: one extension, a leading dot, no dot,
// and several dots.
constexpr char kFull[] =
    R"({"Type": "Full", "InstallationType": "K9x", "PkgId": "p1", "SPlevel": "SP3", "Osds": "o1",)"
    R"( "prd": ["ABC.prd", ".x", "plain", "a.b.c"]})";

// Reads one file with and without stripping. Apart from the product names, both runs must fill the
// description alike.
TEST_F(InstallData, FileMembersFillTheDescription) {
  InstallPath(Folder("r", "code", kFull));
  for (bool strip : {true, false}) {
    QELSysAppUpgradeParamCheck description;
    // A nonzero start shows that the index is set back to 0 along with the new product list.
    description.m_currentProductIndex = 9;
    ASSERT_EQ(QELSysAppUpgradeToolsGetAppData(&description, strip), S_OK);
    EXPECT_EQ(description.m_type, "Full");
    EXPECT_EQ(description.m_installationType, "K9x");
    EXPECT_EQ(description.m_pkgId, "p1");
    EXPECT_EQ(description.m_spLevel, "SP3");
    EXPECT_EQ(description.m_osds, "o1");
    EXPECT_EQ(description.m_currentProductIndex, 0u);
    // Stripping cuts at the first dot and not at the last, so "a.b.c" becomes "a". A name that
    // starts with a dot is kept whole, since the cut would leave nothing of ".x".
    const std::vector<VEKUnicodeString> stripped{"ABC", ".x", "plain", "a"};
    const std::vector<VEKUnicodeString> whole{"ABC.prd", ".x", "plain", "a.b.c"};
    EXPECT_EQ(description.m_products, strip ? stripped : whole);
  }
  EXPECT_EQ(QELSysAppUpgradeToolsGetAppData(nullptr, true), E_INVALIDARG);
}

// The members are read one by one into the description, and reading stops at the first fault. A
// caller that gets a failure may therefore hold a half-filled description: with a bad Osds or prd
// the new Type is already in place, with a bad Type the old one remains.
TEST_F(InstallData, FileNotInTheExpectedFormIsRefused) {
  struct Case {
    const char* content;
    HRESULT result;
    const char* typeAfter;  // members read before the fault stay set
  } cases[] = {
      {R"({"Type": "T", "InstallationType": "I", "PkgId": "p", "SPlevel": "s", "Osds": "o", "prd": ["a", "b", 3]})",
       kInvalidFormat, "T"},
      {R"({"Type": "T", "InstallationType": "I", "PkgId": "p", "SPlevel": "s", "prd": []})", kInvalidFormat, "T"},
      {R"({"Type": 5, "InstallationType": "I", "PkgId": "p", "SPlevel": "s", "Osds": "o", "prd": []})",
       kInvalidFormat, "before"},
      {R"({"Type": "T", "InstallationType": "I", "PkgId": "p", "SPlevel": "s", "Osds": "o", "prd": "a"})",
       kInvalidFormat, "T"},
      {R"({"Type": "T", "InstallationType": "I", "PkgId": "p", "SPlevel": "s", "Osds": "o", "prd": []})", S_OK, "T"},
      {"", kInvalidFormat, "before"},        // an empty file reads as a null value
      {"[1, 2]", kInvalidFormat, "before"},  // not an object
  };
  // Each case gets a root of its own, r0, r1 and so on, so no case can read the file of another.
  int n = 0;
  for (const Case& c : cases) {
    InstallPath(Folder("r" + std::to_string(n++), "code", c.content));
    QELSysAppUpgradeParamCheck description;
    description.m_type = "before";
    EXPECT_EQ(QELSysAppUpgradeToolsGetAppData(&description, true), c.result) << c.content;
    EXPECT_EQ(description.m_type, c.typeAfter) << c.content;
  }
  // Text that does not parse is the file's own failure, passed on with the fallback off.
  InstallPath(Folder("bad", "code", "{\"Type\": "));
  QELSysAppUpgradeParamCheck description;
  // Unlike the empty file above, this text breaks off inside an object. The exact code belongs to
  // the parser, so any negative result is accepted.
  EXPECT_LT(QELSysAppUpgradeToolsGetAppData(&description, true), 0);
}

// The entries of the list are tried from left to right, and the first with a registry.json beside
// it wins. An entry without the file, or one that does not exist, is passed over. The files hold
// nothing but prd, which is enough for the product list although the full description needs the
// other members too.
TEST_F(InstallData, InstallPathEntriesAreTriedInOrder) {
  const std::string none = Folder("none", "code", nullptr);
  const std::string first = Folder("first", "code", R"({"prd": ["first"]})");
  const std::string second = Folder("second", "code", R"({"prd": ["second"]})");
  struct Case {
    std::string list;
    const char* product;  // null: no file
  } cases[] = {
      {none + ";" + second, "second"},  // the text after the last ";" counts
      {first + ";" + second, "first"},
      {second + ";" + first, "second"},
      {none, nullptr},
      {(m_dir / "missing").string() + ";" + first, "first"},
  };
  for (const Case& c : cases) {
    InstallPath(c.list);
    // The old entry proves that the list is replaced and not appended to.
    std::vector<VEKUnicodeString> products{"stale"};
    const bool strip = false;
    const HRESULT result = QELSysAppUpgradeToolsGetPrdList(products, strip);
    if (c.product == nullptr) {
      // The missing file shows up in three ways: the product list answers E_FAIL, the path comes
      // back empty, and the JSON reader answers the file-not-found code.
      EXPECT_EQ(result, E_FAIL) << c.list;
      VEKUnicodeString path;
      QELSysAppUpgradeToolsGetRegistryJsonPath(path, VEKUnicodeString());
      EXPECT_TRUE(path.IsEmpty());
      QELSysJSONValue value;
      EXPECT_EQ(QELSysAppUpgradeToolsGetRegistryJson(value), kNotFound);
      continue;
    }
    ASSERT_EQ(result, S_OK) << c.list;
    EXPECT_EQ(products, std::vector<VEKUnicodeString>{c.product}) << c.list;
  }
  // A start folder comes before the install path.
  InstallPath(first);
  VEKUnicodeString path;
  QELSysAppUpgradeToolsGetRegistryJsonPath(path, VEKUnicodeString(second.c_str()));
  // SearchSubString answers -1 when the text is missing, so any other value means that the path
  // leads into the tree "second".
  EXPECT_NE(path.SearchSubString("second", 0), -1) << path.ConvertToChar();
}

// The reader takes the array itself and not the object around it. The output is emptied first and
// then filled up to the first element that is not a string, so "b" is kept and "c" after the 3 is
// not reached.
TEST_F(InstallData, ProductListIsCutAtTheFirstNonStrings) {
  QELSysJSONValue value;
  QELSysJSON parser;
  ASSERT_EQ(parser.Load(value, R"(["a.x", "b", 3, "c"])"), S_OK);
  std::vector<VEKUnicodeString> products{"stale"};
  EXPECT_EQ(QELSysAppUpgradeToolsExtractJsonPrd(value, products, true), kInvalidFormat);
  EXPECT_EQ(products, (std::vector<VEKUnicodeString>{"a", "b"}));
  ASSERT_EQ(parser.Load(value, R"({"prd": []})"), S_OK);
  EXPECT_EQ(QELSysAppUpgradeToolsExtractJsonPrd(value, products, true), kInvalidFormat);
  // An object is refused before anything is added, and the two products of the call above are gone
  // as well.
  EXPECT_TRUE(products.empty());
  ASSERT_EQ(parser.Load(value, "[]"), S_OK);
  EXPECT_EQ(QELSysAppUpgradeToolsExtractJsonPrd(value, products, true), S_OK);
}

// Installations lie directly below this key with their values in the installation key itself.
constexpr char kCommon[] = "SOFTWARE\\Morvaine Tellex\\K9_Common";
// Below this key comes a release, then the installation, and the values sit one level further down
// in "!".
constexpr char kReleases[] = "SOFTWARE\\Morvaine Tellex\\K9";
// The installation root is what precedes win_b64\code\bin, so this program belongs to C:\opt\inst.
constexpr char kExe[] = "C:\\opt\\inst\\win_b64\\code\\bin\\app.exe";

// The root is derived from the executable's path and compared with the Path value of the
// installation keys. The flag picks the place to search: true for the common key, false for the
// release keys.
TEST_F(InstallData, InstallationKeyIsFoundByItsPath) {
  SetInstall(std::string(kCommon) + "\\inst0", "C:\\other", {});
  // The comparison ignores case and surrounding blanks, so "c:\OPT\INST " matches the root
  // C:\opt\inst.
  SetInstall(std::string(kCommon) + "\\inst1", "c:\\OPT\\INST ", {});  // other case and a blank
  VEKUnicodeString keyPath, name;
  EXPECT_EQ(AppUpgradeFindInstallRoots(kExe, true, keyPath, name), S_OK);
  EXPECT_EQ(name, "inst1");
  EXPECT_EQ(keyPath, "SOFTWARE\\Morvaine Tellex\\K9_Common\\inst1");

  // Another executable: no installation matches, each being readable.
  EXPECT_EQ(AppUpgradeFindInstallRoots("C:\\else\\win_b64\\code\\bin\\app.exe", true, keyPath, name), S_FALSE);
  // Outside the installation's bin folder.
  EXPECT_EQ(AppUpgradeFindInstallRoots("C:\\opt\\inst\\app.exe", true, keyPath, name), E_FAIL);
  // No release keys yet.
  EXPECT_EQ(AppUpgradeFindInstallRoots(kExe, false, keyPath, name), E_FAIL);

  // Release keys keep their values in the subkey "!".
  SetInstall(std::string(kReleases) + "\\R2024\\instB\\!", "C:\\elsewhere", {});
  // The first release does not match, so the search has to move on to the next one.
  SetInstall(std::string(kReleases) + "\\R2025\\instC\\!", "C:\\opt\\inst", {});
  EXPECT_EQ(AppUpgradeFindInstallRoots(kExe, false, keyPath, name), S_OK);
  EXPECT_EQ(name, "instC");
  // The name is that of the installation, but the key path goes down to "!", where the values can
  // be read.
  EXPECT_EQ(keyPath, "SOFTWARE\\Morvaine Tellex\\K9\\R2025\\instC\\!");
}

// The hive grows from step to step and the calls depend on that order: first no key, then an empty
// one, then an installation without a Path, then one that can be read.
TEST_F(InstallData, UnreadableInstallationsFailTheMatch) {
  VEKUnicodeString keyPath, name;
  EXPECT_EQ(AppUpgradeReadInstallKeys(kCommon, "C:\\opt\\inst", true, keyPath, name), E_FAIL);  // no key
  SetKey(kCommon);
  EXPECT_EQ(AppUpgradeReadInstallKeys(kCommon, "C:\\opt\\inst", true, keyPath, name), E_FAIL);  // no subkeys
  SetKey(std::string(kCommon) + "\\noPath", "Other", "x");
  EXPECT_EQ(AppUpgradeReadInstallKeys(kCommon, "C:\\opt\\inst", true, keyPath, name), E_FAIL);
  // Not common: the values sit below "!", which this key lacks.
  SetKey(std::string(kCommon) + "\\zz", "Path", "C:\\opt\\inst");
  EXPECT_EQ(AppUpgradeReadInstallKeys(kCommon, "C:\\opt\\inst", false, keyPath, name), E_FAIL);
  // The key without a Path is still there, so an unreadable installation does not spoil a match
  // found in another.
  EXPECT_EQ(AppUpgradeReadInstallKeys(kCommon, "C:\\opt\\inst", true, keyPath, name), S_OK);
  EXPECT_EQ(name, "zz");
}

// Reads a key's values and product names without a search. The blanks around PkgId and SPlevel are
// trimmed, and the names are stripped as they are for the file.
TEST_F(InstallData, InstallationValuesAndProductNamesAreRead) {
  // The two lengths mark the limit for a product name: 62 characters are read, while one name of
  // 63 makes the whole call fail.
  const std::string name62(62, 'p'), name63(63, 'q');
  const std::string key = std::string(kCommon) + "\\inst1";
  SetInstall(key, "C:\\opt\\inst", {"ABC.prd", ".x", name62});
  QELSysAppUpgradeParamCheck description;
  // The old product must be gone after the call, which shows that the list is replaced.
  description.m_products = {"stale"};
  ASSERT_EQ(QELSysAppUpgradeToolsGetAppKeyValues(&description, key.c_str(), true), S_OK);
  EXPECT_EQ(description.m_pkgId, "pkg7");
  EXPECT_EQ(description.m_spLevel, "SP2");
  EXPECT_EQ(description.m_type, "Full");
  EXPECT_EQ(description.m_osds, "osds1");
  EXPECT_EQ(description.m_products, (std::vector<VEKUnicodeString>{"ABC", ".x", name62.c_str()}));

  SetKey(key + "\\prd", name63.c_str(), "");
  EXPECT_EQ(QELSysAppUpgradeToolsGetAppKeyValues(&description, key.c_str(), false), E_FAIL);
  EXPECT_EQ(QELSysAppUpgradeToolsGetAppKeyValues(nullptr, key.c_str(), false), E_INVALIDARG);
  EXPECT_EQ(QELSysAppUpgradeToolsGetAppKeyValues(&description, (key + "x").c_str(), false), E_FAIL);
  const std::string partial = std::string(kCommon) + "\\partial";
  // Values are added one at a time to show that Osds and the prd key are both required: the call
  // still fails after Osds is set, as there is no prd.
  SetKey(partial, "PkgId", "p");
  SetKey(partial, "SPlevel", "s");
  SetKey(partial, "Type", "t");
  EXPECT_EQ(QELSysAppUpgradeToolsGetAppKeyValues(&description, partial.c_str(), false), E_FAIL);  // no Osds
  SetKey(partial, "Osds", "o");
  EXPECT_EQ(QELSysAppUpgradeToolsGetAppKeyValues(&description, partial.c_str(), false), E_FAIL);  // no prd
}

// The whole fallback, from a child whose executable sits in an installation's bin folder.
TEST_F(InstallData, FallbackFindsTheRunningInstallation) {
  const fs::path bin = m_dir / "inst" / "win_b64" / "code" / "bin";
  fs::create_directories(bin);
  const fs::path probe = bin / "upgrade_tools_probe";
  // The child has to run from this folder, since the fallback derives the installation from the
  // path of the running executable.
  fs::copy_file(std::string(VEKSYS_PROBE_DIR) + "/upgrade_tools_probe", probe);
  // The Linux path is turned into Windows form to match how the fallback sees the executable:
  // /tmp/x/INST becomes C:\tmp\x\INST. The capitals differ from the real folder "inst" and so test
  // the comparison that ignores case.
  std::string root = "C:" + (m_dir / "INST").string();
  for (char& c : root) c = c == '/' ? '\\' : c;
  SetInstall(std::string(kCommon) + "\\inst0", "C:\\elsewhere", {});
  SetInstall(std::string(kCommon) + "\\inst1", root + " ", {"ABC.prd", ".x"});
  const std::string hive = std::string(vek::platform::kRegistryRootVariable) + "=" + (m_dir / "hive").string();
  // The fixture has set the variable that switches the fallback off, so it has to be removed from
  // the child's environment for the fallback to run.
  const std::vector<std::string> unset{"QEL_ZORL_CHECK_UPDATE_NOREGISTRYFALLBACK", "VEKInstallPath"};
  // Names a folder that does not exist, so the file cannot be found and the fallback is reached.
  const std::string noFile = "VEKInstallPath=" + (m_dir / "nowhere").string();

  // The last two lists are the variables to set and the variables to remove in the child.
  auto r = vek::test::RunProbe(probe.string(), {"appdata"}, {hive, noFile, "QELSysTrace=-E AppUpgrade"}, unset);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("hr=0x00000000\n"), std::string::npos) << r.out;
  // The installation type is the name of the matching key here, since the key has no value for it,
  // while the file has a member of its own.
  EXPECT_NE(r.out.find("installationType=inst1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pkgId=pkg7\nspLevel=SP2\nosds=osds1\nproducts=ABC,.x,\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Failed to load registry.json file, so try finding keys as fallback"), std::string::npos);

  // Switched off: the file's failure, the description untouched.
  r = vek::test::RunProbe(probe.string(), {"appdata"},
                          {hive, noFile, "QEL_ZORL_CHECK_UPDATE_NOREGISTRYFALLBACK=", "QELSysTrace=-E AppUpgrade"},
                          unset);
  EXPECT_NE(r.out.find("hr=0x80070002\ntype=\ninstallationType=untouched\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("registry fallback is deactivated"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("try finding keys as fallback"), std::string::npos) << r.err;

  // The same program outside an installation's bin folder.
  r = vek::test::RunProbe("upgrade_tools_probe", {"appdata"}, {hive, noFile, "QELSysTrace=-E AppUpgrade"}, unset);
  // When the fallback fails too, the caller gets the file's code and not that of the registry
  // search.
  EXPECT_NE(r.out.find("hr=0x80070002\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("QELSysAppUpgradeToolsGetAppData Registry key fallback failed"), std::string::npos);
}

// The description is read in a child so that its trace can be checked. Of the three elements "a"
// and "b" are added and the 3 stops the reader, which gives "expected 3, added 2".
TEST_F(InstallData, IncoherentProductListIsTraced) {
  const std::string folder =
      Folder("r", "code", R"({"Type": "T", "InstallationType": "I", "PkgId": "p", "SPlevel": "s", "Osds": "o",)"
                          R"( "prd": ["a", "b", 3]})");
  const auto r = vek::test::RunProbe("upgrade_tools_probe", {"appdata"},
                                     {"VEKInstallPath=" + folder, "QELSysTrace=-E AppUpgrade"});
  EXPECT_NE(r.out.find("hr=0x803D0000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("QELSysAppUpgradeToolsExtractJsonPrd Incoherence of JSON (expected 3, added 2)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("QELSysAppUpgradeToolsGetAppData JSON format is not has expected"), std::string::npos);
}

}  // namespace
