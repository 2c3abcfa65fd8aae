// Named values of a file over the file-system layer's extended attributes, and their list.
#include <veksys/ads.h>

#include <veksys/ucalgorithm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/xattr.h"

namespace {

using Item = QELSysADSList::QELSysADSListItem_;

constexpr size_t kValueLimit = 1023;  // values this long or longer are never read

void CopyField(char* field, size_t fieldSize, const char* text) {
  if (text != nullptr) std::strncpy(field, text, fieldSize - 1);
}

// The empty name would address the file itself, whose content these services never touch.
bool StreamNameAccepted(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  return std::strpbrk(name, ":/\\") == nullptr;
}

// The stored value when it is readable here: shorter than the limit, cut at a NUL inside it.
bool ReadValue(const char* fileName, std::string_view name, std::string& value) {
  if (!vek::platform::GetNamedStream(fileName, name, value) || value.size() >= kValueLimit) return false;
  value.resize(std::strlen(value.c_str()));
  return true;
}

}  // namespace

QELSysADSList::QELSysADSList(QELSysListType type, bool duplicates) : QELSysList(type, duplicates) {}

QELSysADSList::QELSysADSList() : QELSysList(QELSysListSortedAscending, false) {}

QELSysADSList::~QELSysADSList() { removeall(); }

Item* QELSysADSList::Add(const char* name, const char* value) {
  Item record{};
  CopyField(record.name, sizeof record.name, name);
  CopyField(record.value, sizeof record.value, value);
  return static_cast<Item*>(ItemOf(QELSysList::Add(&record)));
}

int QELSysADSList::Count() { return static_cast<int>(QELSysList::Count()); }

Item* QELSysADSList::GetStringFirst() { return static_cast<Item*>(GetFirst()); }

Item* QELSysADSList::GetStringNext() { return static_cast<Item*>(GetNext()); }

void QELSysADSList::RemoveAll() { Erase(); }

void* QELSysADSList::ChildCopyItem(const void* item) const {
  if (item == nullptr) return nullptr;
  auto* copy = static_cast<Item*>(std::calloc(1, sizeof(Item)));
  if (copy == nullptr) return nullptr;
  const auto* source = static_cast<const Item*>(item);
  std::memcpy(copy->name, source->name, sizeof copy->name - 1);
  std::memcpy(copy->value, source->value, sizeof copy->value - 1);
  return copy;
}

void QELSysADSList::ChildDeleteItem(void* item) const { std::free(item); }

int QELSysADSList::ChildCompareItem(const void* first, const void* second) const {
  if (first == nullptr || second == nullptr) return 0;
  // The list places the new item (second) before a stored one (first) on a negative answer.
  const int order = std::memcmp(static_cast<const Item*>(second)->name, static_cast<const Item*>(first)->name,
                                sizeof(Item::name));
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int QELSysADSStringSet(const char* streamName, const char* value, const char* fileName, int keep) {
  if (value == nullptr || fileName == nullptr || !StreamNameAccepted(streamName)) return -1;
  // Checked before anything is touched: a value that is not UTF-8 writes nothing.
  const char* cursor = value;
  if (QELSysUCAlgorithm::IsUTF8(cursor, std::strlen(value)) != 0) return -1;
  if (keep != 0) {
    std::string existing;
    if (ReadValue(fileName, streamName, existing) && !existing.empty()) return -1;
  }
  return vek::platform::SetNamedStream(fileName, streamName, value) ? 0 : -1;
}

void QELSysADSStringGet(char* value, int size, const char* streamName, const char* fileName) {
  if (value == nullptr || size <= 0) return;
  std::memset(value, 0, size_t(size));
  if (fileName == nullptr || !StreamNameAccepted(streamName)) return;
  std::string stored;
  if (!ReadValue(fileName, streamName, stored)) return;
  std::memcpy(value, stored.data(), std::min(stored.size(), size_t(size) - 1));
}

int QELSysADSStringDel(const char* streamName, const char* fileName) {
  if (fileName == nullptr || !StreamNameAccepted(streamName)) return -1;
  return vek::platform::RemoveNamedStream(fileName, streamName) ? 0 : -1;
}

void QELSysADSStringList(QELSysADSList* list, const char* fileName) {
  if (list == nullptr) return;
  list->RemoveAll();
  if (fileName == nullptr) return;
  std::vector<std::string> names;
  if (!vek::platform::ListNamedStreams(fileName, names)) return;
  for (const std::string& name : names) {
    std::string value;
    if (name.size() < sizeof(Item::name) && ReadValue(fileName, name, value)) list->Add(name.c_str(), value.c_str());
  }
}
