// The JSON element base and QELSysJSONValue: construction, copies and moves, setters and readers.
#include <veksys/json.h>

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "codecs/json/json_model.h"
#include "codecs/json/json_pool.h"
#include "codecs/json/json_teardown.h"
#include "codecs/json/json_text.h"

using namespace vek::json;

// ---- base ----

QELSysJSONBase::QELSysJSONBase() = default;
QELSysJSONBase::QELSysJSONBase(const QELSysJSONBase& other) : m_working(other.m_working) {}
// The working string is exchanged with a fresh empty one: the source keeps a string, not a
// moved-from one.
QELSysJSONBase::QELSysJSONBase(QELSysJSONBase&& other) noexcept : m_working(TakeString(other.m_working)) {}
QELSysJSONBase::~QELSysJSONBase() = default;

QELSysJSONBase& QELSysJSONBase::operator=(const QELSysJSONBase& other) {
  if (this != &other) m_working = other.m_working;
  return *this;
}

QELSysJSONBase& QELSysJSONBase::operator=(QELSysJSONBase&& other) noexcept {
  if (this != &other) SwapStrings(m_working, other.m_working);
  return *this;
}

HRESULT QELSysJSONBase::SaveAsJSON(VEKUnicodeString& output, bool compact, VEKUnicodeString indentation) {
  return ChildSaveAsJSON(output, compact, std::move(indentation));
}

HRESULT QELSysJSONBase::Stringify(VEKUnicodeString& output, bool compact, VEKUnicodeString indentation) {
  return ChildSaveAsJSON(output, compact, std::move(indentation));
}

// ---- value: parts ----

