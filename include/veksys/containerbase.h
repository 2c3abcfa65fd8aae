// The container bases: the growable byte array under the vectors and the doubly linked chain
// under the lists and sets, each with a freezable (FC) and a self-locking (FTS) variant.
#pragma once

#include <veksys/blockpool.h>
#include <veksys/export.h>
#include <veksys/locks.h>
#include <veksys/wintypes.h>

#include <cstddef>

namespace vek {

// Called, when set, before every lock and after every unlock that an FTS container makes
// through VEKMutex::LockF and VEKMutex::UnlockF (locking true for a lock). For tests.
using LockHook = void (*)(VEKMutex* lock, bool locking);
VEK_API void SetLockHook(LockHook hook);

// Holds a mutex through VEKMutex::LockF/UnlockF for one scope.
class VEK_API ScopedCtnrLock {
 public:
  explicit ScopedCtnrLock(VEKMutex& lock);
  ~ScopedCtnrLock();
  ScopedCtnrLock(const ScopedCtnrLock&) = delete;
  ScopedCtnrLock& operator=(const ScopedCtnrLock&) = delete;

 private:
  VEKMutex& m_lock;
};

// The first field of the FC array: the freeze flag. The FTS variant has a lock there instead.
struct VEK_API FreezeField {
  int m_frozen = 0;
  bool Refuses() const { return m_frozen != 0; }
  void Clear() { m_frozen = 0; }
  void CopyFrom(const FreezeField& source) { m_frozen = source.m_frozen; }
  struct Guard {
    explicit Guard(const FreezeField&) {}
  };
};

// A copy builds a lock of its own: no two containers share one.
struct VEK_API LockField {
  LockField() = default;
  LockField(const LockField&) {}
  LockField& operator=(const LockField&) { return *this; }
  mutable VEKMutex m_lock{0, 1};
  static bool Refuses() { return false; }
  static void Clear() {}
  static void CopyFrom(const LockField&) {}
  struct Guard {
    explicit Guard(const LockField& f) : held(f.m_lock) {}
    ScopedCtnrLock held;
  };
};

// The FC and FTS array containers: void changes that ignore bad requests, an IncreaseLength
// that grows by the growth rule, and ReInit(count) that sets the length. While an FC container
// is frozen, the checks and MakeRoom answer E_INVALIDARG and every change does nothing. FTS
// holds its own re-entrant lock through each operation. Copies and assignments copy the buffer
// (never share it); the copy constructor allocates the source's length but leaves the slots to
// the derived class. Not thread-safe (FC); thread-safe per operation (FTS).
template <class Field>
class VEK_API ArrayCtnrVariant : protected Field {
 public:
  explicit ArrayCtnrVariant(int elementSize);
  ArrayCtnrVariant(const ArrayCtnrVariant& source);
  ArrayCtnrVariant& operator=(const ArrayCtnrVariant& source);
  ~ArrayCtnrVariant();

  HRESULT CheckIndex(int index) const;
  HRESULT CheckRange(int from, int to) const;
  // Opens count slots at position (position = length appends): E_FAIL for a bad position or a
  // negative count. The opened slots hold stale bytes.
  HRESULT MakeRoom(int position, int count);
  void IncreaseLength(int count);
  void Move(int to, int from, int count);
  // Drops the contents; count slots allocated (none for 0), length and capacity become count.
  void ReInit(int count);
  void ReInit();
  // Nothing below the length or at the current capacity.
  void SetCapacity(int capacity);

 protected:
  void ReAllocate();
  char* m_data = nullptr;
  int m_length = 0;
  int m_capacity = 0;
  int m_elementSize;
};

// The plain chain has nothing after its three fields.
struct VEK_API NoField {
  static bool Refuses() { return false; }
  static void Clear() {}
  static void CopyFrom(const NoField&) {}
  struct Guard {
    explicit Guard(const NoField&) {}
  };
};

// The doubly linked chain under the lists and sets: links, first and last node and the count. It
// never allocates or frees nodes. With FreezeField, a frozen chain answers null or E_INVALIDARG
// and links nothing; with LockField, each operation holds the chain's own lock. Assignment copies
// the fields as they are (the nodes are not copied); an FTS target keeps its own lock.
template <class Field>
class VEK_API LinkedCtnrCore {
 public:
  struct Node {
    Node* next = nullptr;
    Node* prev = nullptr;
  };

  LinkedCtnrCore() = default;
  LinkedCtnrCore(const LinkedCtnrCore& source) { *this = source; }
  LinkedCtnrCore& operator=(const LinkedCtnrCore& source);

