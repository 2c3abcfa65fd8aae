// The JSON value model: values, arrays, objects and pairs as value types owning their subtrees,
// the snapshot lists of their elements, and the writer entry points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include <veksys/export.h>
#include <veksys/itemlist.h>
#include <veksys/jsonescape.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

class QELSysJSONValue;
class QELSysJSONPair;
namespace vek::json {
struct ElementAccess;
// The blocks of the trees' element storage, from the calling thread's cache of recycled blocks,
// a range carved in order, or the heap; any thread may free a block. The first form throws
// std::bad_alloc, the nothrow form gives null.
VEK_API void* AllocateNodes(size_t bytes);
VEK_API void* AllocateNodes(size_t bytes, const std::nothrow_t&) noexcept;
VEK_API void FreeNodes(void* memory, size_t bytes) noexcept;
template <class T>
struct NodeAllocator {
  using value_type = T;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;
  T* allocate(size_t n);
  void deallocate(T* p, size_t n) noexcept;
};
}  // namespace vek::json

// The element storage of arrays and objects (std::vector with the default allocator, as the
// layout fixes) draws its blocks from the element pool.
#define VEK_JSON_NODE_ALLOCATOR(T)                                       \
  template <>                                                            \
  class std::allocator<T> : public vek::json::NodeAllocator<T> {         \
   public:                                                               \
    allocator() noexcept = default;                                      \
    allocator(const allocator&) noexcept = default;                      \
    template <class U>                                                   \
    allocator(const allocator<U>&) noexcept {}                           \
    friend bool operator==(const allocator&, const allocator&) noexcept { \
      return true;                                                       \
    }                                                                    \
  };
VEK_JSON_NODE_ALLOCATOR(QELSysJSONValue)
VEK_JSON_NODE_ALLOCATOR(QELSysJSONPair)
#undef VEK_JSON_NODE_ALLOCATOR

// Type codes of a value; the token handles use the same codes.
enum QELSysJSONType : int32_t {
  QELSysJSONTypeNull = 0,
  QELSysJSONTypeBoolean = 1,
  QELSysJSONTypeInteger = 2,
  QELSysJSONTypeDouble = 3,
  QELSysJSONTypeString = 4,
  QELSysJSONTypeObject = 5,
  QELSysJSONTypeArray = 6,
};

// The common base: the working string (an array's or object's indentation while it is written)
// and the writer entries. No element class locks: one tree is used by one thread at a time, reads
// included, since lookups create members on demand.
class VEK_API QELSysJSONBase {
 public:
  QELSysJSONBase();
  QELSysJSONBase(const QELSysJSONBase& other);
  QELSysJSONBase(QELSysJSONBase&& other) noexcept;  // the source's working string becomes empty
  virtual ~QELSysJSONBase();
  QELSysJSONBase& operator=(const QELSysJSONBase& other);
  QELSysJSONBase& operator=(QELSysJSONBase&& other) noexcept;  // exchanges the working strings

  // Appends the element's JSON text to output (never clearing it): compact, or pretty with tabs and
  // line feeds, each line starting with indentation. E_POINTER from an array or object without
  // storage, E_FAIL when an element below failed (its text left out, separators kept).
  HRESULT SaveAsJSON(VEKUnicodeString& output, bool compact, VEKUnicodeString indentation);
  HRESULT Stringify(VEKUnicodeString& output, bool compact, VEKUnicodeString indentation);
  virtual HRESULT ChildSaveAsJSON(VEKUnicodeString& output, bool compact, VEKUnicodeString indentation) = 0;

 protected:
  friend struct vek::json::ElementAccess;
  VEKUnicodeString m_working;
};

// Snapshot lists: deep copies of elements, owned by the list and freed when it is emptied or
// destroyed. Copies of a list view share one inner list, released with the last of them. An
// element pointer from GetFirst/GetNext lives until the list is emptied, refilled or destroyed.
class VEK_API QELSysJSONValueList {
 public:
  QELSysJSONValueList();
  QELSysJSONValueList(const QELSysJSONValueList& other);
  QELSysJSONValueList& operator=(const QELSysJSONValueList& other);
  virtual ~QELSysJSONValueList();

  // Stores a deep copy at the tail; nothing without an inner list or memory.
  void Add(const QELSysJSONValue& value);
  int Count() const;
  // The first copy (cursor set to it) and the one after the cursor; null at the end.
  QELSysJSONValue* GetFirst();
  QELSysJSONValue* GetNext();
  void Erase();

 private:
  std::shared_ptr<QELSysList> m_list;
};

class VEK_API QELSysJSONPairList {
 public:
  QELSysJSONPairList();
  QELSysJSONPairList(const QELSysJSONPairList& other);
  QELSysJSONPairList& operator=(const QELSysJSONPairList& other);
  virtual ~QELSysJSONPairList();

