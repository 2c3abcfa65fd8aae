// The hash-map families and their chains: a bucket array of key/value chains with int, byte and
// content hashes, each family a thin named class over one template, with their iterators.
#pragma once

#include <veksys/containerbase.h>
#include <veksys/export.h>
#include <veksys/lists.h>
#include <veksys/tsunicodestring.h>
#include <veksys/vectors.h>
#include <veksys/wintypes.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace vek {

// The bucket hashes before the modulo, on unsigned 32 bits with wrap-around. Int: the key's four
// bytes from the least significant, each sign-widened, h = h * 131 + b, bit 31 cleared.
struct VEK_API IntKeyHash {
  static unsigned int Of(int key) {
    unsigned int h = 0;
    for (int i = 0; i < 4; ++i)
      h = h * 131u + static_cast<unsigned int>(static_cast<signed char>(static_cast<unsigned int>(key) >> (8 * i)));
    return h & 0x7FFFFFFFu;
  }
  // Each hash may be asked to bring what it will read of a key toward the cache; an int has
  // nothing beyond itself.
  static void Prefetch(int) {}
};
// Byte: the same over the UTF-16 units of the text, two bytes each, low byte first; 0 for an
// empty or moved-from string.
struct VEK_API ByteHash {
  static unsigned int Of(const VEKSysTSUnicodeString& key);
  // Starts loading the key's block (its header and first characters), without waiting.
  static void Prefetch(const VEKSysTSUnicodeString& key);
};
// Content: the string's cached 31-bit hash.
struct VEK_API ContentHash {
  static unsigned int Of(const VEKSysTSUnicodeString& key) { return key.HashFunc(); }
  static void Prefetch(const VEKSysTSUnicodeString& key) { ByteHash::Prefetch(key); }
};

// One key/value entry.
template <class K, class V>
struct VEK_API MapEntry {
  MapEntry(const K& k, const V& v) : key(k), value(v) {}
  K key;
  V value;
};

// A chain of key/value entries searched linearly, for the family Tag: Put keeps each key once, in
// the order of first Put; CopyMap appends without that check. Nothing points at the chain object,
// so the bucket array moves chains as raw bytes. Int-to-pointer chains have the Delete operations
// instead of RemoveValues and equality. Results are S_OK or E_FAIL. Not thread-safe.
template <class K, class V, class Tag>
class VEK_API MapChain : public ChainCore<MapEntry<K, V>, Tag> {
  using Chain = ChainCore<MapEntry<K, V>, Tag>;

 public:
  using Entry = MapEntry<K, V>;
  using Node = VEKSysTSLinkedAbstractCtnr::Node;
  using Node_KV = typename Chain::Node_T;
  class const_iterator;
  class iterator;

  // The sizing arguments of the chain forms are ignored.
  MapChain() = default;
  MapChain(int, float) {}
  MapChain(const MapChain& other) : Chain(other) { CopyMap(other); }
  MapChain(const MapChain& other, int) : MapChain(other) {}
  MapChain(const MapChain& other, int, float) : MapChain(other) {}
  MapChain& operator=(const MapChain& other) {
    if (&other == this) return *this;
    Chain::Clear();
    CopyMap(other);
    return *this;
  }

  // Appends a copy of every entry of other (a count taken first, so a chain may copy itself).
  void CopyMap(const MapChain& other) { this->AppendValues(other.m_first, other.m_count); }

