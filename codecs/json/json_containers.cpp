// codecs/json: the JSON model, its pool and shared texts, the tokenizer, reader, writer and traversal.
// Calls strings/block, platform/fs and platform/text; nothing of the rest of codecs/.
// JSON arrays, objects and their snapshot lists: storage, copies and moves, appending, lookups.
#include <veksys/json.h>

#include <cstring>
#include <new>
#include <utility>

#include "codecs/json/json_model.h"
#include "codecs/json/json_teardown.h"
#include "codecs/json/json_text.h"
#include "strings/block/string_access.h"

namespace vek::json {

namespace {

// The inner list of a snapshot view. Add hands it a copy made beforehand (a failed copy is then
// never stored as a null item); every two items compare equal, so the list only appends.
template <class E>
class SnapshotList final : public QELSysList {
 public:
  SnapshotList() : QELSysList(QELSysListUnsorted, true) {}
  // The items go while this class's overrides are still in force: once the base destructor runs, a
  // virtual call no longer reaches ChildDeleteItem here.
  ~SnapshotList() override { removeall(); }

 protected:
  // The pointer itself is handed back, so the list holds the very object that AddSnapshot
  // allocated and no second copy is made.
  void* ChildCopyItem(const void* item) const override { return const_cast<void*>(item); }
  void ChildDeleteItem(void* item) const override { delete static_cast<E*>(item); }
  int ChildCompareItem(const void*, const void*) const override { return 0; }
};

// Without memory the result is null, and the views built on it act as empty lists: Count gives 0,
// GetFirst and GetNext give null, and Add stores nothing.
template <class E>
std::shared_ptr<QELSysList> NewSnapshotList() {
  try {
    return std::make_shared<SnapshotList<E>>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Appends a heap copy of element and returns it, or null when there is no list, no memory or the
// append fails.
template <class E>
E* AddSnapshot(QELSysList* list, const E& element) {
  if (list == nullptr) return nullptr;
  E* copy = nullptr;
  try {
    copy = new E(element);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // Until Add succeeds the copy belongs to this function, which has to free it on failure;
  // afterwards the list owns it and deletes it through ChildDeleteItem.
  if (list->Add(copy) == nullptr) {
    delete copy;
    return nullptr;
  }
  return copy;
}

// The value stored under the first member whose key matches; null when none does.
QELSysJSONValue* FindMember(QELSysJSONObject& object, const char* key, size_t* index = nullptr) {
  // A linear scan in stored order, so with duplicate keys the earliest wins: in {"a":1,"a":2} the
  // key a finds 1. The index is written only on a match, and the result points at the stored
  // value, not at a copy.
  auto* pairs = A::Items(object);
  if (key == nullptr || pairs == nullptr) return nullptr;
  const std::string_view wanted(key);
  for (size_t i = 0; i < pairs->size(); ++i) {
    QELSysJSONPair& pair = (*pairs)[i];
    if (KeyMatches(A::Key(pair), wanted)) {
      if (index != nullptr) *index = i;
      return &A::Value(pair);
    }
  }
  return nullptr;
}

}  // namespace

}  // namespace vek::json

using namespace vek::json;

// ---- snapshot lists ----

QELSysJSONValueList::QELSysJSONValueList() : m_list(NewSnapshotList<QELSysJSONValue>()) {}
// Copying a view copies the shared pointer, not the items. Both views then work on one inner list,
// so what is added or erased through one shows in the other, and they share the position that
// GetNext moves.
QELSysJSONValueList::QELSysJSONValueList(const QELSysJSONValueList& other) = default;
QELSysJSONValueList& QELSysJSONValueList::operator=(const QELSysJSONValueList& other) = default;
QELSysJSONValueList::~QELSysJSONValueList() = default;
void QELSysJSONValueList::Add(const QELSysJSONValue& value) { AddSnapshot(m_list.get(), value); }
int QELSysJSONValueList::Count() const { return m_list ? static_cast<int>(m_list->Count()) : 0; }
QELSysJSONValue* QELSysJSONValueList::GetFirst() {
  return m_list ? static_cast<QELSysJSONValue*>(m_list->GetFirst()) : nullptr;
}
QELSysJSONValue* QELSysJSONValueList::GetNext() {
  return m_list ? static_cast<QELSysJSONValue*>(m_list->GetNext()) : nullptr;
}
void QELSysJSONValueList::Erase() {
  if (m_list) m_list->Erase();
}

QELSysJSONPairList::QELSysJSONPairList() : m_list(NewSnapshotList<QELSysJSONPair>()) {}
QELSysJSONPairList::QELSysJSONPairList(const QELSysJSONPairList& other) = default;
QELSysJSONPairList& QELSysJSONPairList::operator=(const QELSysJSONPairList& other) = default;
QELSysJSONPairList::~QELSysJSONPairList() = default;
// Unlike the value list's Add, this returns the stored copy, so the caller can tell a failed
// append by the null.
QELSysJSONPair* QELSysJSONPairList::Add(const QELSysJSONPair& pair) { return AddSnapshot(m_list.get(), pair); }
int QELSysJSONPairList::Count() const { return m_list ? static_cast<int>(m_list->Count()) : 0; }
QELSysJSONPair* QELSysJSONPairList::GetFirst() {
  return m_list ? static_cast<QELSysJSONPair*>(m_list->GetFirst()) : nullptr;
}
QELSysJSONPair* QELSysJSONPairList::GetNext() {
  return m_list ? static_cast<QELSysJSONPair*>(m_list->GetNext()) : nullptr;
}
void QELSysJSONPairList::Erase() {
  if (m_list) m_list->Erase();
}

// ---- arrays ----

QELSysJSONArray::QELSysJSONArray() : m_valueList(nullptr), m_withoutStorage(false) {}
// The delegated constructor gives the members their empty state first, because the assignment
// works on an already complete array.
QELSysJSONArray::QELSysJSONArray(const QELSysJSONArray& other) : QELSysJSONArray() { *this = other; }
// The move constructors take the source's parts directly: the same result as a fresh element
// followed by a move assignment, without the work of the assignment.
QELSysJSONArray::QELSysJSONArray(QELSysJSONArray&& other) noexcept
    : QELSysJSONBase(std::move(other)),
      m_values(std::move(other.m_values)),
      m_valueList(std::exchange(other.m_valueList, nullptr)),
      m_withoutStorage(std::exchange(other.m_withoutStorage, true)) {}
// m_valueList is an owned raw pointer. The move constructor leaves null in its source, so the two
// destructors never delete the same list.
QELSysJSONArray::~QELSysJSONArray() {
  DestroyStorage(m_values);
  delete m_valueList;
}

QELSysJSONArray& QELSysJSONArray::operator=(const QELSysJSONArray& other) {
  if (this == &other) return *this;
  // Copied by hand because this operator does not call the base assignment, as the move assignment
  // below does.
  m_working = other.m_working;
  // TakeCopy finishes before InstallCopy starts to change this array, an order that matters when
  // other lies somewhere inside this array's own items.
  InstallCopy(*this, TakeCopy(other));
  return *this;
}

QELSysJSONArray& QELSysJSONArray::operator=(QELSysJSONArray&& other) noexcept {
  if (this == &other) return *this;
  // The base assignment concerns only the base part of other; the items are still in place for
  // TakeMove on the next line.
  QELSysJSONBase::operator=(std::move(other));
  InstallMove(*this, TakeMove(other));
  return *this;
}

void QELSysJSONArray::Add(const QELSysJSONValue& value) { AppendItem(*this, value); }
void QELSysJSONArray::Add(QELSysJSONValue&& value) { AppendItem(*this, std::move(value)); }
QELSysJSONValue* QELSysJSONArray::Push(const QELSysJSONValue& value) { return AppendItem(*this, value); }
QELSysJSONValue* QELSysJSONArray::Push(QELSysJSONValue&& value) { return AppendItem(*this, std::move(value)); }
int QELSysJSONArray::Count() const { return CountOf(*this); }
QELSysJSONValue* QELSysJSONArray::Begin() { return BeginOf(*this); }
QELSysJSONValue* QELSysJSONArray::End() { return EndOf(*this); }
void QELSysJSONArray::Clear() { ClearItems(*this); }
QELSysJSONValueList* QELSysJSONArray::GetValues() { return RefillList(*this); }

// ---- objects ----

QELSysJSONObject::QELSysJSONObject()
    : m_missing(nullptr), m_pairList(nullptr), m_withoutStorage(false) {}
QELSysJSONObject::QELSysJSONObject(const QELSysJSONObject& other) : QELSysJSONObject() { *this = other; }
QELSysJSONObject::QELSysJSONObject(QELSysJSONObject&& other) noexcept
    : QELSysJSONBase(std::move(other)),
      m_pairs(std::move(other.m_pairs)),
      m_missing(nullptr),
      m_pairList(std::exchange(other.m_pairList, nullptr)),
      m_withoutStorage(std::exchange(other.m_withoutStorage, true)) {
  // The list taken over may still hold pairs gathered for the source, so it is emptied. The source
  // keeps its own m_missing, and references to that value stay good.
  if (m_pairList != nullptr) m_pairList->Erase();
}
QELSysJSONObject::QELSysJSONObject(const QELSysJSONPair& pair) : QELSysJSONObject() { Add(pair); }
QELSysJSONObject::QELSysJSONObject(QELSysJSONPair&& pair) : QELSysJSONObject() {
  // The cast selects the copying Add, so the caller's pair keeps its contents although it was
  // passed as an rvalue.
  Add(static_cast<const QELSysJSONPair&>(pair));
}
QELSysJSONObject::~QELSysJSONObject() {
  DestroyStorage(m_pairs);
  // References that operator[] returned for absent keys point at this value and end with the
  // object.
  delete m_missing;
  delete m_pairList;
}

QELSysJSONObject& QELSysJSONObject::operator=(const QELSysJSONObject& other) {
  if (this == &other) return *this;
  m_working = other.m_working;
  InstallCopy(*this, TakeCopy(other));
  return *this;
}

QELSysJSONObject& QELSysJSONObject::operator=(QELSysJSONObject&& other) noexcept {
  if (this == &other) return *this;
  QELSysJSONBase::operator=(std::move(other));
  InstallMove(*this, TakeMove(other));
  return *this;
}

void QELSysJSONObject::Add(const QELSysJSONPair& pair) { AppendItem(*this, pair); }
void QELSysJSONObject::Add(QELSysJSONPair&& pair) { AppendItem(*this, std::move(pair)); }

void QELSysJSONObject::Push(const QELSysJSONPair& pair, QELSysJSONPair** where) {
  QELSysJSONPair* stored = AppendItem(*this, pair);
  // A pointer that is already set is left alone: two pushes with the same variable leave it at the
  // first pair. A caller who wants the new pair must pass a null one, and finds it still null if
  // the append failed.
  if (stored != nullptr && where != nullptr && *where == nullptr) *where = stored;
}

void QELSysJSONObject::Push(QELSysJSONPair&& pair, QELSysJSONPair** where) {
  QELSysJSONPair* stored = AppendItem(*this, std::move(pair));
  if (stored != nullptr && where != nullptr && *where == nullptr) *where = stored;
}

void QELSysJSONObject::Remove(const char* key) {
  size_t index = 0;
  // Only the first match goes: removing a from {"a":1,"a":2} leaves {"a":2}. An absent or null key
  // changes nothing.
  if (FindMember(*this, key, &index) != nullptr) EraseAt(m_pairs, index);
}

int QELSysJSONObject::Count() const { return CountOf(*this); }
QELSysJSONPair* QELSysJSONObject::Begin() { return BeginOf(*this); }
QELSysJSONPair* QELSysJSONObject::End() { return EndOf(*this); }
void QELSysJSONObject::Clear() { ClearItems(*this); }
QELSysJSONPairList* QELSysJSONObject::GetPairs() { return RefillList(*this); }

QELSysJSONValue& QELSysJSONObject::operator[](const char* key) {
  if (QELSysJSONValue* found = FindMember(*this, key)) return *found;
  if (m_missing == nullptr) m_missing = new (std::nothrow) QELSysJSONValue();
  if (m_missing != nullptr) return *m_missing;
  // Without memory for the object's own missing-member value, a per-thread null stands in.
  thread_local QELSysJSONValue fallback;
  // The fallback outlives the call and serves every object on the thread, so whatever an earlier
  // caller wrote into it is cleared first.
  fallback.SetNull();
  return fallback;
}

// Returns a copy that stays valid after the object changes or goes. It is not const because the
// lookup may create m_missing.
QELSysJSONValue QELSysJSONObject::GetByString(const char* key) { return (*this)[key]; }

namespace {
// Set builds its pair before emptying the object, so that an argument taken from this object stays
// valid; the stored pair keeps the escaped flag that its construction gave it.
void ReplaceWith(QELSysJSONObject& object, QELSysJSONPair&& built) {
  // Read before the pair is moved from, and written back only once a pair is stored. If the append
  // fails, the object is left without members.
  const bool escaped = A::EscapedFlag(built);
  object.Clear();
  // Has to start as null, or Push would not fill it.
  QELSysJSONPair* stored = nullptr;
  object.Push(std::move(built), &stored);
  if (stored != nullptr) A::EscapedFlag(*stored) = escaped;
}
}  // namespace

// Set replaces the whole content rather than one member: on {"a":1,"b":2}, setting a to 3 leaves
// {"a":3}.
void QELSysJSONObject::Set(const QELSysJSONPair& pair) { ReplaceWith(*this, QELSysJSONPair(pair)); }
void QELSysJSONObject::Set(QELSysJSONPair&& pair) { Set(static_cast<const QELSysJSONPair&>(pair)); }

// The forward keeps the declared type's nature: a const reference is copied into the pair, an
// rvalue reference is moved. The pair is complete before ReplaceWith empties the object, so value
// may refer to one of its members.
#define QELSYS_JSON_OBJECT_SET(KEY, ...)                                        \
  void QELSysJSONObject::Set(KEY key, __VA_ARGS__ value) { ReplaceWith(*this, QELSysJSONPair(key, std::forward<__VA_ARGS__>(value))); }
#define QELSYS_JSON_OBJECT_SET_TEXT(KEY, TEXT)                                  \
  void QELSysJSONObject::Set(KEY key, TEXT text, bool escape) {                \
    ReplaceWith(*this, QELSysJSONPair(key, std::forward<TEXT>(text), escape));  \
  }
// Text has its own const char* form because a literal would otherwise prefer the built-in
// pointer-to-bool conversion over the one to VEKUnicodeString. A type added here also needs its
// declaration in the class.
#define QELSYS_JSON_OBJECT_SET_ALL(KEY)                                         \
  QELSYS_JSON_OBJECT_SET(KEY, bool)                                             \
  QELSYS_JSON_OBJECT_SET(KEY, int)                                              \
  QELSYS_JSON_OBJECT_SET(KEY, __int64)                                          \
  QELSYS_JSON_OBJECT_SET(KEY, double)                                           \
  QELSYS_JSON_OBJECT_SET(KEY, const QELSysJSONValue&)                           \
  QELSYS_JSON_OBJECT_SET(KEY, QELSysJSONValue&&)                                \
  QELSYS_JSON_OBJECT_SET_TEXT(KEY, const char*)                                 \
  QELSYS_JSON_OBJECT_SET_TEXT(KEY, const VEKUnicodeString&)                     \
  QELSYS_JSON_OBJECT_SET_TEXT(KEY, VEKUnicodeString&&)

// Each key type gets the full set of nine overloads.
QELSYS_JSON_OBJECT_SET_ALL(const VEKUnicodeString&)
QELSYS_JSON_OBJECT_SET_ALL(const char*)
