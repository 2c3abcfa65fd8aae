// QELSysHashTable: sorted chains under a fixed bucket array, the two collision modes and the
// diagnostic lines on standard output.
#include <veksys/hashtable.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/text/format.h"
#include "strings/encoding/narrow_hash.h"

using Entry = QELSysHashTable::QELSysHashTableEntryStruct;
using Table = QELSysHashTable::QELSysHashTableStruct;

namespace {

// One "file(    line) : message\n" line, written in one piece and flushed, so that lines of the
// table stay whole and in order with the host's own output.
void Diagnostic(int line, const char* format, ...) {
  char prefix[96];
  vek::platform::Format(prefix, sizeof prefix, "%s(%8d) : ", __FILE_NAME__, line);
  char small[512];
  va_list args;
  va_start(args, format);
  const int n = vek::platform::FormatV(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  std::unique_ptr<char[]> big;
  const char* message = small;
  if (static_cast<size_t>(n) >= sizeof small) {
    big.reset(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
    if (!big) return;
    va_start(args, format);
    vek::platform::FormatV(big.get(), static_cast<size_t>(n) + 1, format, args);
    va_end(args);
    message = big.get();
  }
  std::fprintf(stdout, "%s%s\n", prefix, message);
  std::fflush(stdout);
}

// Chains order keys as unsigned bytes, which is what strcmp compares.
int CompareKeys(const char* a, const char* b) { return std::strcmp(a, b); }

}  // namespace

QELSysHashTable::QELSysHashTable(int size, int mode) { CreateTable(m_table, size, mode); }

// A derived class has normally erased the table by now. Its hooks are gone, so what is left is freed
// without releasing the values, which would call a pure virtual function.
QELSysHashTable::~QELSysHashTable() {
  if (!m_table) return;
  for (int i = m_table->size - 1; i >= 0; --i) {
    for (Entry* e = m_table->buckets[i]; e;) {
      Entry* next = e->next;
      std::free(e->key);
      delete e;
      e = next;
    }
  }
  delete[] m_table->buckets;
  delete m_table;
}

ULONG QELSysHashTable::ChildHashFunction(const char* key) const {
  return vek::SignedDjb2(key);
}

int QELSysHashTable::GetHashSlotIndex(const char* key) const {
  if (!m_table || !key) return -1;
  return static_cast<int>(ChildHashFunction(key) % static_cast<ULONG>(m_table->size));
}

Entry* QELSysHashTable::GetPair(const char* key) const {
  const int b = GetHashSlotIndex(key);
  if (b < 0 || !m_table->buckets) return nullptr;
  // The walk goes on past larger keys: every other key of the chain is reported.
  for (Entry* e = m_table->buckets[b]; e; e = e->next) {
    if (CompareKeys(e->key, key) == 0) return e;
    Diagnostic(__LINE__, "Duplicated pair '%s' == '%p'", e->key, e->value);
  }
  return nullptr;
}

// A null copy of the value counts as failure here, so that Add never stores an entry it reported as
// failed.
Entry* QELSysHashTable::NewPair(const char* key, const void* value) const {
  if (!key || !value) return nullptr;
  std::unique_ptr<Entry> entry(new (std::nothrow) Entry{strdup(key), nullptr, nullptr});
  if (!entry) return nullptr;
  if (!entry->key) return nullptr;
  entry->value = ChildCopyItem(value);
  if (!entry->value) {
    std::free(entry->key);
    return nullptr;
  }
  return entry.release();
}

int QELSysHashTable::DelPair(Entry*& head) const {
  if (head && head->next) Diagnostic(__LINE__, "!! Collision slot for key '%s' !!", head->key);
  for (Entry* e = head; e;) {
    Entry* next = e->next;
    std::free(e->key);
    ChildDeleteItem(e->value);
    delete e;
    e = next;
  }
  head = nullptr;
  return 0;
}

int QELSysHashTable::CreateTable(Table*& table, int size, int mode) const {
  if (size < 1) return -1;
  std::unique_ptr<Table> created(new (std::nothrow) Table{mode, size, nullptr});
  if (!created) return -1;
  created->buckets = new (std::nothrow) Entry*[static_cast<size_t>(size)]();
  if (!created->buckets) return -1;
  table = created.release();
  return 0;
}

int QELSysHashTable::DestroyTable(Table*& table) const {
  if (!table) return -1;
  int result = 0;
  for (int i = table->size - 1; i >= 0; --i) {
    if (DelPair(table->buckets[i]) != 0) result = -1;
  }
  delete[] table->buckets;
  delete table;
  table = nullptr;
  return result;
}

void QELSysHashTable::Erase() {
  if (m_table) DestroyTable(m_table);
}

int QELSysHashTable::Add(const char* key, const void* value) {
  if (!m_table || !key || !value) return -1;
  const int b = GetHashSlotIndex(key);
  Entry* before = nullptr;
  Entry* current = m_table->buckets[b];
  while (current && CompareKeys(current->key, key) < 0) {
    before = current;
    current = current->next;
  }
  if (current && CompareKeys(current->key, key) == 0) {
    ChildDeleteItem(current->value);
    current->value = ChildCopyItem(value);
    return current->value ? 0 : -1;
  }
  if (before && m_table->mode == 0) return -1;
  Entry* entry = NewPair(key, value);
  if (!entry) return -1;
  entry->next = current;
  if (!before) {
    m_table->buckets[b] = entry;
    return 0;
  }
  Diagnostic(__LINE__, "Collision @ %d ('%s' <--> '%s')", b, before->key, key);
  before->next = entry;
  return 0;
}

void* QELSysHashTable::Get(const char* key) {
  Entry* entry = GetPair(key);
  return entry ? entry->value : nullptr;
}

// A null value is refused before anything is released, so a bad call loses no stored value.
int QELSysHashTable::Replace(const char* key, const void* value) {
  if (!value) return -1;
  Entry* entry = GetPair(key);
  if (!entry) return -1;
  ChildDeleteItem(entry->value);
  entry->value = ChildCopyItem(value);
  return entry->value ? 0 : -1;
}

int QELSysHashTable::Remove(const char* key) {
  const int b = GetHashSlotIndex(key);
  if (b < 0) return -1;
  Entry** link = &m_table->buckets[b];
  while (*link && CompareKeys((*link)->key, key) != 0) link = &(*link)->next;
  Entry* entry = *link;
  if (!entry) return -1;
  Diagnostic(__LINE__, "Duplicated pair '%s' == '%p'", entry->key, entry->value);
  *link = entry->next;
  std::free(entry->key);
  ChildDeleteItem(entry->value);
  delete entry;
  return 0;
}

void QELSysHashTable::Print() {
  if (!m_table) return;
  Diagnostic(__LINE__, "==========================================");
  for (int i = 0; i < m_table->size; ++i) {
    Diagnostic(__LINE__, "Slot [%d]", i);
    for (const Entry* e = m_table->buckets[i]; e; e = e->next) Diagnostic(__LINE__, "Key '%s' (%p)", e->key, e->value);
  }
  Diagnostic(__LINE__, "------------------------------------------");
}
