// The install-path handler arrays of the resource bundles: the entries and their set-up, the
// process-wide array, the ones made for callers, and the install-directory list of an array's
// first entry.
#include "storage/resources/resource_paths.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <veksys/bundlepaths.h>
#include <veksys/environ.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>

#include "platform/fs/path_map.h"

// Reaches the entries' install-directory lists for the array functions below.
class QELSysRscInstallPaths {
 public:
  // Gives the entry's own pointer by reference, so that the functions below can delete the list
  // and clear or replace the pointer in place. Only the first entry of an array is used this way.
  static QELSysRscListSearchPath*& ListOf(QELSysRscInstallPathEntry* entry) { return entry->m_installDirectoryList; }
};

namespace vek::storage {
namespace {

// Differs from both decided values, so the exchange in SetUp can succeed only once in the process.
constexpr int kFallbackUndecided = -1;

struct InstallPaths {
  std::mutex lock;  // guards the caller slots and the install-directory lists
  // Holds the addresses of the callers' own pointers, not the arrays. A registered slot therefore
  // has to stay valid until QELSysRscInstallPathFinalize takes it out.
  std::vector<QELSysRscInstallPathHandler*> callerSlots;
  std::atomic<QELSysRscInstallPathHandler> processArray{nullptr};  // published by compare-and-swap
  std::atomic<int> fallbacks{kFallbackUndecided};                  // 0 off, 1 on
  QELSysTrace* trace = nullptr;
};

InstallPaths& Paths() {
  static InstallPaths* paths = new InstallPaths;  // finalisation may run while statics go away
  return *paths;
}

// Callers' slots are plain pointers. Exchanging them atomically makes sure that an array taken out
// of a slot is freed by one thread only.
std::atomic_ref<QELSysRscInstallPathHandler> AtomicSlot(QELSysRscInstallPathHandler& slot) {
  return std::atomic_ref<QELSysRscInstallPathHandler>(slot);
}

// Every piece between ";" separators, empty ones included.
std::vector<std::string> SplitList(const char* list) {
  std::vector<std::string> pieces;
  ForEachListPiece(list, true, [&pieces](const char* piece) {
    pieces.emplace_back(piece);
    return true;
  });
  return pieces;
}

bool EnvironmentSet(const char* name) { return QELGetEnvInt(name, nullptr); }

std::string InstallPathVariable() {
  // An unset variable and an empty one both give the empty string, which
  // QELSysRscInstallPathInitialize refuses as a list.
  VEKUnicodeString value;
  if (!QELGetEnvInt("VEKInstallPath", &value)) return {};
  return Utf8Of(value);
}

// Called for arrays already taken out of their slot or never published, so no lock is taken here.
// An array that can still be reached through a slot must not be passed in.
void FreeArray(QELSysRscInstallPathHandler array) {
  if (array == nullptr) return;
  if (array[0] != nullptr) {
    // The install-directory list hangs on the first entry and is not released by the entry's
    // destructor, so it has to go before the entries do.
    delete QELSysRscInstallPaths::ListOf(array[0]);
    QELSysRscInstallPaths::ListOf(array[0]) = nullptr;
  }
  // The walk ends at the first null. This also suits an array whose set-up broke off halfway,
  // since its unused places were created as null.
  for (QELSysRscInstallPathEntry** entry = array; *entry != nullptr; ++entry) {
    if (QELSysTrace* trace = (*entry)->GetTrace())
      trace->Info("QELSysRscInstallPathFinalize() - VEKInstallPath was:'%s'",
                  Utf8Of((*entry)->GetInstallDirectory()).c_str());
    delete *entry;
  }
  delete[] array;
}

QELSysRscListSearchPath* RegisterInstallDirectories(QELSysRscInstallPathHandler array, const char* list,
                                                    char reset) {
  if (array == nullptr || array[0] == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(Paths().lock);
  // The list is created only if there is none. With reset 0 an existing list wins over the new
  // text; a non-zero reset replaces it, or just removes it when the text is null. The returned
  // list still belongs to the array.
  QELSysRscListSearchPath*& installList = QELSysRscInstallPaths::ListOf(array[0]);
  if (reset != 0) {
    delete installList;
    installList = nullptr;
  }
  if (installList == nullptr && list != nullptr) {
    installList = new (std::nothrow) QELSysRscListSearchPath;
    if (installList != nullptr)
      for (const std::string& piece : SplitList(list)) installList->Append(piece.c_str());
  }
  return installList;
}

QELSysRscListSearchPath* CleanInstallDirectories(QELSysRscInstallPathHandler array) {
  if (array == nullptr || array[0] == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(Paths().lock);
  delete QELSysRscInstallPaths::ListOf(array[0]);
  QELSysRscInstallPaths::ListOf(array[0]) = nullptr;
  // The null result stands for the list that is now gone, in the same form as the register
  // functions return theirs.
  return nullptr;
}

const VEKUnicodeString& BundleName() {
  static const VEKUnicodeString* const bundle = [] {
    VEKUnicodeString value;
    // A variable that is set but empty counts as not set, so the name is never empty. It is read
    // once; later changes of the environment are not seen.
    if (!QELGetEnvInt("VEKBundleName", &value) || value.IsEmpty()) value = "Bundle.QELRsc";
    return new VEKUnicodeString(value);  // kept for the process: finalisation may still ask
  }();
  return *bundle;
}

}  // namespace

QELSysRscInstallPathHandler* FirstRegisteredInstallPathSlot() {
  InstallPaths& paths = Paths();
  std::lock_guard<std::mutex> guard(paths.lock);
  return paths.callerSlots.empty() ? nullptr : paths.callerSlots.front();
}

QELSysRscInstallPathHandler ProcessInstallPathArray() { return Paths().processArray.load(); }

QELSysRscInstallPathHandler EnsureProcessInstallPathArray() {
  // A null result is not remembered: while the variable is missing, each call reads it again, so
  // setting it later still works.
  if (QELSysRscInstallPathHandler array = ProcessInstallPathArray()) return array;
  const std::string list = InstallPathVariable();
  QELSysRscInstallPathInitialize(list.c_str(), nullptr, nullptr);
  // Read again after the set-up, because another thread may have published its array first and
  // this thread's own was then freed.
  return ProcessInstallPathArray();
}

// Undecided counts as off: before the first entry is set up, no file-base fallback is tried.
bool FileBaseFallbacksOn() { return Paths().fallbacks.load() == 1; }

QELSysTrace* ResourceTrace() {
  InstallPaths& paths = Paths();
  return std::atomic_ref<QELSysTrace*>(paths.trace).load();
}

std::vector<std::string> ProcessInstallDirectoriesForTest() {
  std::vector<std::string> directories;
  if (QELSysRscInstallPathHandler array = ProcessInstallPathArray())
    for (QELSysRscInstallPathEntry** entry = array; *entry != nullptr; ++entry)
      directories.push_back(Utf8Of((*entry)->GetInstallDirectory()));
  return directories;
}

std::vector<std::string> ListTexts(QELSysRscListSearchPath* list) {
  std::vector<std::string> texts;
  if (list == nullptr) return texts;
  // The list itself keeps the position of the walk, as GetNext takes no argument. Two walks at
  // once would disturb each other, so the callers here hold the lock.
  for (void* item = list->GetFirst(); item != nullptr; item = list->GetNext())
    texts.emplace_back(static_cast<const char*>(item));
  return texts;
}

bool InstallDirectoryTexts(QELSysRscInstallPathHandler array, std::vector<std::string>& texts) {
  std::lock_guard<std::mutex> guard(Paths().lock);
  // False means there is no list, and texts is then left unchanged; a list without items gives
  // true and an empty vector. The texts are copied so that they outlive the lock.
  if (array == nullptr || array[0] == nullptr || array[0]->GetInstallDirectoryList() == nullptr) return false;
  texts = ListTexts(array[0]->GetInstallDirectoryList());
  return true;
}

bool ProcessInstallDirectoryListForTest(std::vector<std::string>& texts) {
  InstallPaths& paths = Paths();
  std::lock_guard<std::mutex> guard(paths.lock);
  QELSysRscInstallPathHandler array = paths.processArray.load();
  if (array == nullptr || array[0] == nullptr || array[0]->GetInstallDirectoryList() == nullptr) return false;
  texts = ListTexts(array[0]->GetInstallDirectoryList());
  return true;
}

}  // namespace vek::storage

using namespace vek::storage;

QELSysRscInstallPathEntry::QELSysRscInstallPathEntry() { QELSysTraceCreate__(&m_trace, "RSC"); }

QELSysRscInstallPathEntry::~QELSysRscInstallPathEntry() { QELSysTraceDestroy__(&m_trace); }

// Prepares one entry: it settles the process-wide fallback switch, stores the directory, tries to
// open the bundle and decides on the second fallback. An empty directory is accepted, as an empty
// piece of the list produces one; only null fails.
HRESULT QELSysRscInstallPathEntry::SetUp(const char* directory, const char* bundleName) {
  InstallPaths& paths = Paths();
  int undecided = kFallbackUndecided;
  const int decided = EnvironmentSet("VEKBundleFBDisable") ? 0 : 1;
  // The first entry set up in the process decides for all later ones. A change of the variable
  // after that has no effect, even for new arrays.
  if (paths.fallbacks.compare_exchange_strong(undecided, decided) && decided == 0) m_secondFallback = 0;
  if (directory == nullptr) return E_FAIL;

  VEKUnicodeString text;
  text.BuildFromUTF8(directory, std::strlen(directory));
  // The path is taken from the text before the UNC header is removed, so the bundle is opened
  // under the directory as given, while the stored install directory has no header.
  m_path = QELSysPath(text);
  m_installDirectory = text;
  RemoveUNCHeader(m_installDirectory);

  if (bundleName != nullptr && *bundleName != '\0') {
    m_path.Append(bundleName);
    m_handler.OpenBundle(m_path);  // a missing bundle leaves the file-base fallbacks
  }

  if (paths.fallbacks.load() == 1 && m_secondFallback != 0) {
    const std::string installText = Utf8Of(m_installDirectory);
    const std::string current = vek::platform::CurrentDirectoryPath();
    VEKUnicodeString candidate;
    const std::string candidateText = current + "\\win_b64";
    candidate.BuildFromUTF8(candidateText.data(), candidateText.size());
    // The second fallback is for a program started in the parent of its install directory: with
    // the current directory "C:\app", only the install directory "C:\app\win_b64" turns it on.
    // Searches may then try files relative to the current directory.
    if (candidate.Compare(m_installDirectory) == 0) {
      m_secondFallback = 1;
      if (m_trace) m_trace->Info("  2nd fallback activated for %s ", installText.c_str());
    } else {
      m_secondFallback = 0;
      if (m_trace) m_trace->Info("  2nd fallback deactivated for %s ", installText.c_str());
    }
    if (m_trace) m_trace->Info("  (current dir is %s)", current.c_str());
  }
  return S_OK;
}

HRESULT QELSysRscGetBundleName(VEKUnicodeString& name) {
  name = BundleName();
  return S_OK;
}

HRESULT QELSysRscGetBundleName(const char*& name) {
  // The text is made once and never freed, so the pointer given out stays valid and callers must
  // not free it.
  static const std::string* const text = new std::string(Utf8Of(BundleName()));
  name = text->c_str();
  return S_OK;
}

HRESULT QELSysRscInstallPathInitialize(const char* installPathList, const char* bundleName,
                                       QELSysRscInstallPathHandler* slot) {
  InstallPaths& paths = Paths();
  QELSysTraceCreate__(&paths.trace, "RSC");
  QELSysTrace* trace = ResourceTrace();
  // An empty list fails here, so a process without the variable gets no array at all instead of
  // one with an empty directory.
  if (installPathList == nullptr || *installPathList == '\0') return E_FAIL;
  if (trace) trace->Info("QELSysRscInstallPathInitialize() - Install path:'%s'", installPathList);
  if (bundleName == nullptr || *bundleName == '\0') QELSysRscGetBundleName(bundleName);
  if (trace) trace->Info("QELSysRscInstallPathInitialize() - Bundle Name:'%s'", bundleName);

  const std::vector<std::string> pieces = SplitList(installPathList);
  // One place more than there are pieces, all null at first: "a;;b" gives three entries and a
  // closing null. The loops over an array rely on that null, as its length is stored nowhere.
  auto* array = new (std::nothrow) QELSysRscInstallPathEntry*[pieces.size() + 1]();
  if (array == nullptr) return E_OUTOFMEMORY;
  for (size_t i = 0; i < pieces.size(); ++i) {
    array[i] = new (std::nothrow) QELSysRscInstallPathEntry;
    if (array[i] == nullptr || FAILED(array[i]->SetUp(pieces[i].c_str(), bundleName))) {
      // One failing entry gives up the whole array. Nothing has been published yet, so the array
      // already in the slot or in the process stays in use.
      FreeArray(array);
      return E_FAIL;
    }
  }

  // The install-directory list is filled from the environment variable, not from the list passed
  // in; the two may differ.
  const std::string variable = InstallPathVariable();
  const char* variableText = variable.empty() ? nullptr : variable.c_str();
  if (slot != nullptr) {
    {
      std::lock_guard<std::mutex> guard(paths.lock);
      // A slot may be initialised again without being finalised first. It is then entered only
      // once, and its old array is freed by the exchange below.
      if (std::find(paths.callerSlots.begin(), paths.callerSlots.end(), slot) == paths.callerSlots.end())
        paths.callerSlots.push_back(slot);
    }
    FreeArray(AtomicSlot(*slot).exchange(array));
    RegisterInstallDirectories(array, variableText, 0);
    return S_OK;
  }
  QELSysRscInstallPathHandler expected = nullptr;
  // The first process array stays: a later call with another list still returns S_OK, but its
  // array is freed at once. To change the directories, finalise first.
  if (!paths.processArray.compare_exchange_strong(expected, array)) FreeArray(array);
  // Loaded again rather than using the local array, which has just been freed if another thread's
  // was there first.
  RegisterInstallDirectories(paths.processArray.load(), variableText, 0);
  return S_OK;
}

HRESULT QELSysRscInitializeEx(const char* installPathList, const char* bundleName, QELSysRscInstallPathHandler* slot) {
  return QELSysRscInstallPathInitialize(installPathList, bundleName, slot);
}

HRESULT QELSysRscInstallPathFinalize(QELSysRscInstallPathHandler* slot) {
  InstallPaths& paths = Paths();
  if (slot == nullptr) {
    FreeArray(paths.processArray.exchange(nullptr));
    return S_OK;
  }
  // Taking the array out first makes a repeated call harmless: it finds null, and FreeArray
  // accepts that. The slot can be initialised again afterwards.
  FreeArray(AtomicSlot(*slot).exchange(nullptr));
  std::lock_guard<std::mutex> guard(paths.lock);
  std::erase(paths.callerSlots, slot);
  return S_OK;
}

HRESULT QELSysRscFinalizeEx(QELSysRscInstallPathHandler* slot) { return QELSysRscInstallPathFinalize(slot); }

HRESULT QELSysRscOpenBundleHandler(QELSysRscInstallPathHandler array) {
  // Null means the process array, but it is not created here: without one there is nothing to open
  // and the call succeeds.
  if (array == nullptr) array = ProcessInstallPathArray();
  if (array == nullptr) return S_OK;
  for (QELSysRscInstallPathEntry** entry = array; *entry != nullptr; ++entry) {
    QELSysBundleHandlerImpl& handler = (*entry)->GetHandler();
    // A bundle that is already open is left alone. One that cannot be opened is passed over and
    // does not change the result, so S_OK does not mean that every bundle is open.
    if (!handler.GetIsOpen()) handler.OpenBundle((*entry)->GetPath());
    if (handler.GetIsOpen())
      if (QELSysTrace* trace = (*entry)->GetTrace())
        trace->Info("QELSysRscOpenBundleHandlerIPO() - BundlePath is:'%s'",
                    Utf8Of((*entry)->GetPath().ToString()).c_str());
  }
  return S_OK;
}

HRESULT QELSysRscCloseBundleHandler(QELSysRscInstallPathHandler array) {
  if (array == nullptr) array = ProcessInstallPathArray();
  if (array == nullptr) return S_OK;
  for (QELSysRscInstallPathEntry** entry = array; *entry != nullptr; ++entry) {
    QELSysBundleHandlerImpl& handler = (*entry)->GetHandler();
    if (!handler.GetIsOpen()) continue;
    // The entry and its path remain, so QELSysRscOpenBundleHandler can open the same bundle again
    // later.
    handler.CloseBundle();
    if (QELSysTrace* trace = (*entry)->GetTrace())
      trace->Info("QELSysRscCloseBundleHandlerIPO() - BundlePath was:'%s'",
                  Utf8Of((*entry)->GetPath().ToString()).c_str());
  }
  return S_OK;
}

bool QELSysRscIsInitialized(QELSysRscInstallPathHandler* slot) {
  // Read at the first call and kept. A disabled process still builds its array below; only the
  // answer becomes false.
  static const bool disabled = EnvironmentSet("VEKBundleDisable");
  QELSysRscInstallPathHandler array = nullptr;
  if (slot == nullptr) {
    array = EnsureProcessInstallPathArray();
  } else {
    array = AtomicSlot(*slot).load();
    if (array == nullptr) {
      const std::string list = InstallPathVariable();
      // A caller's empty slot is filled from the environment variable on the way, so this question
      // can create and register an array. The slot is read again because the set-up may have
      // failed.
      QELSysRscInstallPathInitialize(list.c_str(), nullptr, slot);
      array = AtomicSlot(*slot).load();
    }
  }
  return array != nullptr && !disabled;
}

QELSysRscListSearchPath* QELSysSOProcessRegVEKInstallPath(const char* installPathList, char reset) {
  // Without a process array this passes null on and gets null back; no array is created for the
  // sake of the list.
  return QELSysSOProcessRegVEKInstallPathEx(ProcessInstallPathArray(), installPathList, reset);
}

QELSysRscListSearchPath* QELSysSOProcessRegVEKInstallPathEx(QELSysRscInstallPathHandler array,
                                                            const char* installPathList, char reset) {
  return RegisterInstallDirectories(array, installPathList, reset);
}

QELSysRscListSearchPath* QELSysSOProcessCleanVEKInstallPath() {
  return CleanInstallDirectories(ProcessInstallPathArray());
}

QELSysRscListSearchPath* QELSysSOProcessCleanVEKInstallPathEx(QELSysRscInstallPathHandler array) {
  return CleanInstallDirectories(array);
}