  // Replaces the value of the first node with key, else appends a node at the tail.
  void Put(const K& key, const V& value) {
    if (V* stored = GetAsPtr(key))
      *stored = value;
    else
      AppendNode(*new Node_KV(std::in_place, key, value));
  }
  void Put(const MapChain& other) {
    for (const Node* node = other.m_first; node != nullptr; node = node->next)
      Put(EntryOf(node).key, EntryOf(node).value);
  }
  // E_FAIL and out untouched when the key is absent.
  HRESULT Get(const K& key, V& out) const {
    const V* stored = GetAsPtr(key);
    if (stored == nullptr) return E_FAIL;
    out = *stored;
    return S_OK;
  }
  // Address of the key's value, or null.
  V* GetAsPtr(const K& key) { return const_cast<V*>(std::as_const(*this).GetAsPtr(key)); }
  const V* GetAsPtr(const K& key) const {
    const Node* node = FindNode(key);
    return node != nullptr ? &EntryOf(node).value : nullptr;
  }
  bool Find(const K& key) const { return FindNode(key) != nullptr; }
  // The first node holding key, or null.
  Node* FindNode(const K& key) const {
    for (Node* node = this->m_first; node != nullptr; node = node->next)
      if (EntryOf(node).key == key) return node;
    return nullptr;
  }
  // The head node, or null when the chain is empty.
  const Node* FirstNode() const { return this->m_first; }
  // Links a node that belongs to no chain at the tail (the plain chain's InsertNodeBetween, inline).
  void AppendNode(Node& node) {
    node.prev = this->m_last;
    node.next = nullptr;
    (this->m_last != nullptr ? this->m_last->next : this->m_first) = &node;
    this->m_last = &node;
    ++this->m_count;
  }
  // Empties the chain and hands its nodes, in order, to take (which may link them elsewhere).
  template <class Take>
  void TakeNodes(Take take) {
    Node* node = this->m_first;
    this->m_first = this->m_last = nullptr;
    this->m_count = 0;
    while (node != nullptr) {
      Node* next = node->next;
      take(*node);
      node = next;
    }
  }
  // Frees the first node holding key; nothing when absent.
  void Remove(const K& key) {
    if (Node* node = FindNode(key)) this->Erase(*node);
  }
  // Frees every node whose value equals value, keeping the others in order. (The members that
  // only some families have are member templates, so that instantiating a family skips them.)
  template <class U = V>
  void RemoveValues(const V& value) requires(!std::is_pointer_v<U>) {
    for (Node* node = this->m_first; node != nullptr;)
      node = EntryOf(node).value == value ? this->Erase(*node) : node->next;
  }
  // The sizing arguments are ignored; a chain has no table to rebuild.
  void Clear(int = 0, float = 0) { Chain::Clear(); }
  void ReHash(int, float) {}

  // Same count and every entry of this chain found in other with an equal value; any order.
  template <class U = V>
  bool operator==(const MapChain& other) const requires(!std::is_pointer_v<U>) {
    if (this->m_count != other.m_count) return false;
    for (const Node* node = this->m_first; node != nullptr; node = node->next) {
      const V* theirs = other.GetAsPtr(EntryOf(node).key);
      if (theirs == nullptr || !(*theirs == EntryOf(node).value)) return false;
    }
    return true;
  }
  template <class U = V>
  bool operator!=(const MapChain& other) const requires(!std::is_pointer_v<U>) { return !(*this == other); }

  // Int-to-pointer: the stored pointers are released with the global deallocation operator
  // (they must come from the global allocation operator) before their nodes go.
  template <class U = V>
  void Delete(const K& key) requires std::is_pointer_v<U> {
    if (Node* node = FindNode(key)) {
      ::operator delete(EntryOf(node).value);
      this->Erase(*node);
    }
  }
  template <class U = V>
  void DeleteAll() requires std::is_pointer_v<U> {
    for (Node* node = this->m_first; node != nullptr; node = node->next) ::operator delete(EntryOf(node).value);
    Chain::Clear();
  }
  // Also deletes this chain, which must come from the global new.
  template <class U = V>
  void DeleteAllAndThis() requires std::is_pointer_v<U> {
    DeleteAll();
    delete this;
  }

  iterator Begin() { return iterator(*this, this->m_first); }
  const_iterator cBegin() const { return const_iterator(*this, this->m_first); }

  // On a node of a chain; a null node is the end. Owns nothing.
  class const_iterator {
   public:
    const_iterator() = default;
    const_iterator(const MapChain& chain, Node* node) : m_chain(&chain), m_node(node) {}
    const_iterator(const const_iterator&) = default;
    const_iterator& operator=(const const_iterator&) = default;
    virtual ~const_iterator() = default;

    bool operator==(const const_iterator& other) const { return m_chain == other.m_chain && m_node == other.m_node; }
    bool operator!=(const const_iterator& other) const { return !(*this == other); }