namespace {

constexpr uint8_t kArrayBit = 1;
constexpr uint8_t kObjectBit = 2;

template <class C>
C*& PartOf(QELSysJSONValue& v);
template <>
QELSysJSONArray*& PartOf<QELSysJSONArray>(QELSysJSONValue& v) {
  return ElementAccess::ArrayPart(v);
}
template <>
QELSysJSONObject*& PartOf<QELSysJSONObject>(QELSysJSONValue& v) {
  return ElementAccess::ObjectPart(v);
}
template <class C>
constexpr uint8_t BitOf() {
  return std::is_same_v<C, QELSysJSONArray> ? kArrayBit : kObjectBit;
}

template <class C>
C* NewPart(bool withoutStorage) {
  C* part = NewNode<C>();
  if (part != nullptr) A::WithoutStorage(*part) = withoutStorage;
  return part;
}

// The part of v, made now when it is absent; a per-thread part without storage when no memory.
template <class C>
C& MadePart(QELSysJSONValue& v) {
  C*& part = PartOf<C>(v);
  if (part == nullptr) part = NewPart<C>((ElementAccess::AbsentBits(v) & BitOf<C>()) != 0);
  if (part != nullptr) return *part;
  thread_local C fallback;
  C drained(std::move(fallback));  // leaves the fallback empty and without storage
  return fallback;
}

// What an absent part stands for: a fresh part, or one without storage.
template <class C>
const C& AbsentPart(bool withoutStorage) {
  static const C fresh;
  static const C none = [] {
    C made;
    C taken(std::move(made));
    return made;
  }();
  return withoutStorage ? none : fresh;
}

template <class C>
const C& SourcePart(const QELSysJSONValue& v) {
  const C* part = nullptr;
  if constexpr (std::is_same_v<C, QELSysJSONArray>)
    part = ElementAccess::ArrayPart(v);
  else
    part = ElementAccess::ObjectPart(v);
  return part != nullptr ? *part : AbsentPart<C>((ElementAccess::AbsentBits(v) & BitOf<C>()) != 0);
}

// Installs what was taken from a source part; an absent part stays absent when what arrives is
// an empty part, so that scalar values never make parts.
template <class C>
void InstallPart(QELSysJSONValue& v, Taken<C>&& taken, VEKUnicodeString&& working, bool move) {
  C*& part = PartOf<C>(v);
  if (part == nullptr && taken.items.empty() && !taken.sourceHadList) {
    uint8_t& bits = ElementAccess::AbsentBits(v);
    bits = taken.withoutStorage ? uint8_t(bits | BitOf<C>()) : uint8_t(bits & ~BitOf<C>());
    return;
  }
  C& target = MadePart<C>(v);
  SwapStrings(A::Working(target), working);
  if (move)
    InstallMove(target, std::move(taken));
  else
    InstallCopy(target, std::move(taken));
}

// Takes a source part over; an absent source part is left standing for a part without storage.
template <class C>
Taken<C> TakePart(QELSysJSONValue& source, VEKUnicodeString& working) {
  C* part = PartOf<C>(source);
  if (part != nullptr) {
    SwapStrings(A::Working(*part), working);
    return TakeMove(*part);
  }
  uint8_t& bits = ElementAccess::AbsentBits(source);
  Taken<C> taken;
  taken.withoutStorage = (bits & BitOf<C>()) != 0;
  bits |= BitOf<C>();
  return taken;
}

// The source's part node itself, for a target that has none of this kind: what TakePart and
// InstallPart together give, without a fresh node for the target and the source's emptied one.
// Null where the two could differ (an empty part stays absent there; an object's missing-member
// value stays with its node) and for a node of a document's arena, which would pin its chunk for
// as long as the target lives; the two-phase take applies there.
template <class C>
bool Stealable(const C* part) {
  if (part == nullptr || vek::strings::InBlockArena(part)) return false;
  if constexpr (std::is_same_v<C, QELSysJSONObject>) {
    if (A::Missing(*part) != nullptr) return false;
  }
  const auto* items = A::Items(*part);  // null without storage
  return (items != nullptr && !items->empty()) || A::List(*part) != nullptr;
}

template <class C>
C* StealPart(QELSysJSONValue& target, QELSysJSONValue& source) {
  C* part = PartOf<C>(source);
  if (PartOf<C>(target) != nullptr || !Stealable(part)) return nullptr;
  auto* list = A::List(*part);
  // Moving an object empties its list; an array's list goes over as it is.
  if (list != nullptr && !DropsListWithoutSource(part)) list->Erase();
  PartOf<C>(source) = nullptr;
  ElementAccess::AbsentBits(source) |= BitOf<C>();  // as a part left without storage
  return part;
}

template <class C>
C* CopyPart(const QELSysJSONValue& source, uint8_t& bits) {
  C* part = PartOf<C>(const_cast<QELSysJSONValue&>(source));
  if (part == nullptr) return nullptr;
  C* copy = nullptr;
  try {
    copy = NewNode<C>(*part);
    if (copy == nullptr) bits |= BitOf<C>();
  } catch (const std::bad_alloc&) {
    bits |= BitOf<C>();  // no memory for the copy: a part without storage
  }
  return copy;
}

}  // namespace

QELSysJSONArray& QELSysJSONValue::ToArray() { return MadePart<QELSysJSONArray>(*this); }
QELSysJSONObject& QELSysJSONValue::ToObject() { return MadePart<QELSysJSONObject>(*this); }

// ---- value: construction and assignment ----

QELSysJSONValue::QELSysJSONValue()
    : m_type(QELSysJSONTypeNull),
      m_escaped(false),
      m_absentPartsWithoutStorage(0),
      m_scalar(0),
      m_array(nullptr),
      m_object(nullptr) {}

QELSysJSONValue::QELSysJSONValue(const QELSysJSONValue& other)
    : QELSysJSONBase(other),
      m_type(other.m_type),
      m_escaped(false),
      m_absentPartsWithoutStorage(other.m_absentPartsWithoutStorage),
      m_scalar(other.m_scalar),
      m_text(other.m_text),
      m_array(CopyPart<QELSysJSONArray>(other, m_absentPartsWithoutStorage)),
      m_object(CopyPart<QELSysJSONObject>(other, m_absentPartsWithoutStorage)) {}

