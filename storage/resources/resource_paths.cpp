// The install-path handler arrays of the resource bundles: the process-wide one, the ones made for
// callers, and the install-directory list of the process-wide array's first entry.
#include "storage/resources/resource_paths.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include <veksys/environ.h>
#include <veksys/unicodestring.h>

class QELSysRscListSearchPath {
 public:
  std::vector<std::string> texts;
};

class QELSysRscInstallPathEntry {
 public:
  std::string installDirectory;
  std::string bundleName;
  QELSysRscListSearchPath* installDirectoryList = nullptr;  // first entry of an array only
};

namespace vek::storage {
namespace {

struct InstallPaths {
  std::mutex lock;  // guards the caller slots and the install-directory list
  std::vector<QELSysRscInstallPathHandler*> callerSlots;
  QELSysRscInstallPathHandler processArray = nullptr;  // published by compare-and-swap
};

InstallPaths& Paths() {
  static InstallPaths* paths = new InstallPaths;  // finalisation may run while statics go away
  return *paths;
}

std::atomic_ref<QELSysRscInstallPathHandler> AtomicSlot(QELSysRscInstallPathHandler& slot) {
  return std::atomic_ref<QELSysRscInstallPathHandler>(slot);
}

// Every piece between ";" separators, empty ones included.
std::vector<std::string> SplitList(const char* list) {
  std::vector<std::string> pieces;
  const char* start = list;
  for (const char* p = list;; ++p) {
    if (*p == ';' || *p == '\0') {
      pieces.emplace_back(start, p);
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  return pieces;
}

void FreeArray(QELSysRscInstallPathHandler array) {
  if (array == nullptr) return;
  if (array[0] != nullptr) delete array[0]->installDirectoryList;
  for (QELSysRscInstallPathEntry** entry = array; *entry != nullptr; ++entry) delete *entry;
  delete[] array;
}

QELSysRscInstallPathHandler BuildArray(const char* list, const std::string& bundle) {
  const std::vector<std::string> pieces = SplitList(list);
  auto* array = new (std::nothrow) QELSysRscInstallPathEntry*[pieces.size() + 1]();
  if (array == nullptr) return nullptr;
  for (size_t i = 0; i < pieces.size(); ++i) {
    array[i] = new (std::nothrow) QELSysRscInstallPathEntry{pieces[i], bundle, nullptr};
    if (array[i] == nullptr) {
      FreeArray(array);
      return nullptr;
    }
  }
  return array;
}

}  // namespace

QELSysRscInstallPathHandler* FirstRegisteredInstallPathSlot() {
  InstallPaths& paths = Paths();
  std::lock_guard<std::mutex> guard(paths.lock);
  return paths.callerSlots.empty() ? nullptr : paths.callerSlots.front();
}

std::vector<std::string> ProcessInstallDirectoriesForTest() {
  std::vector<std::string> directories;
  InstallPaths& paths = Paths();
  std::lock_guard<std::mutex> guard(paths.lock);
  if (QELSysRscInstallPathHandler array = AtomicSlot(paths.processArray).load())
    for (QELSysRscInstallPathEntry** entry = array; *entry != nullptr; ++entry)
      directories.push_back((*entry)->installDirectory);
  return directories;
}

bool ProcessInstallDirectoryListForTest(std::vector<std::string>& texts) {
  InstallPaths& paths = Paths();
  std::lock_guard<std::mutex> guard(paths.lock);
  QELSysRscInstallPathHandler array = AtomicSlot(paths.processArray).load();
  if (array == nullptr || array[0] == nullptr || array[0]->installDirectoryList == nullptr) return false;
  texts = array[0]->installDirectoryList->texts;
  return true;
}

}  // namespace vek::storage

using namespace vek::storage;

HRESULT QELSysRscGetBundleName(VEKUnicodeString& name) {
  static const VEKUnicodeString* const bundle = [] {
    VEKUnicodeString value;
    if (!QELGetEnvInt("VEKBundleName", &value)) value = "Bundle.QELRsc";
    return new VEKUnicodeString(value);  // kept for the process: finalisation may still ask
  }();
  name = *bundle;
  return S_OK;
}

HRESULT QELSysRscInstallPathInitialize(const char* installPathList, const char* bundleName,
                                       QELSysRscInstallPathHandler* slot) {
  if (installPathList == nullptr || *installPathList == '\0') return E_FAIL;
  std::string bundle;
  if (bundleName != nullptr && *bundleName != '\0') {
    bundle = bundleName;
  } else {
    VEKUnicodeString name;
    QELSysRscGetBundleName(name);
    bundle = name.ConvertToChar();
  }
  QELSysRscInstallPathHandler array = BuildArray(installPathList, bundle);
  if (array == nullptr) return E_OUTOFMEMORY;

  InstallPaths& paths = Paths();
  if (slot == nullptr) {
    QELSysRscInstallPathHandler expected = nullptr;
    if (!AtomicSlot(paths.processArray).compare_exchange_strong(expected, array)) FreeArray(array);
    return S_OK;
  }
  std::lock_guard<std::mutex> guard(paths.lock);
  FreeArray(AtomicSlot(*slot).exchange(array));
  if (std::find(paths.callerSlots.begin(), paths.callerSlots.end(), slot) == paths.callerSlots.end())
    paths.callerSlots.push_back(slot);
  return S_OK;
}

HRESULT QELSysRscInstallPathFinalize(QELSysRscInstallPathHandler* slot) {
  InstallPaths& paths = Paths();
  std::lock_guard<std::mutex> guard(paths.lock);
  if (slot == nullptr) {
    FreeArray(AtomicSlot(paths.processArray).exchange(nullptr));
    return S_OK;
  }
  FreeArray(AtomicSlot(*slot).exchange(nullptr));
  std::erase(paths.callerSlots, slot);
  return S_OK;
}

QELSysRscListSearchPath* QELSysSOProcessRegVEKInstallPath(const char* installPathList, char reset) {
  InstallPaths& paths = Paths();
  std::lock_guard<std::mutex> guard(paths.lock);
  QELSysRscInstallPathHandler array = AtomicSlot(paths.processArray).load();
  if (array == nullptr || array[0] == nullptr) return nullptr;
  QELSysRscListSearchPath*& list = array[0]->installDirectoryList;
  if (reset != 0) {
    delete list;
    list = nullptr;
  }
  if (list == nullptr && installPathList != nullptr) {
    list = new (std::nothrow) QELSysRscListSearchPath;
    if (list != nullptr) list->texts = SplitList(installPathList);
  }
  return list;
}

QELSysRscListSearchPath* QELSysSOProcessCleanVEKInstallPath() {
  InstallPaths& paths = Paths();
  std::lock_guard<std::mutex> guard(paths.lock);
  QELSysRscInstallPathHandler array = AtomicSlot(paths.processArray).load();
  if (array != nullptr && array[0] != nullptr) {
    delete array[0]->installDirectoryList;
    array[0]->installDirectoryList = nullptr;
  }
  return nullptr;
}
