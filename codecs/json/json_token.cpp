// Token handles, token iterators and the tokenizer: lookups by key and walks over array elements
// straight on the token array.
#include <veksys/jsonreader.h>

#include <cstring>

#include "codecs/json/json_text.h"
#include "codecs/json/json_token_scan.h"

// ---- QELSysJSONToken ----

QELSysJSONToken::QELSysJSONToken()
    : m_text(nullptr), m_type(QELSysJSONTypeNull), m_scalar(0), m_string(nullptr), m_length(0), m_token(nullptr),
      m_owner(nullptr) {}

QELSysJSONToken::QELSysJSONToken(const QELSysJSONToken& other) = default;

// The assignment of a fresh handle is the move assignment below, so other ends with no text, token
// or owner.
QELSysJSONToken::QELSysJSONToken(QELSysJSONToken&& other) noexcept : QELSysJSONToken(other) {
  other = QELSysJSONToken();
}

QELSysJSONToken& QELSysJSONToken::operator=(const QELSysJSONToken& other) = default;

// Copies every field, then empties the source. Reset leaves m_owner alone, so the owner is cleared
// separately.
QELSysJSONToken& QELSysJSONToken::operator=(QELSysJSONToken&& other) noexcept {
  if (this != &other) {
    *this = static_cast<const QELSysJSONToken&>(other);
    other.Reset();
    other.m_owner = nullptr;
  }
  return *this;
}

QELSysJSONToken::~QELSysJSONToken() { Reset(); }

// Keeps m_owner. With an owner but no token, FindMember searches from the first record of the
// document.
void QELSysJSONToken::Reset() {
  m_text = nullptr;
  m_type = QELSysJSONTypeNull;
  m_scalar = 0;
  m_string = nullptr;
  m_length = 0;
  m_token = nullptr;
}

// For a double, m_scalar holds the bit pattern, so the bytes are copied, not converted. Only
// meaningful when m_type is QELSysJSONTypeDouble.
double QELSysJSONToken::ToDouble() const {
  double d;
  std::memcpy(&d, &m_scalar, sizeof d);
  return d;
}

// The bytes lie in the tokenized text itself: no NUL ends them and escapes are still encoded, so
// the caller must use length.
const char* QELSysJSONToken::ToChar(size_t& length) const {
  length = size_t(m_length);
  return m_string;
}

VEKUnicodeString QELSysJSONToken::ToString(bool unescape) const {
  VEKUnicodeString s;
  if (m_string != nullptr) vek::json::AssignUtf8(s, m_string, size_t(m_length));
  if (unescape) QELSysJSONStringUnescape(s);
  return s;
}

// The result refers to storage of the tokenizer, or of the thread when there is no owner, not to a
// handle of the caller's own.
QELSysJSONToken& QELSysJSONToken::FindMember(const char* key) {
  if (m_owner != nullptr) return m_owner->FindMember(key, m_token);
  // No tokenizer to search: a null handle of the caller's thread.
  static thread_local QELSysJSONToken none;
  // Cleared on each call, as an earlier caller may have changed it through the reference.
  none = QELSysJSONToken();
  return none;
}

QELSysJSONToken& QELSysJSONToken::FindMember(const VEKUnicodeString& key) {
  // The narrow view need not end in a NUL, so a temporary string supplies one. It lives until the
  // search returns; a key holding a NUL is cut there.
  return FindMember(std::string(vek::json::NarrowView(key)).c_str());
}

QELSysJSONTokenIterator QELSysJSONToken::Begin() {
  if (m_owner == nullptr) return QELSysJSONTokenIterator();
  return m_owner->Begin(m_token);
}

QELSysJSONTokenIterator QELSysJSONToken::End() { return QELSysJSONTokenIterator(); }