// Takes the parts directly, as a fresh value followed by a move assignment would; the source's
// text becomes the fresh empty one and its parts are left without storage.
QELSysJSONValue::QELSysJSONValue(QELSysJSONValue&& other) noexcept
    : QELSysJSONBase(std::move(other)),
      m_type(std::exchange(other.m_type, QELSysJSONTypeNull)),
      m_escaped(false),
      m_absentPartsWithoutStorage(std::exchange(other.m_absentPartsWithoutStorage, kArrayBit | kObjectBit)),
      m_scalar(std::exchange(other.m_scalar, 0)),
      m_text(TakeString(other.m_text)),
      m_array(std::exchange(other.m_array, nullptr)),
      m_object(std::exchange(other.m_object, nullptr)) {
  other.m_escaped = false;
}

QELSysJSONValue::QELSysJSONValue(const QELSysJSONArray& array) : QELSysJSONValue() { Set(array); }
QELSysJSONValue::QELSysJSONValue(QELSysJSONArray&& array) : QELSysJSONValue() {
  Set(static_cast<const QELSysJSONArray&>(array));
}
QELSysJSONValue::QELSysJSONValue(const QELSysJSONObject& object) : QELSysJSONValue() { Set(object); }
QELSysJSONValue::QELSysJSONValue(QELSysJSONObject&& object) : QELSysJSONValue() {
  Set(static_cast<const QELSysJSONObject&>(object));
}

QELSysJSONValue::~QELSysJSONValue() { DestroyParts(m_array, m_object); }

// Both parts are taken from the source before either of this value's parts is replaced: the
// source may lie inside them (v = v.ToArray().Begin()[0]).
QELSysJSONValue& QELSysJSONValue::operator=(const QELSysJSONValue& other) {
  if (this == &other) return *this;
  VEKUnicodeString working(other.m_working);
  VEKUnicodeString text(other.m_text);
  const int32_t type = other.m_type;
  const __int64 scalar = other.m_scalar;
  const QELSysJSONArray& sourceArray = SourcePart<QELSysJSONArray>(other);
  const QELSysJSONObject& sourceObject = SourcePart<QELSysJSONObject>(other);
  VEKUnicodeString arrayWorking(A::Working(sourceArray));
  VEKUnicodeString objectWorking(A::Working(sourceObject));
  Taken<QELSysJSONArray> array = TakeCopy(sourceArray);
  Taken<QELSysJSONObject> object = TakeCopy(sourceObject);
  m_working = std::move(working);
  SwapStrings(m_text, text);
  m_type = type;
  m_scalar = scalar;
  InstallPart(*this, std::move(array), std::move(arrayWorking), false);
  InstallPart(*this, std::move(object), std::move(objectWorking), false);
  return *this;
}

namespace {

// For a target without parts (the common case: a fresh value taking a built one) where each
// source part is absent or is taken whole: what the general move below gives, without its
// working strings and two-phase takes.
template <class C>
void MovePartToPartless(QELSysJSONValue& target, QELSysJSONValue& source) {
  uint8_t& sourceBits = ElementAccess::AbsentBits(source);
  if (PartOf<C>(source) == nullptr) {
    uint8_t& bits = ElementAccess::AbsentBits(target);
    bits = (sourceBits & BitOf<C>()) != 0 ? uint8_t(bits | BitOf<C>()) : uint8_t(bits & ~BitOf<C>());
    sourceBits |= BitOf<C>();
    return;
  }
  PartOf<C>(target) = StealPart<C>(target, source);
}

}  // namespace

