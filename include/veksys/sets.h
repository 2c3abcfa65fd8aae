// The set families: unordered chains of distinct ints, searched from the first node (there is
// no hashing), each a thin named class over one template, with their const iterators.
#pragma once

#include <veksys/containerbase.h>
#include <veksys/export.h>
#include <veksys/lists.h>
#include <veksys/wintypes.h>

namespace vek {

// One set family for the named class Derived. Values are distinct as long as they enter
// through Put (CopySet does not check). Membership is a linear scan. Not thread-safe.
template <class Derived>
class VEK_API SetCore : public ChainCore<int, Derived> {
  using Chain = ChainCore<int, Derived>;

 public:
  using Node = typename Chain::Node;
  using Node_T = typename Chain::Node_T;
  class const_iterator;

  SetCore() = default;
  SetCore(const SetCore& source) : Chain(source) { CopySet(source.Self()); }
  SetCore& operator=(const SetCore& source) {
    if (&source == this) return *this;
    this->Clear();
    CopySet(source.Self());
    return *this;
  }

  // Appends every source value in order, without clearing and without a duplicate check.
  void CopySet(const Derived& source) { this->AppendValues(source.m_first, source.m_count); }
  // Appends value (each source value, in order) unless it is already present.
  void Put(const int& value) {
    if (!Find(value)) this->Append(value);
  }
  void Put(const Derived& source) {
    for (const Node* node = source.m_first; node != nullptr; node = node->next) Put(this->ValueOf(node));
  }
  // Nothing when value is absent.
  void Remove(const int& value) {
    if (Node* node = FindNode(value)) this->Erase(*node);
  }
  bool Find(const int& value) const { return FindNode(value) != nullptr; }
  Node_T* FindNode(const int& value) const {
    for (Node* node = this->m_first; node != nullptr; node = node->next)
      if (this->ValueOf(node) == value) return static_cast<Node_T*>(node);
    return nullptr;
  }
  // Keeps only the values other holds (none when other is empty).
  void Intersect(const Derived& other) {
    for (Node* node = this->m_first; node != nullptr;)
      node = other.Find(this->ValueOf(node)) ? node->next : this->Erase(*node);
  }
  // False when this set is larger; else every value is in other (true when empty).
  bool IsIncludedIn(const Derived& other) const {
    if (this->m_count > other.m_count) return false;
    for (const Node* node = this->m_first; node != nullptr; node = node->next)
      if (!other.Find(this->ValueOf(node))) return false;
    return true;
  }
  // Some value is in both.
  bool IsIntersect(const Derived& other) const {
    for (const Node* node = this->m_first; node != nullptr; node = node->next)
      if (other.Find(this->ValueOf(node))) return true;
    return false;
  }
  bool operator==(const Derived& other) const { return this->m_count == other.m_count && IsIncludedIn(other); }
  bool operator!=(const Derived& other) const { return !(*this == other); }
  // A set has no capacity.
  void SetCapacity(int) {}

  const_iterator cBegin() const { return const_iterator(Self(), this->m_first); }

  class const_iterator {
   public:
    const_iterator() = default;
    const_iterator(const Derived& set, Node* node) : m_container(&set), m_node(node) {}
    const_iterator(const const_iterator&) = default;
    const_iterator& operator=(const const_iterator&) = default;
    virtual ~const_iterator() = default;

    bool operator==(const const_iterator& other) const {
      return m_container == other.m_container && m_node == other.m_node;
    }
    bool operator!=(const const_iterator& other) const { return !(*this == other); }

    // E_FAIL without a node.
    HRESULT Next() {
      if (m_node == nullptr) return E_FAIL;
      m_node = m_node->next;
      return S_OK;
    }
    HRESULT Get(int& out) const {
      if (m_node == nullptr) return E_FAIL;
      out = SetCore::ValueOf(m_node);
      return S_OK;
    }
    const int* GetAsPtr() const { return m_node != nullptr ? &SetCore::ValueOf(m_node) : nullptr; }
    // Null without a node (no move).
    const int* GetAsPtrGoToNext() {
      const int* value = GetAsPtr();
      if (value != nullptr) m_node = m_node->next;
      return value;
    }
    bool IsEnd() const { return m_node == nullptr; }

   private:
    const SetCore* m_container = nullptr;
    Node* m_node = nullptr;
  };

 private:
  const Derived& Self() const { return static_cast<const Derived&>(*this); }
};

}  // namespace vek

VEKSYS_CONTAINER_FAMILY(VEKSysTSSetOfInt, SetCore, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSHashSetOfInt, SetCore, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSLinkedSetOfInt, SetCore, );