  // Stores a deep copy at the tail and returns it; null without an inner list or memory.
  QELSysJSONPair* Add(const QELSysJSONPair& pair);
  int Count() const;
  QELSysJSONPair* GetFirst();
  QELSysJSONPair* GetNext();
  void Erase();

 private:
  std::shared_ptr<QELSysList> m_list;
};

// An ordered sequence of values. A moved-from array has no storage: it counts 0, ignores Add and
// Push, gives null iterators and fails to write (E_POINTER) until a copy is assigned to it.
// Pointers to stored values live until the storage next changes.
class VEK_API QELSysJSONArray : public QELSysJSONBase {
 public:
  QELSysJSONArray();
  QELSysJSONArray(const QELSysJSONArray& other);
  QELSysJSONArray(QELSysJSONArray&& other) noexcept;
  ~QELSysJSONArray() override;
  QELSysJSONArray& operator=(const QELSysJSONArray& other);
  QELSysJSONArray& operator=(QELSysJSONArray&& other) noexcept;

  // Append a copy, or take the value over (it is left null). Push returns the stored value (null
  // when nothing was stored).
  void Add(const QELSysJSONValue& value);
  void Add(QELSysJSONValue&& value);
  QELSysJSONValue* Push(const QELSysJSONValue& value);
  QELSysJSONValue* Push(QELSysJSONValue&& value);

  int Count() const;
  QELSysJSONValue* Begin();
  QELSysJSONValue* End();
  // Destroys every value (storage kept) and empties the value list.
  void Clear();
  // Refills the array's own snapshot list with copies of its values; null without memory.
  QELSysJSONValueList* GetValues();

  HRESULT ChildSaveAsJSON(VEKUnicodeString& output, bool compact, VEKUnicodeString indentation) override;

 private:
  friend struct vek::json::ElementAccess;
  // The element storage; held in place, so that an array costs no allocation of its own. While
  // m_withoutStorage is set it stays empty and the array has no storage.
  std::vector<QELSysJSONValue> m_values;
  QELSysJSONValueList* m_valueList;
  bool m_withoutStorage;
};

// An ordered sequence of pairs; keys need not be unique and lookups take the first match, comparing
// the key bytes with the narrow (environment code page) view of each stored key. Storage rules as
// for arrays. A failed lookup answers the object's own missing-member value, built on first need.
class VEK_API QELSysJSONObject : public QELSysJSONBase {
 public:
  QELSysJSONObject();
  QELSysJSONObject(const QELSysJSONObject& other);
  QELSysJSONObject(QELSysJSONObject&& other) noexcept;
  QELSysJSONObject(const QELSysJSONPair& pair);  // both forms copy the pair
  QELSysJSONObject(QELSysJSONPair&& pair);
  ~QELSysJSONObject() override;
  QELSysJSONObject& operator=(const QELSysJSONObject& other);
  QELSysJSONObject& operator=(QELSysJSONObject&& other) noexcept;

  void Add(const QELSysJSONPair& pair);
  void Add(QELSysJSONPair&& pair);
  // As Add; then, when where is not null and *where is null, *where = the stored pair.
  void Push(const QELSysJSONPair& pair, QELSysJSONPair** where = nullptr);
  void Push(QELSysJSONPair&& pair, QELSysJSONPair** where = nullptr);

  // Empty the object, then hold the one pair that the same QELSysJSONPair constructor builds.
  void Set(const QELSysJSONPair& pair);
  void Set(QELSysJSONPair&& pair);
  void Set(const VEKUnicodeString& key, bool value);
  void Set(const VEKUnicodeString& key, int value);
  void Set(const VEKUnicodeString& key, __int64 value);
  void Set(const VEKUnicodeString& key, double value);
  void Set(const VEKUnicodeString& key, const char* text, bool escape = false);
  void Set(const VEKUnicodeString& key, const VEKUnicodeString& text, bool escape = false);
  void Set(const VEKUnicodeString& key, VEKUnicodeString&& text, bool escape = false);
  void Set(const VEKUnicodeString& key, const QELSysJSONValue& value);
  void Set(const VEKUnicodeString& key, QELSysJSONValue&& value);
  void Set(const char* key, bool value);
  void Set(const char* key, int value);
  void Set(const char* key, __int64 value);
  void Set(const char* key, double value);
  void Set(const char* key, const char* text, bool escape = false);
  void Set(const char* key, const VEKUnicodeString& text, bool escape = false);
  void Set(const char* key, VEKUnicodeString&& text, bool escape = false);
  void Set(const char* key, const QELSysJSONValue& value);
  void Set(const char* key, QELSysJSONValue&& value);

