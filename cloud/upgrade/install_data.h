// The install data's inner steps: finding the file, the product list, and the installer's keys of
// the machine hive (read only) that stand in when the file cannot be read.
#pragma once

#include <vector>

#include <veksys/appupgrade.h>
#include <veksys/export.h>

namespace vek::upgrade {

// "..\InstallData\registry.json" from startFolder, else from each entry of VEKInstallPath in
// order: the first that exists, else out stays empty (a warning is written).
VEK_API void QELSysAppUpgradeToolsGetRegistryJsonPath(VEKUnicodeString& out, const VEKUnicodeString& startFolder);
// The strings of an array, cut at their first "." (not at position 0) with strip: S_OK; 0x803D0000
// for a value that is not an array or holds something other than strings (those before it kept).
VEK_API HRESULT QELSysAppUpgradeToolsExtractJsonPrd(QELSysJSONValue& value, std::vector<VEKUnicodeString>& products,
                                                    bool strip);
// The installation of executable (root: the path before "\win_b64\code\bin") among the installer's
// keys, under "SOFTWARE\Morvaine Tellex\K9_Common" (common) or a release key of
// "SOFTWARE\Morvaine Tellex\K9": S_OK with the matched key's path and its installation name;
// S_FALSE when no installation matched; E_FAIL when the keys or the root are missing.
VEK_API HRESULT AppUpgradeFindInstallRoots(const VEKUnicodeString& executable, bool common, VEKUnicodeString& keyPath,
                                           VEKUnicodeString& installName);
// One key's installations matched against root by their "Path" value (blanks trimmed, letter case
// ignored): S_OK with keyPath and installName; S_FALSE without a match when the last one examined
// was readable; E_FAIL otherwise, or for a key without installations.
VEK_API HRESULT AppUpgradeReadInstallKeys(const VEKUnicodeString& key, const VEKUnicodeString& root, bool common,
                                          VEKUnicodeString& keyPath, VEKUnicodeString& installName);
// PkgId, SPlevel, Type, Osds and the "prd" value names (at most 62 characters each) of keyPath:
// S_OK; E_INVALIDARG for a null description; E_FAIL for a missing key, value or longer name.
VEK_API HRESULT QELSysAppUpgradeToolsGetAppKeyValues(QELSysAppUpgradeParamCheck* description,
                                                     const VEKUnicodeString& keyPath, bool strip);
// The product at the current index, or the first when the index is past the list (which must not
// be empty).
const VEKUnicodeString& CurrentProduct(const QELSysAppUpgradeParamCheck& installation);

}  // namespace vek::upgrade
