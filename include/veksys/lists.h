// The list families: doubly linked lists of ints, strings and byte vectors, each a thin named
// class over one template on the linked container base, with their iterators.
#pragma once

#include <veksys/containerbase.h>
#include <veksys/export.h>
#include <veksys/tsunicodestring.h>
#include <veksys/vectors.h>
#include <veksys/wintypes.h>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace vek {

// The node ownership shared by the lists and sets: a family's nodes hold a T after the two
// links; the chain allocates them from the node pool (a failure throws std::bad_alloc) and frees
// them in its destructor, Clear and removals.
template <class T, class Derived>
class VEK_API ChainCore : public VEKSysTSLinkedAbstractCtnr {
 public:
  struct Node_T : Node {
    static void* operator new(std::size_t bytes) { return AllocatePoolBlock(bytes); }
    static void operator delete(void* node, std::size_t bytes) noexcept { FreePoolBlock(node, bytes); }
    explicit Node_T(const T& v) : value(v) {}
    // The value built in place from args.
    template <class... Args>
    explicit Node_T(std::in_place_t, const Args&... args) : value(args...) {}
    Node_T(const Node_T&) = default;
    Node_T& operator=(const Node_T&) = default;
    Node_T& operator=(Node_T&&) = default;
    T value;
  };

  ChainCore() = default;
  // A chain's nodes are its own: copies are made by the families, never shared.
  ChainCore(const ChainCore&) : VEKSysTSLinkedAbstractCtnr() {}
  ChainCore& operator=(const ChainCore&) = delete;
  virtual ~ChainCore() { DestroyNodes(); }

  // Destroys every value and frees every node.
  void Clear() {
    DestroyNodes();
    m_count = 0;
    m_first = m_last = nullptr;
  }
  int GetLength() const { return m_count; }
  bool IsEmpty() const { return m_count == 0; }

 protected:
  static T& ValueOf(Node* node) { return static_cast<Node_T*>(node)->value; }
  static const T& ValueOf(const Node* node) { return static_cast<const Node_T*>(node)->value; }
  void Append(const T& value) { InsertNodeBetween(m_last, *new Node_T(value), nullptr); }
  // Appends copies of the first count values from node on (a count taken beforehand, so a
  // chain may copy itself).
  void AppendValues(const Node* node, int count) {
    for (; node != nullptr && count-- > 0; node = node->next) Append(ValueOf(node));
  }
  void DestroyNodes() {
    for (Node* node = m_first; node != nullptr;) {
      Node* next = node->next;
      delete static_cast<Node_T*>(node);
      node = next;
    }
  }
  // Unlinks and frees node; returns its follower (or, with toPrev, its predecessor).
  Node* Erase(Node& node, bool toPrev = false) {
    Node* neighbour = toPrev ? RemoveNodeGetPrev(node) : RemoveNodeGetNext(node);
    delete static_cast<Node_T*>(&node);
    return neighbour;
  }
};

// One list family: value T for the named class Derived. Positions are 0-based and walk from
// the first node. Results are S_OK or E_FAIL; bad positions and ranges change nothing. Value
// pointers stay valid until their node is removed. Iterator positions: -2 none, -1 before the
// first node, the count past the last. Not thread-safe.
template <class T, class Derived>
class VEK_API ListCore : public ChainCore<T, Derived> {
  using Chain = ChainCore<T, Derived>;

 public:
  using Node = typename Chain::Node;
  using Node_T = typename Chain::Node_T;
  class const_iterator;
  class iterator;

  ListCore() = default;
  ListCore(const ListCore& source) : Chain(source) { this->AppendValues(source.m_first, source.m_count); }
  // Takes the source's nodes; the source is left empty.
  ListCore(ListCore&& source) noexcept {
    VEKSysTSLinkedAbstractCtnr::operator=(source);
    source.Init();
  }
  // Values [from, to) of source; empty for a bad range.
  ListCore(const Derived& source, int from, int to) {
    Node *first = nullptr, *afterLast = nullptr;
    if (SUCCEEDED(source.GetNodeRange(from, to, first, afterLast))) this->AppendValues(first, to - from);
  }
  ListCore& operator=(const ListCore& source) {
    if (&source == this) return *this;
    this->Clear();
    this->AppendValues(source.m_first, source.m_count);
    return *this;
  }

  bool operator==(const Derived& other) const {
    if (this->m_count != other.m_count) return false;
    for (const Node *a = this->m_first, *b = other.m_first; a != nullptr; a = a->next, b = b->next)
      if (!(this->ValueOf(a) == this->ValueOf(b))) return false;
    return true;
  }
  bool operator!=(const Derived& other) const { return !(*this == other); }

  // A list has no capacity.
  HRESULT SetCapacity(int) { return E_FAIL; }
  void Sort() const requires std::is_same_v<T, int> {}