    bool IsEnd() const { return m_node == nullptr; }
    // E_FAIL at the end; else to the next node, which may be the end.
    HRESULT Next() {
      if (m_node == nullptr) return E_FAIL;
      m_node = m_node->next;
      return S_OK;
    }
    // E_FAIL at the end, out untouched.
    HRESULT Get(K& key, V& value) const {
      if (m_node == nullptr) return E_FAIL;
      key = EntryOf(m_node).key;
      value = EntryOf(m_node).value;
      return S_OK;
    }
    HRESULT GetKey(K& key) const {
      if (m_node == nullptr) return E_FAIL;
      key = EntryOf(m_node).key;
      return S_OK;
    }
    HRESULT GetVal(V& value) const {
      if (m_node == nullptr) return E_FAIL;
      value = EntryOf(m_node).value;
      return S_OK;
    }
    // Null at the end; the key's address is the entry's.
    const K* GetKeyAsPtr() const { return m_node != nullptr ? &EntryOf(m_node).key : nullptr; }
    const Entry* GetEntryAsPtr() const { return m_node != nullptr ? &EntryOf(m_node) : nullptr; }
    const V* GetValAsConstPtr() const { return m_node != nullptr ? &EntryOf(m_node).value : nullptr; }
    V* GetValAsPtr() const { return m_node != nullptr ? &EntryOf(m_node).value : nullptr; }
    // The same addresses, then one step; null and no move at the end.
    const K* GetKeyAsPtrGoToNext() { return Stepped(GetKeyAsPtr()); }
    const Entry* GetEntryAsPtrGoToNext() { return Stepped(GetEntryAsPtr()); }
    const V* GetValAsConstPtrGoToNext() { return Stepped(GetValAsConstPtr()); }
    V* GetValAsPtrGoToNext() { return Stepped(GetValAsPtr()); }

    // The node, for the map iterators.
    Node* GetNode() const { return m_node; }

   protected:
    template <class P>
    P* Stepped(P* address) {
      Next();
      return address;
    }

    const MapChain* m_chain = nullptr;
    Node* m_node = nullptr;
  };

  class iterator : public const_iterator {
   public:
    using const_iterator::const_iterator;
    // E_FAIL at the end.
    HRESULT SetVal(const V& value) const {
      if (this->m_node == nullptr) return E_FAIL;
      EntryOf(this->m_node).value = value;
      return S_OK;
    }
  };

  static Entry& EntryOf(Node* node) { return static_cast<Node_KV*>(node)->value; }
  static const Entry& EntryOf(const Node* node) { return static_cast<const Node_KV*>(node)->value; }
};

// An array of chains: the vector template with chains as elements, copied deep (CopyMap into a
// new empty chain), assigned with the chain's operator=, destroyed in place and moved as raw
// bytes. It does not search, sort or compare.
template <class ChainT>
class VEK_API ChainArray : public VectorCore<ChainT, StringElements<ChainT>, ChainArray<ChainT>> {
  using Vector = VectorCore<ChainT, StringElements<ChainT>, ChainArray<ChainT>>;

 public:
  using Vector::Vector;
  ChainArray() = default;
  ChainArray(const ChainArray&) = default;
  ChainArray& operator=(const ChainArray&) = default;
  ~ChainArray() override = default;

  int Find(const ChainT&, int) const = delete;
  void Sort(int (*)(const ChainT*, const ChainT*)) = delete;
  bool operator==(const ChainArray&) const = delete;
  bool operator!=(const ChainArray&) const = delete;

  // Appends count empty chains (as PutBack of an empty chain count times would).
  void PutBackEmpty(int count) {
    if (this->m_capacity - this->m_length < count) {
      const ChainT empty;
      for (int i = 0; i < count; ++i) this->PutBack(empty);
      return;
    }
    for (int i = 0; i < count; ++i) new (this->pT(this->m_length + i)) ChainT();
    this->m_length += count;
  }
  // Forgets every chain without destroying it: for chains that are all empty, which own nothing.
  void DropEmpty() { this->m_length = 0; }