  // Empties the chain without visiting its nodes (FC: also unfreezes).
  void Init();
  // Node at position, walking from the first; null outside [0, count).
  Node* GetNode(int position) const;
  // Half-open node range [first, afterLast) of positions [from, to): E_FAIL for an empty or bad
  // range; first is written once from < to, even when the call then fails.
  HRESULT GetNodeRange(int from, int to, Node*& first, Node*& afterLast) const;
  // Links node between the adjacent prev and next (null for an end).
  void InsertNodeBetween(Node* prev, Node& node, Node* next);
  Node* PopFirstNode();
  Node* PopLastNode();
  Node* PopNode(int position);
  // The node must belong to this chain; it keeps its own links after unlinking.
  Node* RemoveNode(Node& node);
  Node* RemoveNodeGetNext(Node& node);
  Node* RemoveNodeGetPrev(Node& node);

 protected:
  void Unlink(Node& node);

  int m_count = 0;
  Node* m_first = nullptr;
  Node* m_last = nullptr;
  [[no_unique_address]] Field m_field;
};

extern template class ArrayCtnrVariant<FreezeField>;
extern template class ArrayCtnrVariant<LockField>;
extern template class LinkedCtnrCore<NoField>;
extern template class LinkedCtnrCore<FreezeField>;
extern template class LinkedCtnrCore<LockField>;

}  // namespace vek

// The growable contiguous array under the vectors: a buffer of capacity x element-size bytes,
// of which the first length slots are in use. It never constructs or destroys elements. Byte
// counts are 32-bit: a larger buffer throws std::bad_alloc, as does a failed allocation (the
// container then keeps its old state). Not thread-safe.
class VEK_API VEKSysTSArrayListAbstractCtnr {
 public:
  explicit VEKSysTSArrayListAbstractCtnr(int elementSize);
  ~VEKSysTSArrayListAbstractCtnr();
  VEKSysTSArrayListAbstractCtnr(const VEKSysTSArrayListAbstractCtnr&) = delete;
  VEKSysTSArrayListAbstractCtnr& operator=(const VEKSysTSArrayListAbstractCtnr&) = delete;

  // S_OK when 0 <= index < length, else E_FAIL.
  HRESULT CheckIndex(int index) const { return index >= 0 && index < m_length ? S_OK : E_FAIL; }
  // S_OK when 0 <= from < to <= length, else E_FAIL (an empty range fails).
  HRESULT CheckRange(int from, int to) const { return from >= 0 && from < to && to <= m_length ? S_OK : E_FAIL; }
  // Opens count stale slots at position (length appends), growing by the growth rule: E_FAIL
  // for position outside [0, length] or count < 0.
  HRESULT MakeRoom(int position, int count);
  // Moves count slots from index from to index to (overlap allowed); E_FAIL without a buffer.
  HRESULT Move(int to, int from, int count);
  // Length 0; grows to capacity when it is larger. S_OK.
  HRESULT ReInit(int capacity);
  // Resizes the buffer to capacity slots (none for 0), keeping the slots in use; E_FAIL below
  // the length.
  HRESULT SetCapacity(int capacity);

 protected:
  char* m_data = nullptr;
  int m_length = 0;
  int m_capacity = 0;
  int m_elementSize;
};

class VEK_API VEKSysTSArrayListAbstractCtnrFC
    : public vek::ArrayCtnrVariant<vek::FreezeField> {
 public:
  using ArrayCtnrVariant::ArrayCtnrVariant;
  void FreezeContent() { m_frozen = 1; }
  void UnFreezeContent() { m_frozen = 0; }
};

class VEK_API VEKSysTSArrayListAbstractCtnrFTS
    : public vek::ArrayCtnrVariant<vek::LockField> {
 public:
  using ArrayCtnrVariant::ArrayCtnrVariant;
};

class VEK_API VEKSysTSLinkedAbstractCtnr : public vek::LinkedCtnrCore<vek::NoField> {};

class VEK_API VEKSysTSLinkedAbstractCtnrFC
    : public vek::LinkedCtnrCore<vek::FreezeField> {
 public:
  void FreezeContent() { m_field.m_frozen = 1; }
  void UnFreezeContent() { m_field.m_frozen = 0; }
};

class VEK_API VEKSysTSLinkedAbstractCtnrFTS : public vek::LinkedCtnrCore<vek::LockField> {
};

// Declares a container family's named class over vek::Template<Args..., Name>: a
// distinct exported type with the template's constructors and an out-of-line destructor that
// anchors it in the library, which also holds the template's explicit instantiation. Args ends
// with a comma (or is empty).
#define VEKSYS_CONTAINER_FAMILY(Name, Template, ...)                           \
  class VEK_API Name;                                                          \
  extern template class vek::Template<__VA_ARGS__ Name>;        \
  class VEK_API Name : public vek::Template<__VA_ARGS__ Name> { \
   public:                                                                     \
    using Template::Template;                                                  \
    Name(const Name&) = default;                                               \
    Name& operator=(const Name&) = default;                                    \
    ~Name() override;                                                          \
  }
