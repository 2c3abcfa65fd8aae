// The two concrete item lists: QELSysListPtr (raw pointers) and QELSysListStr (owned C-string copies).
#include <veksys/itemlist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Supplies the copy, delete and compare hooks that QELSysList calls when it adds, removes and
// looks for items. The pointer list stores the caller's address and frees nothing, while the
// string list stores its own duplicate of the text and releases it on removal.
QELSysListPtr::QELSysListPtr(QELSysListType type, bool duplicates) : QELSysList(type, duplicates) {}
QELSysListPtr::~QELSysListPtr() { removeall(); }

const void* QELSysListPtr::AddPtr(const void* item) {
  // The base Add returns a node, or null for a null item or a refused duplicate; ItemOf passes
  // that null on.
  return ItemOf(Add(item));
}

void QELSysListPtr::Reset() { removeall(); }

void* QELSysListPtr::ChildCopyItem(const void* item) const { return const_cast<void*>(item); }
void QELSysListPtr::ChildDeleteItem(void*) const {}

// A sorted list puts a new item before the first stored one that compares below it, so addresses
// descend: 0x20 added after 0x10 goes in front.
int QELSysListPtr::ChildCompareItem(const void* first, const void* second) const {
  const auto a = reinterpret_cast<uintptr_t>(first);
  const auto b = reinterpret_cast<uintptr_t>(second);
  return a < b ? -1 : (a > b ? 1 : 0);
}

QELSysListStr::QELSysListStr(QELSysListType type, bool duplicates) : QELSysList(type, duplicates) {}
// Must empty the list here, while ChildDeleteItem is still this class's; the base destructor frees
// only nodes, and the strings would leak.
QELSysListStr::~QELSysListStr() { removeall(); }

const char* QELSysListStr::Add(const char* text) {
  return static_cast<const char*>(ItemOf(QELSysList::Add(text)));
}

const char* QELSysListStr::First() { return static_cast<const char*>(GetFirst()); }
const char* QELSysListStr::Next() { return static_cast<const char*>(GetNext()); }
void QELSysListStr::Reset() { removeall(); }

void* QELSysListStr::ChildCopyItem(const void* item) const {
  return item ? strdup(static_cast<const char*>(item)) : nullptr;
}

// Pairs with the malloc inside strdup, so delete would be wrong here.
void QELSysListStr::ChildDeleteItem(void* item) const { std::free(item); }

// The second text is compared against the first, so a sorted list ascends; null equals anything.
int QELSysListStr::ChildCompareItem(const void* first, const void* second) const {
  if (!first || !second) return 0;
  const int c = std::strcmp(static_cast<const char*>(second), static_cast<const char*>(first));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
