// Resolving and clearing the transfer plug-in's entry table.
#include <veksys/librarymanager.h>
#include <veksys/transferplug.h>

namespace {

// Fills and clears a table of function pointers from a library, driven by one list that pairs each
// table field with the name to look up. Installing walks the list and stops at the first name that
// is not found; uninstalling walks it again and sets the fields to null. The overloads for the
// extended table reuse the plain ones and then handle the object-creating entry in a field of
// their own.
struct Entry {
  QELSysTransferFunction QELSysTransferPlugStruct::*field;
  const char* name;
};

#define VEK_TRANSFER_ENTRY(name) {&QELSysTransferPlugStruct::name, #name}
// QELSysTransferObjectCreate must stay first, since the extended install looks it up as
// kEntries[0].
constexpr Entry kEntries[] = {
    VEK_TRANSFER_ENTRY(QELSysTransferObjectCreate),  VEK_TRANSFER_ENTRY(QELSysTransferObjectDelete),
    VEK_TRANSFER_ENTRY(QELSysTransferSignatureInit), VEK_TRANSFER_ENTRY(QELSysTransferSignatureIter),
    VEK_TRANSFER_ENTRY(QELSysTransferSignatureFina), VEK_TRANSFER_ENTRY(QELSysTransferSignatureLoad),
    VEK_TRANSFER_ENTRY(QELSysTransferSignatureSave), VEK_TRANSFER_ENTRY(QELSysTransferSignatureReset),
    VEK_TRANSFER_ENTRY(QELSysTransferDeltaInit),     VEK_TRANSFER_ENTRY(QELSysTransferDeltaIter),
    VEK_TRANSFER_ENTRY(QELSysTransferDeltaFina),     VEK_TRANSFER_ENTRY(QELSysTransferDeltaSave),
    VEK_TRANSFER_ENTRY(QELSysTransferPatchInit),     VEK_TRANSFER_ENTRY(QELSysTransferPatchIter),
    VEK_TRANSFER_ENTRY(QELSysTransferPatchFina),
};
#undef VEK_TRANSFER_ENTRY

QELSysTransferFunction Resolve(const char* library, const char* name) {
  return reinterpret_cast<QELSysTransferFunction>(VEKThrLibraryManager::GetFunctionAddress(library, name).address);
}

}  // namespace

int QELSysTransferInstall(QELSysTransferPlugStruct* table, const char* library) {
  if (table == nullptr || library == nullptr) return -1;
  for (const Entry& entry : kEntries) {
    QELSysTransferFunction found = Resolve(library, entry.name);
    table->*entry.field = found;
    // The table is left partly filled: if the third name is missing, two fields are set, the third
    // is null and the other twelve keep their old values.
    if (found == nullptr) return -1;
  }
  return 0;
}

int QELSysTransferUninstall(QELSysTransferPlugStruct* table) {
  if (table == nullptr) return -1;
  for (const Entry& entry : kEntries) table->*entry.field = nullptr;
  return 0;
}

int QELSysTransferInstall(QELSysTransferPlugStructEx& table, const char* library) {
  if (library == nullptr) return -1;
  const int installed = QELSysTransferInstall(&table.plug, library);
  if (installed != 0) return installed;
  // The creating function is offered only through the extended field, so the plain one is emptied.
  table.plug.QELSysTransferObjectCreate = nullptr;
  table.QELSysTransferObjectCreate = Resolve(library, kEntries[0].name);
  return 0;
}

int QELSysTransferUninstall(QELSysTransferPlugStructEx& table) {
  QELSysTransferUninstall(&table.plug);
  table.QELSysTransferObjectCreate = nullptr;
  return 0;
}
