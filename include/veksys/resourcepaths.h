// The installation paths of the resource bundles: the process-wide install-path handler array,
// the arrays made for callers, the bundle name and the install-directory list.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

class VEKUnicodeString;
class QELSysRscInstallPathEntry;
class QELSysRscListSearchPath;

// A null-terminated array of entries, one per directory of an install path list.
using QELSysRscInstallPathHandler = QELSysRscInstallPathEntry**;

// The bundle name: VEKBundleName, or "Bundle.QELRsc" when it is unset or empty (read once). S_OK.
VEK_API HRESULT QELSysRscGetBundleName(VEKUnicodeString& name);

// Builds an array for the ";"-separated install path list and the bundle name (null or empty: the
// name above). With a slot, stores it there and remembers it for the library's finalisation;
// without one, publishes it as the process-wide array unless one is published already (the new one
// is then dropped). S_OK; E_FAIL for a null or empty list; E_OUTOFMEMORY. Thread-safe.
VEK_API HRESULT QELSysRscInstallPathInitialize(const char* installPathList, const char* bundleName,
                                               QELSysRscInstallPathHandler* slot);

// Takes the array out of slot (null: the process-wide one) atomically and frees it, its
// install-directory list included. S_OK, also when the slot is empty.
VEK_API HRESULT QELSysRscInstallPathFinalize(QELSysRscInstallPathHandler* slot);

// The install-directory list of the process-wide array's first entry, built from the
// ";"-separated list (every piece, empty ones too) when the entry has none; reset != 0 deletes an
// existing list first. Null without a process-wide array, or when there is no list and none is
// given. The list belongs to the entry.
VEK_API QELSysRscListSearchPath* QELSysSOProcessRegVEKInstallPath(const char* installPathList, char reset);

// Deletes the process-wide array's install-directory list; returns null.
VEK_API QELSysRscListSearchPath* QELSysSOProcessCleanVEKInstallPath();
