// Inner access to the JSON element classes and the storage rules that arrays and objects share:
// storage held in place and marked absent after a move, deep copies and moves taken in two phases
// so that a source lying inside its own target stays readable until it has been read whole.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <veksys/json.h>

namespace vek::json {

struct ElementAccess {
  // The storage, or null for an element without storage.
  static std::vector<QELSysJSONValue>* Items(QELSysJSONArray& a) { return a.m_withoutStorage ? nullptr : &a.m_values; }
  static std::vector<QELSysJSONPair>* Items(QELSysJSONObject& o) { return o.m_withoutStorage ? nullptr : &o.m_pairs; }
  static std::vector<QELSysJSONValue>& Storage(QELSysJSONArray& a) { return a.m_values; }
  static std::vector<QELSysJSONPair>& Storage(QELSysJSONObject& o) { return o.m_pairs; }
  static const std::vector<QELSysJSONValue>* Items(const QELSysJSONArray& a) {
    return a.m_withoutStorage ? nullptr : &a.m_values;
  }
  static const std::vector<QELSysJSONPair>* Items(const QELSysJSONObject& o) {
    return o.m_withoutStorage ? nullptr : &o.m_pairs;
  }
  static QELSysJSONValueList* List(const QELSysJSONArray& a) { return a.m_valueList; }
  static QELSysJSONPairList* List(const QELSysJSONObject& o) { return o.m_pairList; }
  static bool WithoutStorage(const QELSysJSONArray& a) { return a.m_withoutStorage; }
  static bool WithoutStorage(const QELSysJSONObject& o) { return o.m_withoutStorage; }
  static QELSysJSONValueList*& List(QELSysJSONArray& a) { return a.m_valueList; }
  static QELSysJSONPairList*& List(QELSysJSONObject& o) { return o.m_pairList; }
  static const QELSysJSONValue* Missing(const QELSysJSONObject& o) { return o.m_missing; }
  static bool& WithoutStorage(QELSysJSONArray& a) { return a.m_withoutStorage; }
  static bool& WithoutStorage(QELSysJSONObject& o) { return o.m_withoutStorage; }
  static VEKUnicodeString& Working(QELSysJSONBase& b) { return b.m_working; }
  static const VEKUnicodeString& Working(const QELSysJSONBase& b) { return b.m_working; }
  static bool& EscapedFlag(QELSysJSONValue& v) { return v.m_escaped; }
  static bool& EscapedFlag(QELSysJSONPair& p) { return p.m_value.m_escaped; }
  static VEKUnicodeString& Key(QELSysJSONPair& p) { return p.m_key; }
  static QELSysJSONValue& Value(QELSysJSONPair& p) { return p.m_value; }
  static int Type(const QELSysJSONValue& v) { return v.m_type; }
  static int32_t& TypeSlot(QELSysJSONValue& v) { return v.m_type; }
  static __int64 Scalar(const QELSysJSONValue& v) { return v.m_scalar; }
  static __int64& ScalarSlot(QELSysJSONValue& v) { return v.m_scalar; }
  static QELSysJSONArray*& ArrayPart(QELSysJSONValue& v) { return v.m_array; }
  static QELSysJSONObject*& ObjectPart(QELSysJSONValue& v) { return v.m_object; }
  static uint8_t& AbsentBits(QELSysJSONValue& v) { return v.m_absentPartsWithoutStorage; }
  static uint8_t AbsentBits(const QELSysJSONValue& v) { return v.m_absentPartsWithoutStorage; }
  static const QELSysJSONArray* ArrayPart(const QELSysJSONValue& v) { return v.m_array; }
  static const QELSysJSONObject* ObjectPart(const QELSysJSONValue& v) { return v.m_object; }
  static VEKUnicodeString& Text(QELSysJSONValue& v) { return v.m_text; }
};

using A = ElementAccess;

// The element storage of an array or object; null when it has none.
template <class C>
auto* EnsureItems(C& c) {
  return A::Items(c);
}

// A container's first room: small, as most containers of a built tree hold a few elements, and
// every walk over a large tree pays for the span of its blocks (lines and pages), used or not.
inline constexpr size_t kFirstRoom = 4;

// Growth of a storage: the elements' bytes move as they are, since an element holds pointers to
// what it owns and none into itself (nor does anything else point into a storage whose room
// changes, as pointers to stored elements end with it), and the old block goes back without them
// being ended, as they live on in the new one. Their escaped flags move with them. The new room is
// at least room. Throws std::bad_alloc when the storage cannot grow.
template <class E>
void RelocateForOne(std::vector<E>& items, size_t room = 0) {
  std::vector<E> bigger;
  bigger.reserve(std::max(room, items.empty() ? size_t(8) : items.size() * 2));
  // A fresh element holds the static empty texts only, which the moved bytes may cover.
  for (E& e : items) std::memcpy(static_cast<void*>(&bigger.emplace_back()), static_cast<const void*>(&e), sizeof(E));
  E* const old = items.data();
  const size_t oldRoom = items.capacity();
  ::new (static_cast<void*>(&items)) std::vector<E>(std::move(bigger));
  if (old != nullptr) FreeNodes(old, oldRoom * sizeof(E));
}

// Room for one more element, as the storage grows when it is full.
template <class E>
void MakeRoomForOne(std::vector<E>& items) {
  if (items.size() < items.capacity()) return;
  if (items.empty()) {
    items.reserve(kFirstRoom);  // nothing to move
    return;
  }
  RelocateForOne(items);
}

template <class E>
void EraseAt(std::vector<E>& items, size_t index) {
  for (size_t i = index; i + 1 < items.size(); ++i) {
    const bool escaped = A::EscapedFlag(items[i + 1]);
    items[i] = std::move(items[i + 1]);
    A::EscapedFlag(items[i]) = escaped;
  }
  items.pop_back();
}

// Appends a copy or the moved element; the stored element, or null without storage or memory.
template <class C, class E>
auto* AppendItem(C& c, E&& element) {
  auto* items = EnsureItems(c);
  using Stored = typename std::remove_pointer_t<decltype(items)>::value_type;
  Stored* stored = nullptr;
  if (items == nullptr) return stored;
  try {
    const auto* address = reinterpret_cast<const Stored*>(&element);
    if (items->size() < items->capacity()) [[likely]] {
      stored = &items->emplace_back(std::forward<E>(element));  // room: nothing moves
    } else if (address >= items->data() && address < items->data() + items->size()) {
      // The element lies in the storage about to move: take it out before the room is made.
      Stored outside(std::forward<E>(element));
      MakeRoomForOne(*items);
      stored = &items->emplace_back(std::move(outside));
    } else {
      MakeRoomForOne(*items);
      stored = &items->emplace_back(std::forward<E>(element));
    }
  } catch (const std::bad_alloc&) {
  }
  return stored;
}

// Appends a default element in place; the stored element, or null without storage. Throws
// std::bad_alloc when the storage cannot grow.
template <class C>
auto* EmplaceItem(C& c) {
  auto* items = A::Items(c);
  using Stored = typename std::remove_pointer_t<decltype(items)>::value_type;
  if (items == nullptr) return static_cast<Stored*>(nullptr);
  MakeRoomForOne(*items);
  return &items->emplace_back();
}

template <class C>
auto* BeginOf(C& c) {
  auto* items = A::Items(c);
  return items == nullptr || items->empty() ? nullptr : items->data();
}

template <class C>
auto* EndOf(C& c) {
  auto* items = A::Items(c);
  return items == nullptr || items->empty() ? nullptr : items->data() + items->size();
}

template <class C>
int CountOf(const C& c) {
  const auto* items = A::Items(c);
  return items == nullptr ? 0 : static_cast<int>(items->size());
}

// What a copy or move takes from a source before anything of the target is destroyed.
template <class C>
struct Taken {
  using Items = std::remove_pointer_t<std::remove_reference_t<decltype(A::Items(std::declval<C&>()))>>;
  using List = std::remove_pointer_t<std::remove_reference_t<decltype(A::List(std::declval<C&>()))>>;
  using Element = typename Items::value_type;