  // Exchanges the storage with other; the chains move as raw bytes.
  void SwapStorage(ChainArray& other) noexcept {
    std::swap(this->m_data, other.m_data);
    std::swap(this->m_length, other.m_length);
    std::swap(this->m_capacity, other.m_capacity);
  }
};

// One hash-map family: key K, value V, bucket hash Hasher, for the named class Derived. A table of
// n >= 1 buckets that doubles before the load factor is exceeded; iteration runs bucket 0 to
// n - 1, each chain in its order. Iterators and value pointers stay valid only until the map
// changes (a Put of a new key may rehash). The map owns its nodes and its copies of strings; an
// int-to-pointer map owns what its values point at only through the Delete operations. Results
// are S_OK or E_FAIL. Not thread-safe.
template <class K, class V, class Hasher, class Derived>
class VEK_API HashMapCore {
 public:
  using LinkedMapOfKeyVal = MapChain<K, V, Derived>;
  using ArrayListOfLinkedMapOfKeyVal = ChainArray<LinkedMapOfKeyVal>;
  using Entry = typename LinkedMapOfKeyVal::Entry;
  using Node_KV = typename LinkedMapOfKeyVal::Node_KV;
  class const_iterator;
  class iterator;

  // A load factor outside [0.1, 100] becomes 0.75, a size below 1 becomes 12.
  explicit HashMapCore(int size = 12, float loadFactor = 0.75f) { Init(size, loadFactor); }
  HashMapCore(const HashMapCore&) = default;
  // Sized for size entries at other's (or the given) load factor, then filled from other.
  HashMapCore(const Derived& other, int size) : HashMapCore(size, 1.0f / other.m_inverseLoad) { Fill(other); }
  HashMapCore(const Derived& other, int size, float loadFactor) : HashMapCore(size, loadFactor) { Fill(other); }
  virtual ~HashMapCore() { FreeNodes(); }
  HashMapCore& operator=(const HashMapCore& other) {
    if (&other == this) return *this;
    m_buckets = other.m_buckets;
    m_count = other.m_count;
    m_inverseLoad = other.m_inverseLoad;
    return *this;
  }

  // An empty map of GetMinimumTableLength(size) buckets for the load factor (computed in single
  // precision); entries already held are destroyed.
  void Init(int size, float loadFactor) {
    FreeNodes();
    m_buckets.Clear();
    m_count = 0;
    m_inverseLoad = 1.0f / ClampedLoad(loadFactor);
    const int n = GetMinimumTableLength(size < 1 ? 12 : size);
    m_buckets.SetCapacity(n);
    m_buckets.PutBackEmpty(n);
  }
  void Clear(int size = 12, float loadFactor = 0.75f) { Init(size, loadFactor); }
  // Redistributes the nodes over the bucket count Init gives for size and loadFactor, in the
  // current iteration order; the nodes themselves are relinked, not copied.
  void ReHash(int size, float loadFactor) {
    HashMapCore fresh(size, loadFactor);
    // The old buckets are read in order but their nodes and keys lie anywhere: ahead of the walk,
    // the first node of a later bucket is fetched, and of a nearer one the key it holds, so that
    // the misses overlap instead of following one another.
    constexpr int kNodeAhead = 16;
    constexpr int kKeyAhead = 8;
    const int n = m_buckets.GetLength();
    for (int b = 0; b < n; ++b) {
      if (b + kNodeAhead < n) __builtin_prefetch(m_buckets.pT(b + kNodeAhead)->FirstNode());
      if (b + kKeyAhead < n)
        if (const auto* first = m_buckets.pT(b + kKeyAhead)->FirstNode())
          Hasher::Prefetch(LinkedMapOfKeyVal::EntryOf(first).key);
      m_buckets.pT(b)->TakeNodes([&fresh](auto& node) { fresh.Chain(LinkedMapOfKeyVal::EntryOf(&node).key).AppendNode(node); });
    }
    m_buckets.SwapStorage(fresh.m_buckets);
    fresh.m_buckets.DropEmpty();  // the old chains, emptied above
    m_inverseLoad = fresh.m_inverseLoad;
  }

