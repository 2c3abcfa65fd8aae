// The application's official path variables (nine directories it declares) and the development
// stage (the library "KP2DevPhase" loads and exports "InDevPhase"). Neither locks.
#pragma once

#include <veksys/export.h>
#include <veksys/path.h>
#include <veksys/wintypes.h>

enum QELSysOfficialPathVariable {
  QELSysOfficialPathInstall = 0,
  QELSysOfficialPathPrivateInput,
  QELSysOfficialPathPublicInput,
  QELSysOfficialPathOutput,
  QELSysOfficialPathTemporary,
  QELSysOfficialPathCache,
  QELSysOfficialPathResource,
  QELSysOfficialPathDocument,
  QELSysOfficialPathHome,
  QELSysOfficialPathCount
};

class VEK_API QELSysOfficialVariableManager {
 public:
  QELSysOfficialVariableManager();
  QELSysOfficialVariableManager(const QELSysOfficialVariableManager& other);
  QELSysOfficialVariableManager(QELSysOfficialVariableManager&& other) noexcept;
  QELSysOfficialVariableManager& operator=(const QELSysOfficialVariableManager& other);
  QELSysOfficialVariableManager& operator=(QELSysOfficialVariableManager&& other) noexcept;
  ~QELSysOfficialVariableManager();

  // E_INVALIDARG for a variable outside 0 to 8; E_FAIL (slot unchanged) when path is not an existing
  // directory; else stores a copy: 0.
  HRESULT setOfficialVariable(QELSysOfficialPathVariable variable, QELSysPath& path);
  // Copies the slot into path: 0; E_INVALIDARG outside 0 to 8.
  HRESULT getPathFromOfficialVariable(QELSysOfficialPathVariable variable, QELSysPath& path);

 private:
  QELSysPath m_paths[QELSysOfficialPathCount];
};

// Writes the cached stage flags (bit 1, value 2: development stage), probing once; -1 for null.
VEK_API int QELSysDevelopmentStage(int* flags);
// Forgets the cache: the next query probes again.
VEK_API void QELSysDevelopmentStageClear();