QELSysJSONValue& QELSysJSONValue::operator=(QELSysJSONValue&& other) noexcept {
  if (this == &other) return *this;
  if (m_array == nullptr && m_object == nullptr && (other.m_array == nullptr || Stealable(other.m_array)) &&
      (other.m_object == nullptr || Stealable(other.m_object))) {
    SwapStrings(m_working, other.m_working);
    SwapStrings(m_text, other.m_text);
    m_type = other.m_type;
    m_scalar = other.m_scalar;
    MovePartToPartless<QELSysJSONArray>(*this, other);
    MovePartToPartless<QELSysJSONObject>(*this, other);
    other.SetNull();
    return *this;
  }
  SwapStrings(m_working, other.m_working);
  SwapStrings(m_text, other.m_text);
  m_type = other.m_type;
  m_scalar = other.m_scalar;
  // The working strings of the parts are exchanged: ours go to the source, the source's come here.
  QELSysJSONArray* stolenArray = StealPart<QELSysJSONArray>(*this, other);
  QELSysJSONObject* stolenObject = StealPart<QELSysJSONObject>(*this, other);
  VEKUnicodeString arrayWorking(m_array != nullptr ? A::Working(*m_array) : VEKUnicodeString());
  VEKUnicodeString objectWorking(m_object != nullptr ? A::Working(*m_object) : VEKUnicodeString());
  Taken<QELSysJSONArray> array;
  Taken<QELSysJSONObject> object;
  if (stolenArray == nullptr) array = TakePart<QELSysJSONArray>(other, arrayWorking);
  if (stolenObject == nullptr) object = TakePart<QELSysJSONObject>(other, objectWorking);
  other.SetNull();
  if (stolenArray != nullptr)
    m_array = stolenArray;
  else
    InstallPart(*this, std::move(array), std::move(arrayWorking), true);
  if (stolenObject != nullptr)
    m_object = stolenObject;
  else
    InstallPart(*this, std::move(object), std::move(objectWorking), true);
  return *this;
}

// ---- value: setters ----

namespace {
// The text and parts of a value being reset, out of line: most setters reach a fresh value, whose
// reset then stays a leaf that saves no registers.
[[gnu::noinline]] void DropContent(VEKUnicodeString& text, QELSysJSONArray* array, QELSysJSONObject* object) {
  if (QELStringRepAccess::Data(text) != vek::strings::EmptyChars()) text = VEKUnicodeString();
  if (array != nullptr) array->Clear();
  if (object != nullptr) object->Clear();
}
}  // namespace

void QELSysJSONValue::SetNull() {
  m_type = QELSysJSONTypeNull;
  m_scalar = 0;
  m_escaped = false;
  if (QELStringRepAccess::Data(m_text) != vek::strings::EmptyChars() || m_array != nullptr || m_object != nullptr)
      [[unlikely]]
    DropContent(m_text, m_array, m_object);
}

void QELSysJSONValue::Set(bool value) {
  SetNull();
  m_type = QELSysJSONTypeBoolean;
  m_scalar = value ? 1 : 0;
}

void QELSysJSONValue::Set(int value) { Set(static_cast<__int64>(value)); }

void QELSysJSONValue::Set(__int64 value) {
  SetNull();
  m_type = QELSysJSONTypeInteger;
  m_scalar = value;
}

void QELSysJSONValue::Set(double value) {
  SetNull();
  m_type = QELSysJSONTypeDouble;
  std::memcpy(&m_scalar, &value, sizeof value);
}

void QELSysJSONValue::Set(const char* text, bool escape) {
  if (text == nullptr) {
    SetNull();
    return;
  }
  // Escaping UTF-8 bytes gives the same text as escaping its units, without a second string.
  if (QELStringRepAccess::Data(m_text) == vek::strings::EmptyChars() && m_array == nullptr && m_object == nullptr) {
    // Nothing to reset but the scalars, and the text cannot be this value's own: built in place.
    AssignText(m_text, text, escape);
    m_type = QELSysJSONTypeString;
    m_scalar = 0;
    m_escaped = escape;
    return;
  }
  // The text is built before the reset: it may be this value's own.
  VEKUnicodeString built;
  AssignText(built, text, escape);
  SetNull();
  m_type = QELSysJSONTypeString;
  SwapStrings(m_text, built);
  m_escaped = escape;
}