  // The key's bucket for the current bucket count: the remainder, by a mask when the count is a
  // power of two (as the doubling from the default size keeps it), else by a division.
  unsigned int Hash(const K& key) const {
    const unsigned int h = Hasher::Of(key);
    const unsigned int n = static_cast<unsigned int>(m_buckets.GetLength());
    return n != 0 && (n & (n - 1)) == 0 ? h & (n - 1) : h % n;
  }
  // The bucket count for size entries: size x inverse load factor in single precision, rounded
  // up; INT_MAX past the int range (a table that large then fails to allocate: std::bad_alloc).
  int GetMinimumTableLength(int size) const {
    const float length = std::ceil(static_cast<float>(size) * m_inverseLoad);
    return length < 2147483648.0f ? static_cast<int>(length) : INT_MAX;
  }
  // The chain of the key's bucket, whether or not it holds the key. Changing it directly
  // bypasses the map's count.
  LinkedMapOfKeyVal& GetLinkedMap(const K& key) { return Chain(key); }
  const LinkedMapOfKeyVal& GetLinkedMap(const K& key) const { return Chain(key); }

  // Inserts or replaces (an existing key keeps its place); doubles the table first when one
  // more entry would exceed the load factor.
  void Put(const K& key, const V& value) {
    LinkedMapOfKeyVal& chain = Chain(key);
    const int before = chain.GetLength();
    chain.Put(key, value);
    if (chain.GetLength() == before) return;
    if (Outgrows(m_count + 1)) ReHash(m_count * 2, 1.0f / m_inverseLoad);
    ++m_count;
  }
  // Put of every entry of other, in its iteration order.
  void Put(const Derived& other) {
    for (const_iterator it(other); !it.IsEnd(); it.Next()) {
      const Entry* entry = it.GetEntryAsPtr();
      Put(entry->key, entry->value);
    }
  }
  // For an empty map: every entry of other into its bucket's chain, in other's iteration order,
  // without growing. (Entries already held are kept and counted.)
  void Fill(const Derived& other) {
    for (const_iterator it(other); !it.IsEnd(); it.Next()) {
      const Entry* entry = it.GetEntryAsPtr();
      LinkedMapOfKeyVal& chain = Chain(entry->key);
      const int before = chain.GetLength();
      chain.Put(entry->key, entry->value);
      m_count += chain.GetLength() - before;
    }
  }

  // E_FAIL and out untouched when absent.
  HRESULT Get(const K& key, V& out) const { return Chain(key).Get(key, out); }
  V* GetAsPtr(const K& key) { return Chain(key).GetAsPtr(key); }
  const V* GetAsPtr(const K& key) const { return Chain(key).GetAsPtr(key); }
  bool Find(const K& key) const { return Chain(key).Find(key); }
  // Nothing when absent.
  void Remove(const K& key) {
    Counted(Chain(key), [&](LinkedMapOfKeyVal& chain) { chain.Remove(key); });
  }
  // Every entry holding value, bucket by bucket.
  template <class U = V>
  void RemoveValues(const V& value) requires(!std::is_pointer_v<U>) {
    for (int b = 0; b < m_buckets.GetLength(); ++b)
      Counted(*m_buckets.pT(b), [&](LinkedMapOfKeyVal& chain) { chain.RemoveValues(value); });
  }
  // Int-to-pointer: as Remove, releasing the stored pointer with the global deallocation
  // operator first.
  template <class U = V>
  void Delete(const K& key) requires std::is_pointer_v<U> {
    Counted(Chain(key), [&](LinkedMapOfKeyVal& chain) { chain.Delete(key); });
  }
  // Releases every stored pointer once and frees every node; the bucket count stays.
  template <class U = V>
  void DeleteAll() requires std::is_pointer_v<U> {
    for (int b = 0; b < m_buckets.GetLength(); ++b) m_buckets.pT(b)->DeleteAll();
    m_count = 0;
  }
  // DeleteAll, then deletes this map, which must come from the global new.
  template <class U = V>
  void DeleteAllAndThis() requires std::is_pointer_v<U> {
    DeleteAll();
    delete this;
  }

  int GetLength() const { return m_count; }
  bool IsEmpty() const { return m_count == 0; }

