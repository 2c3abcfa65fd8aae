// The transfer plug-in loader: fills a table with the fifteen entry points of an outside
// file-transfer library (signatures, deltas, patches), which the caller then calls. The library
// is loaded once through VEKThrLibraryManager and stays loaded; this library never calls the
// entries, whose argument lists belong to the plug-in.
#pragma once

#include <veksys/export.h>

// An entry point of the plug-in; the caller casts it to the plug-in's own signature.
using QELSysTransferFunction = void (*)();

// The entries, in the order they are resolved.
struct QELSysTransferPlugStruct {
  QELSysTransferFunction QELSysTransferObjectCreate;
  QELSysTransferFunction QELSysTransferObjectDelete;
  QELSysTransferFunction QELSysTransferSignatureInit;
  QELSysTransferFunction QELSysTransferSignatureIter;
  QELSysTransferFunction QELSysTransferSignatureFina;
  QELSysTransferFunction QELSysTransferSignatureLoad;
  QELSysTransferFunction QELSysTransferSignatureSave;
  QELSysTransferFunction QELSysTransferSignatureReset;
  QELSysTransferFunction QELSysTransferDeltaInit;
  QELSysTransferFunction QELSysTransferDeltaIter;
  QELSysTransferFunction QELSysTransferDeltaFina;
  QELSysTransferFunction QELSysTransferDeltaSave;
  QELSysTransferFunction QELSysTransferPatchInit;
  QELSysTransferFunction QELSysTransferPatchIter;
  QELSysTransferFunction QELSysTransferPatchFina;
};

// The object-create entry in a field of its own, and the inner table without it.
struct QELSysTransferPlugStructEx {
  QELSysTransferFunction QELSysTransferObjectCreate;
  QELSysTransferPlugStruct plug;
};

// Resolves the entries of library (a base name as VEKThrLibraryManager takes it) in order: 0
// when all fifteen were found; -1 for a null table or name, or at the first missing entry, which
// is left null (the earlier ones filled, the later ones untouched).
VEK_API int QELSysTransferInstall(QELSysTransferPlugStruct* table, const char* library);
// Clears the fifteen entries (the library stays loaded): 0, or -1 for a null table.
VEK_API int QELSysTransferUninstall(QELSysTransferPlugStruct* table);
// The same for the extended table: on success the object-create entry is in its own field and
// the inner one is null.
VEK_API int QELSysTransferInstall(QELSysTransferPlugStructEx& table, const char* library);
VEK_API int QELSysTransferUninstall(QELSysTransferPlugStructEx& table);