// m_text must be set before the call, as the record only holds offsets into it.
void QELSysJSONToken::FillFrom(const jsmntok& token) {
  switch (token.type) {
    case QELSysJSONTokenObject:
      m_type = QELSysJSONTypeObject;
      break;
    case QELSysJSONTokenArray:
      m_type = QELSysJSONTypeArray;
      break;
    case QELSysJSONTokenString:
      m_type = QELSysJSONTypeString;
      // The offsets exclude the quotes: in {"a":1} the key has start 2 and end 3, so its length is
      // 1.
      m_string = m_text + token.start;
      m_length = uint64_t(token.end - token.start);
      break;
    case QELSysJSONTokenPrimitive: {
      int64_t scalar = 0;
      vek::json::PrimitiveValue(m_text + token.start, size_t(token.end - token.start), m_type, scalar);
      m_scalar = scalar;
      break;
    }
    default:
      m_type = QELSysJSONTypeNull;
      break;
  }
}

// ---- QELSysJSONTokenIterator ----

QELSysJSONTokenIterator::QELSysJSONTokenIterator() : m_token(nullptr), m_record{} {}

// Copies the tokenizer's state but shares its token array, so an iterator must not be used after
// the next Init or the tokenizer's end. A null token gives the same as End().
QELSysJSONTokenIterator::QELSysJSONTokenIterator(QELSysJSONTokenizer* tokenizer, const QELSysJSONTokenStruct& record,
                                                 jsmntok* token, const char*)
    : m_token(token), m_record{} {
  if (token == nullptr) return;
  m_record = record;
  m_record.current = m_record.found = token;
  m_record.tokenIndex = int64_t(m_record.scanner.toknext);
  m_handle = std::make_unique<QELSysJSONToken>();
  m_handle->m_text = m_record.text;
  m_handle->m_owner = tokenizer;
  Advance();
}

// The handle is cloned, so that advancing one iterator leaves the element seen through the other
// unchanged.
QELSysJSONTokenIterator::QELSysJSONTokenIterator(const QELSysJSONTokenIterator& other)
    : m_token(other.m_token), m_record(other.m_record),
      m_handle(other.m_handle ? std::make_unique<QELSysJSONToken>(*other.m_handle) : nullptr) {}

QELSysJSONTokenIterator& QELSysJSONTokenIterator::operator=(const QELSysJSONTokenIterator& other) {
  if (this != &other) {
    m_token = other.m_token;
    m_record = other.m_record;
    m_handle = other.m_handle ? std::make_unique<QELSysJSONToken>(*other.m_handle) : nullptr;
  }
  return *this;
}

QELSysJSONTokenIterator::~QELSysJSONTokenIterator() = default;

QELSysJSONTokenIterator& QELSysJSONTokenIterator::operator++() {
  if (m_token != nullptr) Advance();
  return *this;
}

QELSysJSONTokenIterator QELSysJSONTokenIterator::operator++(int) {
  QELSysJSONTokenIterator before(*this);
  ++*this;
  return before;
}

// elementCounter sums the records of the elements already passed, nested ones included, so the
// next element is found without visiting them. In [1,[2,3],4] the array is record 0; the counter
// goes 0, 1, 4, 5 and the elements are records 1, 2 and 5. Candidate 6 then equals the count, and
// positioned stays 0.
void QELSysJSONTokenIterator::Advance() {
  m_record.positioned = 0;
  // Objects, strings and primitives have no elements to walk.
  if (m_token->type != QELSysJSONTokenArray || m_record.tokens == nullptr) return;
  const int64_t arrayIndex = m_token - m_record.tokens;
  const int64_t candidate = arrayIndex + int64_t(m_record.elementCounter) + 1;
  // A record that starts beyond the array's end belongs to what follows: in [[1],2] the inner
  // array ends at 4 and the 2 starts at 5.
  if (candidate >= int64_t(m_record.count) || m_record.tokens[candidate].start > m_token->end) return;
  const int64_t moved = candidate - (m_record.current - m_record.tokens);
  m_record.current = m_record.tokens + candidate;
  m_record.elementCounter += int32_t(vek::json::SubtreeSize(m_record.tokens, m_record.count, uint32_t(candidate)));
  m_record.depth++;
  m_record.tokenIndex -= moved;
  m_record.positioned = m_record.tokenIndex != 0;
  if (m_record.positioned) m_handle->FillFrom(*m_record.current);
}