  // Same count and every entry found in other with an equal value, whatever the bucket counts
  // and insertion orders.
  template <class U = V>
  bool operator==(const HashMapCore& other) const requires(!std::is_pointer_v<U>) {
    if (m_count != other.m_count) return false;
    for (const_iterator it(Self()); !it.IsEnd(); it.Next()) {
      const Entry* entry = it.GetEntryAsPtr();
      const V* theirs = other.GetAsPtr(entry->key);
      if (theirs == nullptr || !(*theirs == entry->value)) return false;
    }
    return true;
  }
  template <class U = V>
  bool operator!=(const HashMapCore& other) const requires(!std::is_pointer_v<U>) { return !(*this == other); }

  iterator Begin() { return iterator(Self()); }
  const_iterator cBegin() const { return const_iterator(Self()); }

  // Walks the buckets and their chains: the bucket index is -2 with no position and n at the
  // end. Owns nothing.
  class const_iterator {
    using ChainIterator = typename LinkedMapOfKeyVal::const_iterator;

   public:
    const_iterator() = default;
    explicit const_iterator(const Derived& map)
        : m_map(&map), m_array(&map.m_buckets), m_index(map.m_buckets.GetLength() > 0 ? 0 : -2) {
      GoToNonEmptyLinkedMap();
    }
    const_iterator(const const_iterator&) = default;
    const_iterator& operator=(const const_iterator&) = default;
    virtual ~const_iterator() = default;

    bool operator==(const const_iterator& other) const {
      return m_map == other.m_map && m_array == other.m_array && m_index == other.m_index &&
             m_chain == other.m_chain;
    }
    bool operator!=(const const_iterator& other) const { return !(*this == other); }

    // From the index on, the first bucket holding entries becomes current; nothing else changes
    // once the index leaves [0, n).
    void GoToNonEmptyLinkedMap() {
      while (InTable(m_index)) {
        const LinkedMapOfKeyVal& chain = *m_array->pT(m_index);
        if (!chain.IsEmpty()) {
          m_chain = chain.cBegin();
          return;
        }
        ++m_index;
      }
    }
    bool IsEnd() const { return !InTable(m_index); }
    // To the next entry, or the end (S_OK); E_FAIL without an array or from an index outside
    // [-1, n - 1].
    HRESULT Next() {
      if (m_chain.GetNode() != nullptr && m_chain.GetNode()->next != nullptr) return m_chain.Next();
      if (m_chain.GetNode() != nullptr) m_chain.Next();
      if (m_array == nullptr || m_index < -1 || m_index > m_array->GetLength() - 1) return E_FAIL;
      ++m_index;
      GoToNonEmptyLinkedMap();
      return S_OK;
    }
    // E_FAIL with no current entry, outputs untouched.
    HRESULT Get(K& key, V& value) const { return m_chain.Get(key, value); }
    HRESULT GetKey(K& key) const { return m_chain.GetKey(key); }
    HRESULT GetVal(V& value) const { return m_chain.GetVal(value); }
    // Null with no current entry.
    const K* GetKeyAsPtr() const { return m_chain.GetKeyAsPtr(); }
    const Entry* GetEntryAsPtr() const { return m_chain.GetEntryAsPtr(); }
    const V* GetValAsConstPtr() const { return m_chain.GetValAsConstPtr(); }
    // The same address, then the move of Next.
    const K* GetKeyAsPtrGoToNext() { return Stepped(GetKeyAsPtr()); }
    const Entry* GetEntryAsPtrGoToNext() { return Stepped(GetEntryAsPtr()); }
    const V* GetValAsConstPtrGoToNext() { return Stepped(GetValAsConstPtr()); }

   protected:
    bool InTable(int index) const { return m_array != nullptr && index >= 0 && index < m_array->GetLength(); }
    template <class P>
    P* Stepped(P* address) {
      Next();
      return address;
    }

    const HashMapCore* m_map = nullptr;
    const ArrayListOfLinkedMapOfKeyVal* m_array = nullptr;
    int m_index = -2;
    ChainIterator m_chain;
  };

