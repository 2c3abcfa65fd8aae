// The vector families: growable arrays of ints, bytes, flags, UTF-16 units and strings, each a
// thin named class over one template on the array container base, with their iterators.
#pragma once

#include <veksys/containerbase.h>
#include <veksys/export.h>
#include <veksys/tsunicodestring.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace vek {

// Elements copied as bytes and compared by value; Sort does nothing.
template <class T>
struct VEK_API PlainElements {
  static constexpr bool kPlain = true;
  static void Build(T* slots, const T* from, int count) {
    if (count > 0) std::memcpy(static_cast<void*>(slots), from, sizeof(T) * static_cast<size_t>(count));
  }
  static void Destroy(T*, int) {}
  static bool Equal(const T& a, const T& b) { return a == b; }
  static bool Differ(const T& a, const T& b) { return !(a == b); }
};

// Strings copy-constructed into their slots (sharing blocks) and destroyed in place; vector
// equality goes through the string's inequality, Find through its equality.
template <class S>
struct VEK_API StringElements {
  static constexpr bool kPlain = false;
  static void Build(S* slots, const S* from, int count) {
    for (int i = 0; i < count; ++i) ::new (static_cast<void*>(slots + i)) S(from[i]);
  }
  static void Destroy(S* slots, int count) {
    for (int i = 0; i < count; ++i) slots[i].~S();
  }
  static bool Equal(const S& a, const S& b) { return a == b; }
  static bool Differ(const S& a, const S& b) { return a != b; }
};

// The comparator of the running Sort, for the C library quicksort that takes none.
template <class T>
struct SortComparator {
  static inline thread_local int (*current)(const T*, const T*) = nullptr;
  static int Call(const void* a, const void* b) { return current(static_cast<const T*>(a), static_cast<const T*>(b)); }
};

// One vector family: element T, handled by Traits, for the named class Derived. Results are S_OK
// or E_FAIL; bad indexes and ranges change nothing. Pointers from GetAsPtr, pT and iterators
// stay valid until the next insertion, removal, SetCapacity or assignment. Iterator positions:
// -2 none, -1 before the first element, the length past the last. Not thread-safe.
template <class T, class Traits, class Derived>
class VEK_API VectorCore : public VEKSysTSArrayListAbstractCtnr {
 public:
  class const_iterator;
  class iterator;

  VectorCore() : VEKSysTSArrayListAbstractCtnr(sizeof(T)) {}
  // Keeps the source's capacity.
  VectorCore(const VectorCore& source) : VEKSysTSArrayListAbstractCtnr(sizeof(T)) {
    SetCapacity(source.m_capacity);
    Traits::Build(Slots(), source.Slots(), source.m_length);
    m_length = source.m_length;
  }
  // Elements [from, to) of source, capacity to - from; empty (no buffer) for a bad range.
  VectorCore(const Derived& source, int from, int to) : VEKSysTSArrayListAbstractCtnr(sizeof(T)) {
    if (FAILED(source.CheckRange(from, to))) return;
    SetCapacity(to - from);
    Traits::Build(Slots(), source.Slots() + from, to - from);
    m_length = to - from;
  }
  virtual ~VectorCore() { Traits::Destroy(Slots(), m_length); }

  // Destroys the own elements, keeps the capacity and appends copies of the source's.
  VectorCore& operator=(const VectorCore& source) {
    if (&source == this) return *this;
    Clear();
    InsertCopies(0, source.Slots(), source.m_length);
    return *this;
  }

  bool operator==(const Derived& other) const {
    if (m_length != other.m_length) return false;
    for (int i = 0; i < m_length; ++i)
      if (Traits::Differ(Slots()[i], other.Slots()[i])) return false;
    return true;
  }
  bool operator!=(const Derived& other) const { return !(*this == other); }

  int GetLength() const { return m_length; }
  bool IsEmpty() const { return m_length == 0; }

  HRESULT Get(int index, T& out) const {
    // Both fields are read before the check, so a loop of Gets keeps them in registers.
    const T* slots = Slots();
    const int length = m_length;
    if (index < 0 || index >= length) return E_FAIL;
    out = slots[index];
    return S_OK;
  }
  HRESULT Set(int index, const T& value) {
    if (index < 0 || index >= m_length) return E_FAIL;
    Slots()[index] = value;
    return S_OK;
  }
  // Null outside [0, length).
  T* GetAsPtr(int index) { return index >= 0 && index < m_length ? Slots() + index : nullptr; }
  const T* GetAsPtr(int index) const { return index >= 0 && index < m_length ? Slots() + index : nullptr; }
  // Unchecked.
  T* pT(int index) { return Slots() + index; }
  const T* pT(int index) const { return Slots() + index; }

  // First index >= start holding value; -1 when none or start is outside [0, length).
  int Find(const T& value, int start) const {
    if (start < 0 || start >= m_length) return -1;
    for (int i = start; i < m_length; ++i)
      if (Traits::Equal(Slots()[i], value)) return i;
    return -1;
  }

