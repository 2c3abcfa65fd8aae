// The nine official path slots and the cached development-stage probe.
#include <veksys/lifecycle.h>
#include <veksys/officialvariables.h>
#include <veksys/unicodestring.h>

#include <new>
#include <utility>


namespace {

// Guards the index into m_paths: 0 up to QELSysOfficialPathCount - 1 pass, the count itself and
// negative values do not.
bool InRange(QELSysOfficialPathVariable variable) {
  return static_cast<int>(variable) >= 0 && variable < QELSysOfficialPathCount;
}

// Asked of the file-system layer: the path class answers through the same call.
bool IsExistingDirectory(const QELSysPath& path) { return path.IsDirectory(1); }

// A mask, not a bit index: the flags are 0 or 2.
constexpr int kDevelopmentStageBit = 2;

struct DevelopmentStageCache {
  int flags = 0;
};

// Null means not probed yet; QELSysDevelopmentStage creates it and QELSysDevelopmentStageClear
// resets it.
DevelopmentStageCache* s_developmentStage = nullptr;

}  // namespace

QELSysOfficialVariableManager::QELSysOfficialVariableManager() = default;
QELSysOfficialVariableManager::QELSysOfficialVariableManager(const QELSysOfficialVariableManager& other) {
  for (int i = 0; i < QELSysOfficialPathCount; ++i) m_paths[i] = other.m_paths[i];
}
QELSysOfficialVariableManager::QELSysOfficialVariableManager(QELSysOfficialVariableManager&& other) noexcept {
  for (int i = 0; i < QELSysOfficialPathCount; ++i) m_paths[i] = std::move(other.m_paths[i]);
}
QELSysOfficialVariableManager& QELSysOfficialVariableManager::operator=(const QELSysOfficialVariableManager& other) {
  if (this != &other)
    for (int i = 0; i < QELSysOfficialPathCount; ++i) m_paths[i] = other.m_paths[i];
  return *this;
}
QELSysOfficialVariableManager& QELSysOfficialVariableManager::operator=(QELSysOfficialVariableManager&& other) noexcept {
  if (this != &other)
    for (int i = 0; i < QELSysOfficialPathCount; ++i) m_paths[i] = std::move(other.m_paths[i]);
  return *this;
}
QELSysOfficialVariableManager::~QELSysOfficialVariableManager() = default;

// The slot changes only when both checks pass. The directory is checked at this moment and not
// again when the path is read back, so it may be gone by then.
HRESULT QELSysOfficialVariableManager::setOfficialVariable(QELSysOfficialPathVariable variable, QELSysPath& path) {
  if (!InRange(variable)) return E_INVALIDARG;
  if (!IsExistingDirectory(path)) return E_FAIL;
  m_paths[variable] = path;
  return S_OK;
}

HRESULT QELSysOfficialVariableManager::getPathFromOfficialVariable(QELSysOfficialPathVariable variable,
                                                                   QELSysPath& path) {
  if (!InRange(variable)) return E_INVALIDARG;
  // A slot that was not set yields its default path, also with S_OK; callers must tell the two
  // apart by the path.
  path = m_paths[variable];
  return S_OK;
}

// Returns 0 and fills flags, or returns -1 and leaves them alone when flags is null or the cache
// cannot be allocated. The cache exists before the probe runs, so a negative answer is kept as
// well: without the library, later calls give 0 and do not try the load again.
int QELSysDevelopmentStage(int* flags) {
  if (flags == nullptr) return -1;
  if (s_developmentStage == nullptr) {
    s_developmentStage = new (std::nothrow) DevelopmentStageCache;
    if (s_developmentStage == nullptr) return -1;
    void* module = nullptr;
    // The entry point is looked up but not called; that it exists is the whole answer.
    if (QELSysLifeCycleDynamicLoad("KP2DevPhase", &module) == 0 && module != nullptr &&
        QELSysLifeCycleDynamicGetFunction(module, "InDevPhase") != nullptr) {
      QELSysLifeCycleDynamicUnload(&module);
      s_developmentStage->flags |= kDevelopmentStageBit;
    }
  }
  *flags = s_developmentStage->flags;
  return 0;
}

// The next QELSysDevelopmentStage call probes again. Calling this before any probe is harmless, as
// deleting null does nothing.
void QELSysDevelopmentStageClear() {
  delete s_developmentStage;
  s_developmentStage = nullptr;
}
