// Named text values stored beside a file's content (the library's extended attributes, the
// stand-in for NTFS alternate data streams). Plain C services over UTF-8 texts.
#pragma once

#include <veksys/export.h>
#include <veksys/itemlist.h>

// A list of (name, value) records of 1280 bytes, both fields NUL-terminated and zero-padded. The
// default list is kept in name order (byte order) without duplicate names. Owns its records.
class VEK_API QELSysADSList : public QELSysList {
 public:
  struct QELSysADSListItem_ {
    char name[256];    // at most 255 bytes; longer input is cut
    char value[1024];  // at most 1023 bytes; longer input is cut
  };

  QELSysADSList(QELSysListType type, bool duplicates);
  QELSysADSList();
  ~QELSysADSList() override;

  // Adds a copy of (name, value); a null text leaves its field empty. The stored record, or null
  // for a refused duplicate or without memory.
  QELSysADSListItem_* Add(const char* name, const char* value);
  int Count();
  QELSysADSListItem_* GetStringFirst();
  QELSysADSListItem_* GetStringNext();
  void RemoveAll();

 protected:
  void* ChildCopyItem(const void* item) const override;
  void ChildDeleteItem(void* item) const override;
  int ChildCompareItem(const void* first, const void* second) const override;
};

// Each function opens and closes what it needs; texts are UTF-8. Values of 1023 bytes or more are
// never read back. A stream name that is empty or holds ':', '/', '\' or NUL is refused.

// Stores value under streamName for fileName (a file or a directory): 0, or -1 for a null or
// refused argument, a value that is not UTF-8, a missing file, or where the file system keeps no
// such values. With keep != 0 an existing non-empty value is left alone (-1).
VEK_API int QELSysADSStringSet(const char* streamName, const char* value, const char* fileName, int keep);
// Zeroes value, then copies the stored value cut to size - 1 bytes; stays empty when there is none.
VEK_API void QELSysADSStringGet(char* value, int size, const char* streamName, const char* fileName);
// Removes the value: 0, or -1.
VEK_API int QELSysADSStringDel(const char* streamName, const char* fileName);
// Empties list, then adds every readable (name, value) of fileName.
VEK_API void QELSysADSStringList(QELSysADSList* list, const char* fileName);