  // Insertions at index (length appends); E_FAIL for an index outside [0, length], a bad source
  // range, or a null buffer or count < 1.
  HRESULT Insert(int index, const T& value) { return InsertCopies(index, &value, 1); }
  HRESULT Insert(int index, const Derived& source) { return InsertCopies(index, source.Slots(), source.m_length); }
  HRESULT Insert(int index, const Derived& source, int from, int to) {
    if (FAILED(source.CheckRange(from, to))) return E_FAIL;
    return InsertCopies(index, source.Slots() + from, to - from);
  }
  HRESULT Insert(int index, const T* buffer, int count) {
    if (buffer == nullptr || count < 1) return E_FAIL;
    return InsertCopies(index, buffer, count);
  }
  void PutBack(const T& value) {
    if (m_length < m_capacity) {
      Traits::Build(Slots() + m_length, &value, 1);
      ++m_length;
      return;
    }
    InsertCopies(m_length, &value, 1);
  }
  void PutBack(const Derived& source) { Insert(m_length, source); }
  void PutFront(const T& value) { Insert(0, value); }
  void PutFront(const Derived& source) { Insert(0, source); }

  // E_FAIL when empty; else the element goes to out and leaves the vector.
  HRESULT PopBack(T& out) {
    if (m_length == 0) return E_FAIL;
    out = Slots()[m_length - 1];
    Traits::Destroy(Slots() + m_length - 1, 1);
    --m_length;
    return S_OK;
  }
  HRESULT PopFront(T& out) {
    if (m_length == 0) return E_FAIL;
    out = Slots()[0];
    return RemoveRange(0, 1);
  }
  HRESULT Remove(int index) { return RemoveRange(index, index + 1); }
  // E_FAIL unless 0 <= from < to <= length.
  HRESULT RemoveRange(int from, int to) {
    if (FAILED(CheckRange(from, to))) return E_FAIL;
    Traits::Destroy(Slots() + from, to - from);
    Move(from, to, m_length - to);
    m_length -= to - from;
    return S_OK;
  }
  // Destroys every element; the capacity stays.
  void Clear() {
    Traits::Destroy(Slots(), m_length);
    m_length = 0;
  }

  // Copies into slots the caller has opened; no checks and no length change.
  void BuildRangeFromBuffer(int at, const T* buffer, int count) { Traits::Build(Slots() + at, buffer, count); }
  void BuildRangeFromList(int at, const Derived& source) {
    Traits::Build(Slots() + at, source.Slots(), source.m_length);
  }
  void BuildRangeFromRange(int at, const Derived& source, int from, int to) {
    Traits::Build(Slots() + at, source.Slots() + from, to - from);
  }
  // Destroys elements in place (strings only), without a length change or checks.
  void Destroy(int index) { Traits::Destroy(Slots() + index, 1); }
  void DestroyRange(int from, int to) { Traits::Destroy(Slots() + from, to - from); }

  // The plain families keep their order.
  void Sort() const requires Traits::kPlain {}
  // Sorts the strings with the C library quicksort and compare (negative, zero, positive);
  // nothing without a buffer or a comparator.
  void Sort(int (*compare)(const T*, const T*)) requires(!Traits::kPlain) {
    if (m_data == nullptr || compare == nullptr) return;
    auto* outer = SortComparator<T>::current;  // a comparator may sort another vector
    SortComparator<T>::current = compare;
    std::qsort(m_data, static_cast<size_t>(m_length), sizeof(T), &SortComparator<T>::Call);
    SortComparator<T>::current = outer;
  }

  // On index 0 (Begin) or length - 1 (Last); index -2 when empty.
  iterator Begin() { return iterator(Self(), m_length > 0 ? 0 : -2); }
  const_iterator cBegin() const { return const_iterator(Self(), m_length > 0 ? 0 : -2); }
  iterator Last() { return iterator(Self(), m_length > 0 ? m_length - 1 : -2); }
  const_iterator cLast() const { return const_iterator(Self(), m_length > 0 ? m_length - 1 : -2); }

  class const_iterator {
   public:
    const_iterator() = default;
    const_iterator(const Derived& vector, int index) : m_container(&vector), m_index(index) {}
    const_iterator(const const_iterator&) = default;
    const_iterator& operator=(const const_iterator&) = default;
    virtual ~const_iterator() = default;

    bool operator==(const const_iterator& other) const {
      return m_container == other.m_container && m_index == other.m_index;
    }
    bool operator!=(const const_iterator& other) const { return !(*this == other); }

    int GetIndex() const { return m_index; }
    bool IsBegin() const { return m_index == 0; }
    // True without a container or outside [0, length).
    bool IsEnd() const { return !Valid(); }
    bool IsLast() const { return m_container != nullptr && m_index == m_container->m_length - 1; }
    // E_FAIL without a container or from outside [-1, length - 1] (Next), [0, length] (Prev).
    HRESULT Next() {
      if (m_container == nullptr || m_index < -1 || m_index > m_container->m_length - 1) return E_FAIL;
      ++m_index;
      return S_OK;
    }
    HRESULT Prev() {
      if (m_container == nullptr || m_index < 0 || m_index > m_container->m_length) return E_FAIL;
      --m_index;
      return S_OK;
    }
    HRESULT Get(T& out) const {
      if (!Valid()) return E_FAIL;
      out = *m_container->pT(m_index);
      return S_OK;
    }
    // Null when not on an element (and then no move).
    const T* GetAsConstPtr() const { return Valid() ? m_container->pT(m_index) : nullptr; }
    const T* GetAsConstPtrGoToNext() { return Step(+1); }
    const T* GetAsConstPtrGoToPrev() { return Step(-1); }