  class iterator : public const_iterator {
   public:
    iterator() = default;
    explicit iterator(Derived& map) : const_iterator(map) {}
    V* GetValAsPtr() const { return this->m_chain.GetValAsPtr(); }
    V* GetValAsPtrGoToNext() { return this->Stepped(GetValAsPtr()); }
    // E_FAIL with no current entry.
    HRESULT SetVal(const V& value) const {
      V* stored = GetValAsPtr();
      if (stored == nullptr) return E_FAIL;
      *stored = value;
      return S_OK;
    }
  };

 private:
  // GetMinimumTableLength(count) > the bucket count, without the rounding up: a product exceeds an
  // int exactly when its ceiling does (compared in double, which holds both exactly). Past the int
  // range both are true, as no table holds INT_MAX buckets.
  bool Outgrows(int count) const {
    return static_cast<double>(static_cast<float>(count) * m_inverseLoad) > static_cast<double>(m_buckets.GetLength());
  }
  static float ClampedLoad(float loadFactor) { return loadFactor < 0.1f || loadFactor > 100.0f ? 0.75f : loadFactor; }
  Derived& Self() { return static_cast<Derived&>(*this); }
  const Derived& Self() const { return static_cast<const Derived&>(*this); }
  LinkedMapOfKeyVal& Chain(const K& key) { return *m_buckets.pT(static_cast<int>(Hash(key))); }
  const LinkedMapOfKeyVal& Chain(const K& key) const { return *m_buckets.pT(static_cast<int>(Hash(key))); }
  // Destroys every entry and empties the chains. The nodes of a large map are freed highest
  // address first, so that the pool gives them out again in address order: the next map built
  // has its nodes in the order of its puts, as from a fresh pool, and a walk in that order reads
  // memory in order rather than a line anywhere for every entry. A small map, or one the list
  // for the order cannot be had for, leaves its nodes to the chains.
  void FreeNodes() noexcept {
    constexpr int kInOrderFrom = 256;
    if (m_count < kInOrderFrom) return;
    const size_t room = static_cast<size_t>(m_count);
    void** nodes = static_cast<void**>(std::malloc(room * sizeof(void*)));
    if (nodes == nullptr) return;
    size_t taken = 0;
    for (int b = 0; b < m_buckets.GetLength(); ++b)
      m_buckets.pT(b)->TakeNodes([&](auto& node) {
        auto* kv = static_cast<Node_KV*>(&node);
        if (taken == room) {  // more nodes than counted: changed through GetLinkedMap
          delete kv;
          return;
        }
        kv->~Node_KV();
        nodes[taken++] = kv;
      });
    FreePoolBlocksInAddressOrder(nodes, taken, sizeof(Node_KV));
    std::free(nodes);
  }
  // Runs change on chain and moves the count by the number of nodes it removed.
  template <class Change>
  void Counted(LinkedMapOfKeyVal& chain, Change change) {
    m_count -= chain.GetLength();
    change(chain);
    m_count += chain.GetLength();
  }

  ArrayListOfLinkedMapOfKeyVal m_buckets;
  int m_count = 0;
  float m_inverseLoad = 1.0f / 0.75f;
};

}  // namespace vek

VEKSYS_CONTAINER_FAMILY(VEKSysTSLinkedMapOfIntToInt, MapChain, int, int, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSHashMapOfIntToInt, HashMapCore, int, int, vek::IntKeyHash, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSHashMapOfIntToVoidPtr, HashMapCore, int, void*, vek::IntKeyHash, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSHashMapOfUnicodeStringToInt, HashMapCore, VEKSysTSUnicodeString, int,
                        vek::ByteHash, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSMapOfUnicodeStringInt, HashMapCore, VEKSysTSUnicodeString, int,
                        vek::ByteHash, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSHashMapOfVEKSysTSUnicodeStringToVEKSysTSUnicodeString, HashMapCore,
                        VEKSysTSUnicodeString, VEKSysTSUnicodeString, vek::ContentHash, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSMapOfUnicodeStringUnicodeString, HashMapCore, VEKSysTSUnicodeString,
                        VEKSysTSUnicodeString, vek::ByteHash, );