  // Removes the first member whose key matches; the others keep their order. Lists untouched.
  void Remove(const char* key);
  int Count() const;
  QELSysJSONPair* Begin();
  QELSysJSONPair* End();
  void Clear();
  QELSysJSONPairList* GetPairs();

  // The value of the first member whose key matches, else the missing-member value (null until a
  // caller changes it); a null key matches nothing. GetByString returns a copy of it.
  QELSysJSONValue& operator[](const char* key);
  QELSysJSONValue GetByString(const char* key);

  HRESULT ChildSaveAsJSON(VEKUnicodeString& output, bool compact, VEKUnicodeString indentation) override;

 private:
  friend struct vek::json::ElementAccess;
  std::vector<QELSysJSONPair> m_pairs;  // as an array's storage
  QELSysJSONValue* m_missing;
  QELSysJSONPairList* m_pairList;
  bool m_withoutStorage;
};

// One JSON value: null, boolean, 64-bit integer, double, string, object or array. Only the part
// of its type has content; every scalar or text setter first resets the value (SetNull).
class VEK_API QELSysJSONValue : public QELSysJSONBase {
 public:
  QELSysJSONValue();
  QELSysJSONValue(const QELSysJSONValue& other);      // escaped flag starts cleared
  QELSysJSONValue(QELSysJSONValue&& other) noexcept;  // the source is left null, without storage
  QELSysJSONValue(const QELSysJSONArray& array);      // all four forms copy their argument
  QELSysJSONValue(QELSysJSONArray&& array);
  QELSysJSONValue(const QELSysJSONObject& object);
  QELSysJSONValue(QELSysJSONObject&& object);
  ~QELSysJSONValue() override;
  // Both keep this value's escaped flag; a move leaves the source null.
  QELSysJSONValue& operator=(const QELSysJSONValue& other);
  QELSysJSONValue& operator=(QELSysJSONValue&& other) noexcept;

  // Null: type, scalar and escaped flag zero, empty text, parts emptied (a missing-member value stays).
  void SetNull();
  void Set(bool value);
  void Set(int value);
  void Set(__int64 value);
  void Set(double value);
  // A string (UTF-8 text, or a copy or the content of a string); a null text leaves the value null.
  // With escape the text is stored escaped (QELSysJSONStringEscape) and the escaped flag is set.
  void Set(const char* text, bool escape = false);
  void Set(const VEKUnicodeString& text, bool escape = false);
  void Set(VEKUnicodeString&& text, bool escape = false);  // text is left empty
  void Set(const QELSysJSONValue& value);
  void Set(QELSysJSONValue&& value);
  void Set(const QELSysJSONArray& array);
  void Set(QELSysJSONArray&& array);  // the argument is left without storage
  void Set(const QELSysJSONObject& object);
  void Set(QELSysJSONObject&& object);

  int GetType() const { return m_type; }
  bool IsNull() const { return m_type == QELSysJSONTypeNull; }
  bool IsBoolean() const { return m_type == QELSysJSONTypeBoolean; }
  bool IsInteger() const { return m_type == QELSysJSONTypeInteger; }
  bool IsDouble() const { return m_type == QELSysJSONTypeDouble; }
  bool IsString() const { return m_type == QELSysJSONTypeString; }
  bool IsObject() const { return m_type == QELSysJSONTypeObject; }
  bool IsArray() const { return m_type == QELSysJSONTypeArray; }

  // The 64-bit scalar read raw, whatever the type: a double's bit pattern as an integer, an
  // integer's as a double, the low byte as a bool; 0 for null, string, object and array.
  __int64 ToInteger() const;
  double ToDouble() const;
  bool ToBoolean() const;
  // The stored text, as stored; the bool form returns a copy, unescaped when the escaped flag is
  // set or unescape is true. Neither changes the value.
  VEKUnicodeString& ToString();
  VEKUnicodeString ToString(bool unescape) const;
  // The parts, whatever the type; filling a part does not change the type.
  QELSysJSONArray& ToArray();
  QELSysJSONObject& ToObject();
  QELSysJSONValueList* ToValues();
  QELSysJSONPairList* ToPairs();
  // The object part's lookup; a value that is not an object answers its missing-member value.
  QELSysJSONValue& operator[](const char* key);
  QELSysJSONValue GetByString(const char* key);

  HRESULT ChildSaveAsJSON(VEKUnicodeString& output, bool compact, VEKUnicodeString indentation) override;

 private:
  friend struct vek::json::ElementAccess;
  int32_t m_type;
  bool m_escaped;
  // A part is made on first use; until then it is an empty part, or, where its bit is set here,
  // a part without storage (the value was moved from).
  uint8_t m_absentPartsWithoutStorage;
  __int64 m_scalar;
  VEKUnicodeString m_text;
  QELSysJSONArray* m_array;
  QELSysJSONObject* m_object;
};