  // Position of the first value equal to value at or after start; -1 when none or for a bad start.
  int Find(const T& value, int start) const {
    int position = start;
    for (const Node* node = this->GetNode(start); node != nullptr; node = node->next, ++position)
      if (this->ValueOf(node) == value) return position;
    return -1;
  }
  HRESULT Get(int position, T& out) const {
    const Node* node = this->GetNode(position);
    if (node == nullptr) return E_FAIL;
    out = this->ValueOf(node);
    return S_OK;
  }
  HRESULT Set(int position, const T& value) {
    Node* node = this->GetNode(position);
    if (node == nullptr) return E_FAIL;
    this->ValueOf(node) = value;
    return S_OK;
  }
  T* GetAsPtr(int position) {
    Node* node = this->GetNode(position);
    return node != nullptr ? &this->ValueOf(node) : nullptr;
  }
  const T* GetAsPtr(int position) const {
    const Node* node = this->GetNode(position);
    return node != nullptr ? &this->ValueOf(node) : nullptr;
  }

  // Insertions before the node at position (the count appends): E_FAIL without such a node,
  // for a bad source range, or a null buffer or count < 1.
  HRESULT Insert(int position, const T& value) { return InsertChain(position, Copies(&value, 1)); }
  HRESULT Insert(int position, const Derived& source) {
    return InsertChain(position, Copies(source.m_first, source.m_count));
  }
  HRESULT Insert(int position, const Derived& source, int from, int to) {
    Node *first = nullptr, *afterLast = nullptr;
    if (FAILED(source.GetNodeRange(from, to, first, afterLast))) return E_FAIL;
    return InsertChain(position, Copies(first, to - from));
  }
  HRESULT Insert(int position, const T* buffer, int count) {
    if (buffer == nullptr || count < 1) return E_FAIL;
    return InsertChain(position, Copies(buffer, count));
  }
  // The node arguments must belong to this list (before) and to the source list (from, to).
  void InsertElementBeforeNode(Node& before, const T& value) { Splice(&before, Copies(&value, 1)); }
  void InsertListBeforeNode(Node& before, const Derived& source) {
    Splice(&before, Copies(source.m_first, source.m_count));
  }
  // Values from `from` onward, stopping at `to` or at the end.
  void InsertNodeRangeBeforeNode(Node& before, Node* from, Node* to) { Splice(&before, Copies(from, to)); }
  void PutBack(const T& value) { this->Append(value); }
  void PutBack(const Derived& source) { Splice(nullptr, Copies(source.m_first, source.m_count)); }
  void PutBackNodeRange(Node* from, Node* to) { Splice(nullptr, Copies(from, to)); }
  // A whole list keeps its order at the front.
  void PutFront(const T& value) { Splice(this->m_first, Copies(&value, 1)); }
  void PutFront(const Derived& source) { Splice(this->m_first, Copies(source.m_first, source.m_count)); }

  // E_FAIL when empty; else the value goes to out and its node leaves the list.
  HRESULT PopBack(T& out) { return PopInto(this->m_last, out); }
  HRESULT PopFront(T& out) { return PopInto(this->m_first, out); }
  HRESULT Remove(int position) {
    Node* node = this->GetNode(position);
    if (node == nullptr) return E_FAIL;
    this->Erase(*node);
    return S_OK;
  }
  // E_FAIL unless 0 <= from < to <= count.
  HRESULT RemoveRange(int from, int to) {
    Node *first = nullptr, *afterLast = nullptr;
    if (FAILED(this->GetNodeRange(from, to, first, afterLast))) return E_FAIL;
    while (first != afterLast) first = this->Erase(*first);
    return S_OK;
  }

  // On the first (Begin) or last (Last) node; no node and index -2 when empty.
  iterator Begin() { return iterator(Self(), this->m_first, this->m_count > 0 ? 0 : -2); }
  const_iterator cBegin() const { return const_iterator(Self(), this->m_first, this->m_count > 0 ? 0 : -2); }
  iterator Last() { return iterator(Self(), this->m_last, this->m_count > 0 ? this->m_count - 1 : -2); }
  const_iterator cLast() const {
    return const_iterator(Self(), this->m_last, this->m_count > 0 ? this->m_count - 1 : -2);
  }

  class const_iterator {
   public:
    const_iterator() = default;
    const_iterator(const Derived& list, Node* node, int index) : m_container(&list), m_node(node), m_index(index) {}
    const_iterator(const const_iterator&) = default;
    const_iterator& operator=(const const_iterator&) = default;
    virtual ~const_iterator() = default;

    // Container and index only: a stale node still compares equal.
    bool operator==(const const_iterator& other) const {
      return m_container == other.m_container && m_index == other.m_index;
    }
    bool operator!=(const const_iterator& other) const { return !(*this == other); }