   protected:
    bool Valid() const { return m_container != nullptr && m_index >= 0 && m_index <= m_container->m_length - 1; }
    const T* Step(int by) {
      if (!Valid()) return nullptr;
      const T* element = m_container->pT(m_index);
      m_index += by;
      return element;
    }

    const VectorCore* m_container = nullptr;
    int m_index = -2;
  };

  class iterator : public const_iterator {
   public:
    iterator() = default;
    iterator(Derived& vector, int index) : const_iterator(vector, index) {}

    T* GetAsPtr() const { return const_cast<T*>(this->GetAsConstPtr()); }
    T* GetAsPtrGoToNext() { return const_cast<T*>(this->Step(+1)); }
    T* GetAsPtrGoToPrev() { return const_cast<T*>(this->Step(-1)); }
    HRESULT Set(const T& value) const {
      if (!this->Valid()) return E_FAIL;
      *Mutable()->pT(this->m_index) = value;
      return S_OK;
    }
    // Inserts before the designated element and moves with it.
    HRESULT Insert(const T& value) {
      if (this->m_container == nullptr || FAILED(Mutable()->Insert(this->m_index, value))) return E_FAIL;
      ++this->m_index;
      return S_OK;
    }
    HRESULT Insert(const Derived& source) {
      const int count = source.GetLength();  // before the insertion: source may be this vector
      if (this->m_container == nullptr || FAILED(Mutable()->Insert(this->m_index, source))) return E_FAIL;
      this->m_index += count;
      return S_OK;
    }
    // Removes the designated element; the iterator then designates its follower (the index
    // stays) or, for RemoveGoToPrev, the element before it.
    HRESULT RemoveGoToNext() {
      if (this->m_container == nullptr || FAILED(Mutable()->Remove(this->m_index))) return E_FAIL;
      return S_OK;
    }
    HRESULT RemoveGoToPrev() {
      if (FAILED(RemoveGoToNext())) return E_FAIL;
      --this->m_index;
      return S_OK;
    }

   private:
    // An iterator is only ever built from a mutable vector.
    VectorCore* Mutable() const { return const_cast<VectorCore*>(this->m_container); }
  };

 private:
  T* Slots() { return reinterpret_cast<T*>(m_data); }
  const T* Slots() const { return reinterpret_cast<const T*>(m_data); }
  Derived& Self() { return static_cast<Derived&>(*this); }
  const Derived& Self() const { return static_cast<const Derived&>(*this); }

  // Opens count slots at index and copies from into them. A source inside this vector's own
  // buffer is copied aside first: opening room may move or free it.
  HRESULT InsertCopies(int index, const T* from, int count) {
    const char* bytes = reinterpret_cast<const char*>(from);
    if (count > 0 && m_data != nullptr && bytes >= m_data &&
        bytes < m_data + static_cast<size_t>(m_capacity) * sizeof(T)) {
      VectorCore aside;
      aside.InsertCopies(0, from, count);
      return InsertCopies(index, aside.Slots(), count);
    }
    if (FAILED(MakeRoom(index, count))) return E_FAIL;
    Traits::Build(Slots() + index, from, count);
    return S_OK;
  }
};

}  // namespace vek

VEKSYS_CONTAINER_FAMILY(VEKSysTSVectorOfInt, VectorCore, int, vek::PlainElements<int>, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSArrayListOfInt, VectorCore, int, vek::PlainElements<int>, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSVectorOfBYTE, VectorCore, unsigned char,
                        vek::PlainElements<unsigned char>, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSVectorOfBoolean, VectorCore, unsigned char,
                        vek::PlainElements<unsigned char>, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSVectorOfVEKUC2Bytes, VectorCore, unsigned short,
                        vek::PlainElements<unsigned short>, );
VEKSYS_CONTAINER_FAMILY(VEKSysTSVectorOfUnicodeString, VectorCore, VEKSysTSUnicodeString,
                        vek::StringElements<VEKSysTSUnicodeString>, );
VEKSYS_CONTAINER_FAMILY(QELVectorOfUnicodeString, VectorCore, VEKUnicodeString,
                        vek::StringElements<VEKUnicodeString>, );

namespace QEL {
// Clears out and fills it with the pieces of s between occurrences of sep, searched forward
// unit by unit: an empty or moved-from sep gives s whole, an empty s one empty piece, a sep at
// the end a final empty piece. Non-empty pieces are UTF-16.
VEK_API void Split(const VEKUnicodeString& s, const VEKUnicodeString& sep, QELVectorOfUnicodeString& out);
}  // namespace QEL