// A key and a value. Keys given as const char* are UTF-8 (null: the empty key); each constructor
// and Set form stores the key, then the value as the matching QELSysJSONValue::Set does. Exception:
// with a const char* key and a const QELSysJSONValue&, a null key leaves the pair unchanged (empty).
class VEK_API QELSysJSONPair : public QELSysJSONBase {
 public:
  QELSysJSONPair();
  QELSysJSONPair(const QELSysJSONPair& other);
  QELSysJSONPair(QELSysJSONPair&& other) noexcept;
  QELSysJSONPair(const VEKUnicodeString& key, bool value);
  QELSysJSONPair(const VEKUnicodeString& key, int value);
  QELSysJSONPair(const VEKUnicodeString& key, __int64 value);
  QELSysJSONPair(const VEKUnicodeString& key, double value);
  QELSysJSONPair(const VEKUnicodeString& key, const char* text, bool escape = false);
  QELSysJSONPair(const VEKUnicodeString& key, const VEKUnicodeString& text, bool escape = false);
  QELSysJSONPair(const VEKUnicodeString& key, VEKUnicodeString&& text, bool escape = false);
  QELSysJSONPair(const VEKUnicodeString& key, const QELSysJSONValue& value);
  QELSysJSONPair(const VEKUnicodeString& key, QELSysJSONValue&& value);
  QELSysJSONPair(const char* key, bool value);
  QELSysJSONPair(const char* key, int value);
  QELSysJSONPair(const char* key, __int64 value);
  QELSysJSONPair(const char* key, double value);
  QELSysJSONPair(const char* key, const char* text, bool escape = false);
  QELSysJSONPair(const char* key, const VEKUnicodeString& text, bool escape = false);
  QELSysJSONPair(const char* key, VEKUnicodeString&& text, bool escape = false);
  QELSysJSONPair(const char* key, const QELSysJSONValue& value);
  QELSysJSONPair(const char* key, QELSysJSONValue&& value);
  ~QELSysJSONPair() override;
  QELSysJSONPair& operator=(const QELSysJSONPair& other);
  // Exchanges the keys and moves the value (the source's ends null).
  QELSysJSONPair& operator=(QELSysJSONPair&& other) noexcept;

  void Set(const VEKUnicodeString& key, bool value);
  void Set(const VEKUnicodeString& key, int value);
  void Set(const VEKUnicodeString& key, __int64 value);
  void Set(const VEKUnicodeString& key, double value);
  void Set(const VEKUnicodeString& key, const char* text, bool escape = false);
  void Set(const VEKUnicodeString& key, const VEKUnicodeString& text, bool escape = false);
  void Set(const VEKUnicodeString& key, VEKUnicodeString&& text, bool escape = false);
  void Set(const VEKUnicodeString& key, const QELSysJSONValue& value);
  void Set(const VEKUnicodeString& key, QELSysJSONValue&& value);
  void Set(const char* key, bool value);
  void Set(const char* key, int value);
  void Set(const char* key, __int64 value);
  void Set(const char* key, double value);
  void Set(const char* key, const char* text, bool escape = false);
  void Set(const char* key, const VEKUnicodeString& text, bool escape = false);
  void Set(const char* key, VEKUnicodeString&& text, bool escape = false);
  void Set(const char* key, const QELSysJSONValue& value);
  void Set(const char* key, QELSysJSONValue&& value);
  // The key alone (the rvalue form exchanges it with the argument), or the value alone.
  void Set(const char* key);
  void Set(const VEKUnicodeString& key);
  void Set(VEKUnicodeString&& key);
  void Set(const QELSysJSONValue& value);
  void Set(QELSysJSONValue&& value);

  VEKUnicodeString& GetString() { return m_key; }
  const VEKUnicodeString& GetString() const { return m_key; }
  QELSysJSONValue& GetValue() { return m_value; }
  const QELSysJSONValue& GetValue() const { return m_value; }

  HRESULT ChildSaveAsJSON(VEKUnicodeString& output, bool compact, VEKUnicodeString indentation) override;

 private:
  friend struct vek::json::ElementAccess;
  VEKUnicodeString m_key;
  QELSysJSONValue m_value;
};

template <class T>
T* vek::json::NodeAllocator<T>::allocate(size_t n) {
  if (n > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
  return static_cast<T*>(AllocateNodes(n * sizeof(T)));
}
template <class T>
void vek::json::NodeAllocator<T>::deallocate(T* p, size_t n) noexcept {
  FreeNodes(p, n * sizeof(T));
}