void QELSysJSONValue::Set(const VEKUnicodeString& text, bool escape) { Set(VEKUnicodeString(text), escape); }

void QELSysJSONValue::Set(VEKUnicodeString&& text, bool escape) {
  VEKUnicodeString taken;
  SwapStrings(taken, text);  // the argument is left holding the empty text
  SetNull();
  m_type = QELSysJSONTypeString;
  SwapStrings(m_text, taken);
  m_escaped = escape;
  if (escape) QELSysJSONStringEscape(m_text);
}

void QELSysJSONValue::Set(const QELSysJSONValue& value) { *this = value; }
void QELSysJSONValue::Set(QELSysJSONValue&& value) { *this = std::move(value); }

namespace {
// The part arrives whole before the value is reset, so an argument from inside it stays valid.
// An absent part is built straight from the argument (taken over or copied), which is what a
// fresh part taking it over does; a part in place keeps its missing-member value.
template <class C, class Arg>
void ReplaceWithPart(QELSysJSONValue& v, Arg&& part, QELSysJSONType type) {
  C*& own = PartOf<C>(v);
  if (own == nullptr && (ElementAccess::AbsentBits(v) & BitOf<C>()) == 0) {
    if (C* made = NewNode<C>(std::forward<Arg>(part))) {
      v.SetNull();  // leaves the absent part alone
      ElementAccess::TypeSlot(v) = type;
      own = made;
      return;
    }
  }
  C taken(std::forward<Arg>(part));
  v.SetNull();
  ElementAccess::TypeSlot(v) = type;
  MadePart<C>(v) = std::move(taken);
}
}  // namespace

void QELSysJSONValue::Set(const QELSysJSONArray& array) {
  ReplaceWithPart<QELSysJSONArray>(*this, QELSysJSONArray(array), QELSysJSONTypeArray);
}
void QELSysJSONValue::Set(QELSysJSONArray&& array) {
  ReplaceWithPart<QELSysJSONArray>(*this, std::move(array), QELSysJSONTypeArray);
}
void QELSysJSONValue::Set(const QELSysJSONObject& object) {
  ReplaceWithPart<QELSysJSONObject>(*this, QELSysJSONObject(object), QELSysJSONTypeObject);
}
void QELSysJSONValue::Set(QELSysJSONObject&& object) {
  ReplaceWithPart<QELSysJSONObject>(*this, std::move(object), QELSysJSONTypeObject);
}

// ---- value: readers ----

__int64 QELSysJSONValue::ToInteger() const { return m_scalar; }

double QELSysJSONValue::ToDouble() const {
  double d;
  std::memcpy(&d, &m_scalar, sizeof d);
  return d;
}

bool QELSysJSONValue::ToBoolean() const { return static_cast<unsigned char>(m_scalar & 0xFF) != 0; }

VEKUnicodeString& QELSysJSONValue::ToString() { return m_text; }

VEKUnicodeString QELSysJSONValue::ToString(bool unescape) const {
  VEKUnicodeString copy(m_text);
  if (m_escaped || unescape) QELSysJSONStringUnescape(copy);
  return copy;
}

QELSysJSONValueList* QELSysJSONValue::ToValues() { return ToArray().GetValues(); }
QELSysJSONPairList* QELSysJSONValue::ToPairs() { return ToObject().GetPairs(); }

QELSysJSONValue& QELSysJSONValue::operator[](const char* key) {
  // Not an object: the lookup fails, so it answers the missing-member value.
  return ToObject()[m_type == QELSysJSONTypeObject ? key : nullptr];
}

QELSysJSONValue QELSysJSONValue::GetByString(const char* key) { return (*this)[key]; }