  bool withoutStorage = false;
  Items items;  // empty: empty (or no) storage
  bool sourceHadList = false;
  std::vector<Element> listCopies;  // copy: the source list's items
  std::unique_ptr<List> list;       // move: the source's own list
};

// Arrays drop their list when the source has none; objects keep theirs. Moving an object empties
// the source's list before the target takes it; moving an array hands its list over as it is.
constexpr bool DropsListWithoutSource(const QELSysJSONArray*) { return true; }
constexpr bool DropsListWithoutSource(const QELSysJSONObject*) { return false; }

// Without memory the copy is an element without storage and with an empty list: no exception
// leaves the copy assignments.
template <class C>
Taken<C> TakeCopy(const C& source) {
  Taken<C> t;
  t.withoutStorage = A::WithoutStorage(source);
  const auto* items = A::Items(source);
  auto* list = A::List(source);
  t.sourceHadList = list != nullptr;
  try {
    if (items != nullptr && !items->empty()) t.items = *items;
    if (list != nullptr)
      for (auto* e = list->GetFirst(); e != nullptr; e = list->GetNext()) t.listCopies.push_back(*e);
  } catch (const std::bad_alloc&) {
    t.items = typename Taken<C>::Items();
    t.withoutStorage = true;
    t.listCopies.clear();
  }
  return t;
}

// The taken storage replaces the target's, whose elements go only after the swap.
template <class C>
void InstallStorage(C& target, Taken<C>& t) {
  typename Taken<C>::Items old(std::move(A::Storage(target)));
  A::Storage(target) = std::move(t.items);
  A::WithoutStorage(target) = t.withoutStorage;
}

template <class C>
void InstallCopy(C& target, Taken<C>&& t) {
  InstallStorage(target, t);
  auto*& list = A::List(target);
  if (t.sourceHadList) {
    if (list == nullptr) list = new (std::nothrow) typename Taken<C>::List();
    if (list != nullptr) {
      list->Erase();
      for (auto& e : t.listCopies) list->Add(e);
    }
  } else if (DropsListWithoutSource(&target)) {
    delete list;
    list = nullptr;
  }
}

template <class C>
Taken<C> TakeMove(C& source) {
  Taken<C> t;
  t.withoutStorage = A::WithoutStorage(source);
  t.items = std::move(A::Storage(source));
  A::Storage(source) = typename Taken<C>::Items();
  A::WithoutStorage(source) = true;
  auto*& list = A::List(source);
  if (list != nullptr) {
    t.sourceHadList = true;
    if (!DropsListWithoutSource(&source)) list->Erase();
    t.list.reset(list);
    list = nullptr;
  }
  return t;
}

template <class C>
void InstallMove(C& target, Taken<C>&& t) {
  InstallStorage(target, t);
  auto*& list = A::List(target);
  if (t.sourceHadList || DropsListWithoutSource(&target)) {
    delete list;
    list = t.list.release();
  }
}

// Destroys every element (storage kept) and empties the element list.
template <class C>
void ClearItems(C& c) {
  if (auto* items = A::Items(c)) items->clear();
  if (auto* list = A::List(c)) list->Erase();
}

// Refills the owner's list with deep copies of its elements; null without memory.
template <class C>
auto* RefillList(C& c) {
  auto*& list = A::List(c);
  if (list == nullptr) list = new (std::nothrow) typename Taken<C>::List();
  if (list == nullptr) return list;
  list->Erase();
  if (auto* items = A::Items(c))
    for (auto& e : *items) list->Add(e);
  return list;
}

}  // namespace vek::json
