// QELSysJSONPair: a key and a value; its constructors, copies, moves and Set forms.
#include <veksys/json.h>

#include <cstring>
#include <utility>

#include "codecs/json/json_text.h"

namespace {

// Builds and changes key/value pairs for the JSON tree, with nearly all the work passed on to the
// key string and to the value's own Set and assignment. The keyed constructors and two-argument
// Set forms are stamped out by macros, and the StoreKey overloads let one macro body serve both
// key types: C strings go through AssignKey, strings are assigned. The key is stored before the
// value throughout, and copies and moves also carry the working text of the base.
void StoreKey(VEKUnicodeString& key, const char* text) { vek::json::AssignKey(key, text); }
void StoreKey(VEKUnicodeString& key, const VEKUnicodeString& text) { key = text; }

}  // namespace

// The keyed constructors delegate here first, so the pair counts as built before their bodies run:
// should storing the key or value throw, the destructor still ends both members.
QELSysJSONPair::QELSysJSONPair() = default;
QELSysJSONPair::QELSysJSONPair(const QELSysJSONPair& other)
    : QELSysJSONBase(other), m_key(other.m_key), m_value(other.m_value) {}
// Moving the base first takes only the base part of other, so its key and value are still there to
// be taken after it.
QELSysJSONPair::QELSysJSONPair(QELSysJSONPair&& other) noexcept
    : QELSysJSONBase(std::move(other)), m_key(vek::json::TakeString(other.m_key)), m_value(std::move(other.m_value)) {}
QELSysJSONPair::~QELSysJSONPair() = default;

QELSysJSONPair& QELSysJSONPair::operator=(const QELSysJSONPair& other) {
  if (this == &other) return *this;
  m_working = other.m_working;
  m_key = other.m_key;
  // The value goes last: other may be a pair nested in this pair's own value, and replacing the
  // value can destroy it, so its texts must have been read by then.
  m_value = other.m_value;
  return *this;
}

QELSysJSONPair& QELSysJSONPair::operator=(QELSysJSONPair&& other) noexcept {
  if (this == &other) return *this;
  // Swapping leaves this pair's old working text and key in other, where they last until other is
  // changed or destroyed.
  vek::json::SwapStrings(m_working, other.m_working);
  vek::json::SwapStrings(m_key, other.m_key);
  m_value = std::move(other.m_value);
  return *this;
}

// Every key form with every value kind: the key is stored, then the value as QELSysJSONValue::Set
// stores it. A constructor is the default pair followed by what the Set of the same arguments does.
#define QELSYS_JSON_PAIR_FORM(KEY, ...)                                                       \
  QELSysJSONPair::QELSysJSONPair(KEY key, __VA_ARGS__ value) : QELSysJSONPair() {             \
    StoreKey(m_key, key);                                                                     \
    m_value.Set(std::forward<__VA_ARGS__>(value));                                            \
  }                                                                                           \
  void QELSysJSONPair::Set(KEY key, __VA_ARGS__ value) {                                      \
    StoreKey(m_key, key);                                                                     \
    m_value.Set(std::forward<__VA_ARGS__>(value));                                            \
  }
#define QELSYS_JSON_PAIR_TEXT_FORM(KEY, TEXT)                                                 \
  QELSysJSONPair::QELSysJSONPair(KEY key, TEXT text, bool escape) : QELSysJSONPair() {        \
    StoreKey(m_key, key);                                                                     \
    m_value.Set(std::forward<TEXT>(text), escape);                                            \
  }                                                                                           \
  void QELSysJSONPair::Set(KEY key, TEXT text, bool escape) {                                 \
    StoreKey(m_key, key);                                                                     \
    m_value.Set(std::forward<TEXT>(text), escape);                                            \
  }
// Copying a QELSysJSONValue is left out of this list, as the const char* key needs a null test
// there and has its forms written by hand.
#define QELSYS_JSON_PAIR_FORMS(KEY)                             \
  QELSYS_JSON_PAIR_FORM(KEY, bool)                              \
  QELSYS_JSON_PAIR_FORM(KEY, int)                               \
  QELSYS_JSON_PAIR_FORM(KEY, __int64)                           \
  QELSYS_JSON_PAIR_FORM(KEY, double)                            \
  QELSYS_JSON_PAIR_FORM(KEY, QELSysJSONValue&&)                 \
  QELSYS_JSON_PAIR_TEXT_FORM(KEY, const char*)                  \
  QELSYS_JSON_PAIR_TEXT_FORM(KEY, const VEKUnicodeString&)      \
  QELSYS_JSON_PAIR_TEXT_FORM(KEY, VEKUnicodeString&&)

QELSYS_JSON_PAIR_FORMS(const VEKUnicodeString&)
QELSYS_JSON_PAIR_FORMS(const char*)
QELSYS_JSON_PAIR_FORM(const VEKUnicodeString&, const QELSysJSONValue&)

// With a const char* key and a value to copy, a null key leaves the pair as it was.
QELSysJSONPair::QELSysJSONPair(const char* key, const QELSysJSONValue& value) : QELSysJSONPair() { Set(key, value); }
void QELSysJSONPair::Set(const char* key, const QELSysJSONValue& value) {
  // The constructor above also comes through here, so with a null key it yields a default pair.
  if (key == nullptr) return;
  StoreKey(m_key, key);
  m_value.Set(value);
}

void QELSysJSONPair::Set(const char* key) { StoreKey(m_key, key); }
void QELSysJSONPair::Set(const VEKUnicodeString& key) { m_key = key; }
// The caller's string gets the old key back: with key "a", Set of "b" leaves "a" in the argument.
void QELSysJSONPair::Set(VEKUnicodeString&& key) { vek::json::SwapStrings(m_key, key); }
void QELSysJSONPair::Set(const QELSysJSONValue& value) { m_value.Set(value); }
void QELSysJSONPair::Set(QELSysJSONValue&& value) { m_value.Set(std::move(value)); }