// ---- QELSysJSONTokenizer ----

QELSysJSONTokenizer::QELSysJSONTokenizer() : m_trace(nullptr), m_state{} { m_state.scanner.toksuper = -1; }

QELSysJSONTokenizer::~QELSysJSONTokenizer() { std::free(m_state.tokens); }

QELSysJSONTokenIterator QELSysJSONTokenizer::Begin(jsmntok* token) { return QELSysJSONTokenIterator(this, m_state, token); }

QELSysJSONTokenIterator QELSysJSONTokenizer::End() { return QELSysJSONTokenIterator(); }

QELSysJSONToken& QELSysJSONTokenizer::operator[](const char* key) { return FindMember(key, nullptr); }

// The text is not copied and must outlive the lookups. The cache goes first, since its handles
// point into the previous text and into an array that tokenizing may move or free; references from
// FindMember end here too.
HRESULT QELSysJSONTokenizer::Init(const char* text, size_t length, void* trace) {
  m_trace = trace;
  m_cache.clear();
  if (text == nullptr) return E_INVALIDARG;
  return vek::json::TokenizeGrowing({m_state.scanner, m_state.text, m_state.tokens, m_state.room, m_state.count,
                                     m_state.positioned},
                                    text, length, trace);
}

HRESULT QELSysJSONTokenizer::Init(const char* text, void* trace) {
  return Init(text, text == nullptr ? 0 : std::strlen(text), trace);
}

// Returns the record of the value, not of the key. Keys are compared as raw bytes, so an escaped
// key matches only in its escaped spelling. In {"a":{"b":1},"b":2} a search for b from the root
// finds the nested 1.
jsmntok* QELSysJSONTokenizer::GetByKey(const char* key, jsmntok* from) const {
  const jsmntok* tokens = m_state.tokens;
  const uint32_t count = m_state.count;
  if (key == nullptr || tokens == nullptr || m_state.text == nullptr || count == 0) return nullptr;
  const int64_t start = from == nullptr ? 0 : from - tokens;
  if (start < 0 || start >= int64_t(count)) return nullptr;
  const int32_t type = tokens[start].type;
  if (type != QELSysJSONTokenObject && type != QELSysJSONTokenArray) return nullptr;
  // The subtree is a contiguous run in text order, so a linear pass meets every key before the
  // members below its value and before the next key: the first match in document order.
  const size_t keyLength = std::strlen(key);
  const uint32_t end = uint32_t(start) + vek::json::SubtreeSize(tokens, count, uint32_t(start));
  // Stopping one record early guarantees that i + 1, the value, still lies in the subtree.
  for (uint32_t i = uint32_t(start) + 1; i + 1 < end; i++) {
    const jsmntok& t = tokens[i];
    // A key's parent is the object, while its value has the key as parent; a size below 1 means a
    // key without a value.
    if (t.parent < 0 || tokens[t.parent].type != QELSysJSONTokenObject || t.size < 1) continue;
    if (size_t(t.end - t.start) == keyLength && std::memcmp(m_state.text + t.start, key, keyLength) == 0) {
      return m_state.tokens + i + 1;
    }
  }
  return nullptr;
}

QELSysJSONToken& QELSysJSONTokenizer::FindMember(const char* key, jsmntok* from) {
  jsmntok* found = GetByKey(key, from);
  // Also taken for a null key, so the strlen below never sees one.
  if (found == nullptr) return m_null;
  QELSysJSONToken handle;
  handle.m_text = m_state.text;
  handle.m_token = found;
  handle.m_owner = this;
  handle.FillFrom(*found);
  VEKUnicodeString name;
  vek::json::AssignUtf8(name, key, std::strlen(key));
  auto [entry, inserted] = m_cache.try_emplace(name, handle);
  // Entries are cached by name alone. Finding the same name at another place overwrites the entry,
  // and a reference returned earlier for that name then shows the new value.
  if (!inserted && entry->second.m_token != found) entry->second = handle;
  return entry->second;
}
