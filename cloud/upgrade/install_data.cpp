// The install data: "registry.json" beside the installation, and the installer's keys of the
// machine hive as the fallback.
#include "cloud/upgrade/install_data.h"

#include <cstdlib>
#include <string>

#include <veksys/environ.h>
#include <veksys/filestreams.h>
#include <veksys/jsonreader.h>
#include <veksys/path.h>
#include <veksys/processutils.h>
#include <veksys/registry.h>

#include "cloud/upgrade/upgrade_trace.h"
#include "platform/registry/registry_store.h"
#include "platform/system/environ.h"

namespace vek::upgrade {

namespace {

// Describes the current installation and its products, from a JSON file first and from registry
// keys when that file can't be loaded. QELSysAppUpgradeToolsGetAppData drives both ways: the
// file's members are copied into the description, or else the executable's path leads to an
// install key whose values are read. That key is sought under the common key first and then
// release by release. A file that loads but lacks a member ends in an error and doesn't start the
// fallback.
constexpr char kRelativeFile[] = "..\\InstallData\\registry.json";
constexpr char kCommonKey[] = "SOFTWARE\\Morvaine Tellex\\K9_Common";
constexpr char kReleaseKey[] = "SOFTWARE\\Morvaine Tellex\\K9";
// This tail is searched for in the executable's path, and what stands before it is the install
// root.
constexpr char kInstallRootEnd[] = "\\win_b64\\code\\bin";
// A subkey name is read into 256 units; a product name into 63 (62 and the NUL).
constexpr DWORD kSubkeyNameUnits = 256;
constexpr DWORD kProductNameUnits = 63;

// Copies unit by unit up to the NUL; a null pointer gives an empty string.
std::u16string Wide(const VEKUnicodeString& text) {
  const unsigned short* units = text.ConvertToUCChar();
  std::u16string out;
  for (; units != nullptr && *units != 0; ++units) out.push_back(static_cast<char16_t>(*units));
  return out;
}

// Null and empty texts become an empty string without calling BuildFromWChar.
VEKUnicodeString FromWide(const char16_t* text) {
  VEKUnicodeString out;
  if (text != nullptr && *text != 0) out.BuildFromWChar(text);
  return out;
}

// Works on UTF-8, where the ASCII blanks can't be part of a longer character. For " 12 " the first
// kept position is 1 and the last 2, so 2 - 1 + 1 = 2 characters remain; a text of blanks alone
// becomes empty.
VEKUnicodeString Trimmed(const VEKUnicodeString& text) {
  std::string narrow = Utf8(text);
  const char* blanks = " \t\r\n\v\f";
  const size_t first = narrow.find_first_not_of(blanks);
  if (first == std::string::npos) return VEKUnicodeString();
  narrow = narrow.substr(first, narrow.find_last_not_of(blanks) - first + 1);
  return FromUtf8(narrow);
}

// Cuts at the first dot: "AB.x.y" becomes "AB". A name without a dot, or with the dot in front,
// stays whole, so stripping can't empty it.
VEKUnicodeString Stripped(const VEKUnicodeString& name, bool strip) {
  if (!strip) return name;
  const int dot = name.SearchSubString(".", 0);
  return dot > 0 ? name.SubString(0, dot) : name;
}

// One key of the machine hive, opened for reading (never created).
struct OpenKey {
  QELSysHKEY key;
  bool Open(const VEKUnicodeString& path) {
    const std::u16string wide = Wide(path);
    return QELSysHKEY::RegOpenKeyW(HKEY_LOCAL_MACHINE, wide.c_str(), KEY_READ, key, false) == ERROR_SUCCESS;
  }
};

// A string value of key, trimmed: false when missing or of another type.
bool ReadText(const QELSysHKEY& key, const char16_t* name, VEKUnicodeString& out) {
  BYTE* data = nullptr;
  DWORD size = 0;
  DWORD type = 0;
  const LONG status = key.RegGetValueW(nullptr, name, RRF_RT_REG_SZ, &type, &data, &size);
  const bool ok = status == ERROR_SUCCESS && type == REG_SZ && data != nullptr;
  // out is written only on success; the data buffer is released in either case, as it belongs to
  // the caller.
  if (ok) out = Trimmed(FromWide(reinterpret_cast<const char16_t*>(data)));
  std::free(data);
  return ok;
}

// The subkey count of key: false when it cannot be read.
bool CountSubkeys(HKEY key, DWORD& count) {
  // Counts by enumerating up to the end of the list, so count is complete only when true is
  // returned.
  for (count = 0;; ++count) {
    char16_t name[kSubkeyNameUnits];
    // Reset in each round, because the call takes the buffer's size in this variable and puts the
    // name's length there.
    DWORD units = kSubkeyNameUnits;
    const LSTATUS status =
        vek::platform::RegEnumKeyExW(key, count, name, &units, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return true;
    // A name too long for the buffer still occupies an index, so it is counted; SubkeyName later
    // fails on it and the callers skip it.
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return false;
  }
}

bool SubkeyName(HKEY key, DWORD index, VEKUnicodeString& name) {
  char16_t buffer[kSubkeyNameUnits];
  DWORD units = kSubkeyNameUnits;
  if (vek::platform::RegEnumKeyExW(key, index, buffer, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  name = FromWide(buffer);
  return true;
}

// A missing or non-string member leaves out as it was.
bool ReadMember(QELSysJSONValue& root, const char* name, VEKUnicodeString& out) {
  QELSysJSONValue& member = root[name];
  if (!member.IsString()) return false;
  out = member.ToString(false);
  return true;
}

}  // namespace

// Looks from startFolder first, then from VEKInstallPath. When neither has the file, out is left
// untouched, so a caller that tests it for emptiness must pass an empty string.
void QELSysAppUpgradeToolsGetRegistryJsonPath(VEKUnicodeString& out, const VEKUnicodeString& startFolder) {
  const VEKUnicodeString relative(kRelativeFile);
  VEKUnicodeString found;
  if (!startFolder.IsEmpty() && QELFindFileByRelPath(relative, found, &startFolder)) {
    out = found;
    return;
  }
  VEKUnicodeString installPath;
  if (QELGetEnvInt("VEKInstallPath", &installPath) && !installPath.IsEmpty() &&
      QELFindFileByRelPath(relative, found, &installPath)) {
    out = found;
    return;
  }
  VEK_UPGRADE_WARNING("QELSysAppUpgradeToolsGetRegistryJsonPath registry.json file not found in %s",
                      installPath.ConvertToChar());
}

// Accepts only an array made wholly of strings. The loop stops at the first other element, and the
// shorter count reveals it: "A.x", 3, "B" leaves 1 product against 3 expected, hence
// kInvalidFormat. An empty array is valid.
HRESULT QELSysAppUpgradeToolsExtractJsonPrd(QELSysJSONValue& value, std::vector<VEKUnicodeString>& products,
                                            bool strip) {
  products.clear();
  if (!value.IsArray()) return kInvalidFormat;
  QELSysJSONArray& array = value.ToArray();
  const size_t count = static_cast<size_t>(array.Count());
  for (QELSysJSONValue* item = array.Begin(); item != array.End(); ++item) {
    if (!item->IsString()) break;
    products.push_back(Stripped(item->ToString(false), strip));
  }
  if (products.size() == count) return S_OK;
  VEK_UPGRADE_ERROR("QELSysAppUpgradeToolsExtractJsonPrd Incoherence of JSON (expected %zi, added %zi)", count,
                    products.size());
  return kInvalidFormat;
}

// S_OK means keyPath and installName belong to the match, S_FALSE lets the caller search
// elsewhere, and E_FAIL ends its search. keyPath is overwritten for each subkey tried, so it has a
// meaning only with S_OK.
HRESULT AppUpgradeReadInstallKeys(const VEKUnicodeString& key, const VEKUnicodeString& root, bool common,
                                  VEKUnicodeString& keyPath, VEKUnicodeString& installName) {
  OpenKey parent;
  if (!parent.Open(key)) return E_FAIL;
  DWORD count = 0;
  if (!CountSubkeys(parent.key, count)) return S_FALSE;
  // A key without subkeys is a failure, while one that can't be enumerated gives S_FALSE and lets
  // the search go on.
  if (count == 0) return E_FAIL;
  bool lastReadable = false;
  for (DWORD i = 0; i < count; ++i) {
    VEKUnicodeString name;
    // Cleared for each subkey, so without a match the final code depends on the last subkey alone:
    // S_FALSE if its Path could be read, E_FAIL if not.
    lastReadable = false;
    if (!SubkeyName(parent.key, i, name)) continue;
    keyPath = key + "\\" + name;
    // Below a release key the values lie one level deeper, in the subkey "!"; installName stays
    // the name without it.
    if (!common) keyPath += "\\!";
    OpenKey install;
    if (!install.Open(keyPath)) continue;
    VEKUnicodeString path;
    if (!ReadText(install.key, u"Path", path)) continue;
    lastReadable = true;
    // The first Path for which the comparison is positive ends the search; subkeys after it aren't
    // opened.
    if (path.Compare(root) > 0) {
      installName = name;
      return S_OK;
    }
  }
  return lastReadable ? S_FALSE : E_FAIL;
}

// An executable in "C:\K\win_b64\code\bin" has the root "C:\K"; a path without that tail can't be
// matched and fails at once.
HRESULT AppUpgradeFindInstallRoots(const VEKUnicodeString& executable, bool common, VEKUnicodeString& keyPath,
                                   VEKUnicodeString& installName) {
  const int end = executable.SearchSubString(kInstallRootEnd, 0);
  if (end < 0) return E_FAIL;
  const VEKUnicodeString root = executable.SubString(0, end);
  if (common) return AppUpgradeReadInstallKeys(kCommonKey, root, true, keyPath, installName);
  OpenKey releases;
  if (!releases.Open(kReleaseKey)) return E_FAIL;
  DWORD count = 0;
  if (!CountSubkeys(releases.key, count) || count == 0) return E_FAIL;
  // Starting from S_FALSE gets the loop going, and a release whose name can't be read leaves the
  // result alone, so the next one is tried.
  HRESULT result = S_FALSE;
  for (DWORD i = 0; i < count && result == S_FALSE; ++i) {
    VEKUnicodeString release;
    if (!SubkeyName(releases.key, i, release)) continue;
    // A match or an error in one release ends the loop; only S_FALSE moves on to the next.
    result = AppUpgradeReadInstallKeys(VEKUnicodeString(kReleaseKey) + "\\" + release, root, false, keyPath,
                                       installName);
  }
  return result;
}

// Fills the description except m_installationType, which the caller takes from the install key's
// name. Values are stored as they are read, so a failure can leave the description partly filled.
HRESULT QELSysAppUpgradeToolsGetAppKeyValues(QELSysAppUpgradeParamCheck* description, const VEKUnicodeString& keyPath,
                                             bool strip) {
  if (description == nullptr) return E_INVALIDARG;
  OpenKey install;
  if (!install.Open(keyPath)) return E_FAIL;
  // Reading stops at the first value that is missing or not a string.
  if (!ReadText(install.key, u"PkgId", description->m_pkgId) ||
      !ReadText(install.key, u"SPlevel", description->m_spLevel) ||
      !ReadText(install.key, u"Type", description->m_type) || !ReadText(install.key, u"Osds", description->m_osds))
    return E_FAIL;
  OpenKey products;
  if (!products.Open(keyPath + "\\prd")) return E_FAIL;
  // The index goes back to 0 together with the list, so it can't point into the previous products.
  description->m_currentProductIndex = 0;
  description->m_products.clear();
  for (DWORD i = 0;; ++i) {
    char16_t name[kProductNameUnits];
    DWORD units = kProductNameUnits;
    // The products are the names of the values under "prd"; their data isn't asked for. The end of
    // the enumeration is the only way to success.
    const LSTATUS status =
        vek::platform::RegEnumValueW(products.key, i, name, &units, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return S_OK;
    if (status == ERROR_MORE_DATA) {
      VEK_UPGRADE_ERROR("QELSysAppUpgradeToolsGetAppKeyValues a prd key was more than 32 characters");
      return E_FAIL;
    }
    if (status != ERROR_SUCCESS) {
      VEK_UPGRADE_ERROR("QELSysAppUpgradeToolsGetAppKeyValues unexpected prd loop return (%i)",
                        static_cast<int>(status));
      return E_FAIL;
    }
    description->m_products.push_back(Stripped(FromWide(name), strip));
  }
}

}  // namespace vek::upgrade

using namespace vek::upgrade;

HRESULT QELSysAppUpgradeToolsGetRegistryJson(QELSysJSONValue& value) {
  VEKUnicodeString path;
  QELSysAppUpgradeToolsGetRegistryJsonPath(path, VEKUnicodeString());
  // An empty path is the sign that no file was found.
  if (path.IsEmpty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  QELSysFileDescriptor file;
  HRESULT result = QELSysFOpen(path, "rb", file, 0);
  if (FAILED(result)) {
    VEK_UPGRADE_ERROR("QELSysAppUpgradeToolsGetRegistryJson Failed to open the file (hr: %i)", result);
    return result;
  }
  unsigned size = 0;
  result = QELSysFSize(file, &size);
  if (FAILED(result) || size == 0) {
    VEK_UPGRADE_ERROR("QELSysAppUpgradeToolsGetRegistryJson Failed to get file size (hr: %i size: %i)", result,
                      static_cast<int>(size));
  } else {
    // One byte more than the file's size, all zero at first, so the text handed to the parser ends
    // in a NUL.
    std::string buffer(static_cast<size_t>(size) + 1, '\0');
    unsigned read = 0;
    QELSysFRead(file, buffer.data(), size, &read);
    if (read == size) {
      QELSysJSON parser;
      result = parser.Load(value, buffer.c_str());
    }
  }
  // Reached after each successful open, whatever reading gave; a failed close is only traced and
  // doesn't change the result.
  if (FAILED(QELSysFClose(file)))
    VEK_UPGRADE_WARNING("QELSysAppUpgradeToolsGetRegistryJson Failed to close file handle");
  return result;
}

// Has no registry fallback: any failure to load the file becomes E_FAIL and leaves products as it
// was.
HRESULT QELSysAppUpgradeToolsGetPrdList(std::vector<VEKUnicodeString>& products, const bool& strip) {
  QELSysJSONValue value;
  if (FAILED(QELSysAppUpgradeToolsGetRegistryJson(value))) return E_FAIL;
  return QELSysAppUpgradeToolsExtractJsonPrd(value["prd"], products, strip);
}

// Once the file has loaded, its content decides and the registry isn't consulted. In the fallback,
// any failure is reported as a file not found.
HRESULT QELSysAppUpgradeToolsGetAppData(QELSysAppUpgradeParamCheck* description, bool strip) {
  if (description == nullptr) return E_INVALIDARG;
  QELSysJSONValue value;
  const HRESULT fileResult = QELSysAppUpgradeToolsGetRegistryJson(value);
  if (SUCCEEDED(fileResult)) {
    // Members are stored one after the other, so kInvalidFormat can leave the description partly
    // filled.
    if (!ReadMember(value, "Type", description->m_type) ||
        !ReadMember(value, "InstallationType", description->m_installationType) ||
        !ReadMember(value, "PkgId", description->m_pkgId) || !ReadMember(value, "SPlevel", description->m_spLevel) ||
        !ReadMember(value, "Osds", description->m_osds) ||
        QELSysAppUpgradeToolsExtractJsonPrd(value["prd"], description->m_products, strip) != S_OK) {
      VEK_UPGRADE_ERROR("QELSysAppUpgradeToolsGetAppData JSON format is not has expected");
      return kInvalidFormat;
    }
    description->m_currentProductIndex = 0;
    return S_OK;
  }
  // With this variable set the fallback is skipped and the caller gets the code of the failed file
  // load.
  if (vek::platform::GetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_NOREGISTRYFALLBACK")) {
    VEK_UPGRADE_ERROR(
        "QELSysAppUpgradeToolsGetAppData Failed to load registry.json file and registry fallback is deactivated");
    return fileResult;
  }
  VEK_UPGRADE_WARNING("QELSysAppUpgradeToolsGetAppData Failed to load registry.json file, so try finding keys as fallback");
  const VEKUnicodeString executable = QEL::GetFilePathExecutable();
  VEKUnicodeString keyPath, installName;
  HRESULT found = AppUpgradeFindInstallRoots(executable, true, keyPath, installName);
  // Only S_FALSE from the common key leads on to the release keys; a failure there ends the
  // search.
  if (found == S_FALSE) found = AppUpgradeFindInstallRoots(executable, false, keyPath, installName);
  if (found == S_OK) {
    const HRESULT read = QELSysAppUpgradeToolsGetAppKeyValues(description, keyPath, true);
    if (SUCCEEDED(read)) {
      // The registry way has no value of its own for the installation type, so the matched key's
      // name is used.
      description->m_installationType = installName;
      return read;
    }
  }
  VEK_UPGRADE_ERROR("QELSysAppUpgradeToolsGetAppData Registry key fallback failed");
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

// An index beyond the list falls back to the first product: with 3 products, index 5 gives product
// 0. The list must not be empty, and the reference holds only while the installation's product
// list is unchanged.
const VEKUnicodeString& vek::upgrade::CurrentProduct(const QELSysAppUpgradeParamCheck& installation) {
  const size_t index = installation.m_currentProductIndex < installation.m_products.size()
                           ? static_cast<size_t>(installation.m_currentProductIndex)
                           : 0;
  return installation.m_products[index];
}