    int GetIndex() const { return m_index; }
    bool IsBegin() const { return m_index == 0; }
    bool IsLast() const { return m_container != nullptr && m_index == m_container->m_count - 1; }
    bool IsEnd() const { return m_node == nullptr; }
    // From a node to its neighbour; from before the first (Next) or past the last (Prev) back
    // onto the list; E_FAIL otherwise.
    HRESULT Next() {
      if (m_node != nullptr) {
        m_node = m_node->next;
        ++m_index;
      } else if (m_container != nullptr && m_index == -1) {
        m_node = m_container->m_first;
        m_index = 0;
      } else {
        return E_FAIL;
      }
      return S_OK;
    }
    HRESULT Prev() {
      if (m_node != nullptr) {
        m_node = m_node->prev;
        --m_index;
      } else if (m_container != nullptr && m_index == m_container->m_count) {
        m_node = m_container->m_last;
        m_index = m_container->m_count - 1;
      } else {
        return E_FAIL;
      }
      return S_OK;
    }
    HRESULT Get(T& out) const {
      if (m_node == nullptr) return E_FAIL;
      out = ListCore::ValueOf(m_node);
      return S_OK;
    }
    // Null without a node (and then no move).
    const T* GetAsConstPtr() const { return m_node != nullptr ? &ListCore::ValueOf(m_node) : nullptr; }
    const T* GetAsConstPtrGoToNext() { return Step(true); }
    const T* GetAsConstPtrGoToPrev() { return Step(false); }

   protected:
    const T* Step(bool forward) {
      if (m_node == nullptr) return nullptr;
      const T* value = &ListCore::ValueOf(m_node);
      m_node = forward ? m_node->next : m_node->prev;
      m_index += forward ? 1 : -1;
      return value;
    }

    const ListCore* m_container = nullptr;
    Node* m_node = nullptr;
    int m_index = -2;
  };

  class iterator : public const_iterator {
   public:
    iterator() = default;
    iterator(Derived& list, Node* node, int index) : const_iterator(list, node, index) {}

    T* GetAsPtr() const { return const_cast<T*>(this->GetAsConstPtr()); }
    T* GetAsPtrGoToNext() { return const_cast<T*>(this->Step(true)); }
    T* GetAsPtrGoToPrev() { return const_cast<T*>(this->Step(false)); }
    HRESULT Set(const T& value) const {
      if (this->m_node == nullptr) return E_FAIL;
      ListCore::ValueOf(this->m_node) = value;
      return S_OK;
    }
    // Past the end: appends and stays past the end. On a node: inserts before it and keeps it.
    HRESULT Insert(const T& value) { return InsertHere(Mutable()->Copies(&value, 1)); }
    HRESULT Insert(const Derived& source) { return InsertHere(Mutable()->Copies(source.m_first, source.m_count)); }
    // Removes the node; the iterator moves to its follower (same index) or predecessor (index - 1).
    HRESULT RemoveGoToNext() { return RemoveHere(false); }
    HRESULT RemoveGoToPrev() { return RemoveHere(true); }

   private:
    // An iterator is only ever built from a mutable list.
    ListCore* Mutable() const { return const_cast<ListCore*>(this->m_container); }
    HRESULT InsertHere(ListCore&& chain) {
      ListCore* list = Mutable();
      if (list == nullptr) return E_FAIL;
      const int count = chain.m_count;
      if (this->m_index == list->m_count) {
        list->Splice(nullptr, std::move(chain));
        this->m_index = list->m_count;
        return S_OK;
      }
      if (this->m_node == nullptr) return E_FAIL;
      list->Splice(this->m_node, std::move(chain));
      this->m_index += count;
      return S_OK;
    }
    HRESULT RemoveHere(bool toPrev) {
      if (this->m_node == nullptr || this->m_container == nullptr) return E_FAIL;
      this->m_node = Mutable()->Erase(*this->m_node, toPrev);
      if (toPrev) --this->m_index;
      return S_OK;
    }
  };

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
  const Derived& Self() const { return static_cast<const Derived&>(*this); }

  // New nodes are built in a chain of their own before they are linked in, so a list may take
  // values from itself (or from a range ending anywhere) without walking into its own copies.
  static ListCore Copies(const T* values, int count) {
    ListCore chain;
    for (int i = 0; i < count; ++i) chain.Append(values[i]);
    return chain;
  }
  static ListCore Copies(const Node* from, int count) {
    ListCore chain;
    chain.AppendValues(from, count);
    return chain;
  }
  static ListCore Copies(const Node* from, const Node* to) {
    ListCore chain;
    for (; from != nullptr && from != to; from = from->next) chain.Append(ListCore::ValueOf(from));
    return chain;
  }
  // Moves every node of chain, in order, before `before` (null appends).
  void Splice(Node* before, ListCore&& chain) {
    while (Node* node = chain.PopFirstNode())
      this->InsertNodeBetween(before != nullptr ? before->prev : this->m_last, *node, before);
  }
  HRESULT InsertChain(int position, ListCore&& chain) {
    if (position == this->m_count) {
      Splice(nullptr, std::move(chain));
      return S_OK;
    }
    Node* before = this->GetNode(position);
    if (before == nullptr) return E_FAIL;
    Splice(before, std::move(chain));
    return S_OK;
  }
  HRESULT PopInto(Node* node, T& out) {
    if (node == nullptr) return E_FAIL;
    out = this->ValueOf(node);
    this->Erase(*node);
    return S_OK;
  }
};

}  // namespace vek

VEKSYS_CONTAINER_FAMILY(VEKSysTSListOfInt, ListCore, int, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSLinkedListOfInt, ListCore, int, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSListOfUnicodeString, ListCore, VEKSysTSUnicodeString, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSListOfVectorOfBYTE, ListCore, VEKSysTSVectorOfBYTE, );
