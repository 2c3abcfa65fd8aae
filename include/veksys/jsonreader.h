// Reading JSON text: the token records and the tokenizer, token handles and iterators over them,
// the traversal visitor and the document object that builds value trees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <veksys/export.h>
#include <veksys/json.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

// Token kinds of a jsmntok.
enum QELSysJSONTokenType : int32_t {
  QELSysJSONTokenUndefined = 0,
  QELSysJSONTokenObject = 1,
  QELSysJSONTokenArray = 2,
  QELSysJSONTokenString = 3,
  QELSysJSONTokenPrimitive = 4,
};

// One token record (20 bytes): kind, byte span (a string's without its quotes; end -1 while a
// container is open), number of direct children, index of the enclosing token (-1 at the top).
// A token's descendants follow it directly in the array.
struct jsmntok {
  int32_t type;
  int32_t start;
  int32_t end;
  int32_t size;
  int32_t parent;
};
static_assert(sizeof(jsmntok) == 20);

// Scanner state: the next byte to scan, the next free record, the enclosing token (-1: none).
// A scan stopped for lack of room resumes from it.
struct QELSysJSONScanner {
  uint32_t pos;
  uint32_t toknext;
  int32_t toksuper;
};

// The tokenizer's working record; iterators keep their own copies.
struct QELSysJSONTokenStruct {
  QELSysJSONScanner scanner;
  const char* text;
  jsmntok* current;
  jsmntok* tokens;
  jsmntok* found;
  uint32_t count;
  uint32_t room;
  int64_t tokenIndex;
  uint32_t depth;
  int32_t positioned;
  int32_t elementCounter;
};

class QELSysJSONTokenizer;
class QELSysJSONTokenIterator;
class QELSysJSON;
class QELSysTrace;

// A handle on one token with its value decoded. It points into the tokenizer's text and tokens and
// is valid until the tokenizer's next Init or destruction; one thread at a time.
class VEK_API QELSysJSONToken {
 public:
  QELSysJSONToken();
  QELSysJSONToken(const QELSysJSONToken& other);
  QELSysJSONToken(QELSysJSONToken&& other) noexcept;  // the source is left all zero
  QELSysJSONToken& operator=(const QELSysJSONToken& other);
  QELSysJSONToken& operator=(QELSysJSONToken&& other) noexcept;
  virtual ~QELSysJSONToken();

  // Zeroes every field but the owner.
  void Reset();

  int GetType() const { return m_type; }
  bool IsNull() const { return m_type == QELSysJSONTypeNull; }
  bool IsBoolean() const { return m_type == QELSysJSONTypeBoolean; }
  bool IsInteger() const { return m_type == QELSysJSONTypeInteger; }
  bool IsDouble() const { return m_type == QELSysJSONTypeDouble; }
  bool IsString() const { return m_type == QELSysJSONTypeString; }
  bool IsObject() const { return m_type == QELSysJSONTypeObject; }
  bool IsArray() const { return m_type == QELSysJSONTypeArray; }
  // The scalar read raw, whatever the type (as QELSysJSONValue does).
  __int64 ToInteger() const { return m_scalar; }
  double ToDouble() const;
  bool ToBoolean() const { return (m_scalar & 0xFF) != 0; }
  // A string's raw bytes in the text (neither NUL-terminated nor unescaped); length gets their count.
  const char* ToChar(size_t& length) const;
  // The string's bytes as UTF-8, unescaped (QELSysJSONStringUnescape) when asked.
  VEKUnicodeString ToString(bool unescape) const;

  // The first member named key (UTF-8, escapes as written) anywhere below this token; a handle
  // kept by the owner until its next Init. Without an owner: a null handle.
  QELSysJSONToken& FindMember(const char* key);
  QELSysJSONToken& FindMember(const VEKUnicodeString& key);
  QELSysJSONToken& operator[](const char* key) { return FindMember(key); }
  QELSysJSONToken& operator[](const VEKUnicodeString& key) { return FindMember(key); }

  // An iterator over this token's elements (empty without an owner), and the empty iterator.
  QELSysJSONTokenIterator Begin();
  QELSysJSONTokenIterator End();

 private:
  friend class QELSysJSONTokenizer;
  friend class QELSysJSONTokenIterator;
  // Sets the type and value fields from a token (string, container or primitive); others stay.
  void FillFrom(const jsmntok& token);

  const char* m_text;
  int32_t m_type;
  __int64 m_scalar;
  const char* m_string;
  uint64_t m_length;
  jsmntok* m_token;
  QELSysJSONTokenizer* m_owner;
};

// Walks the elements of an array token. Each iterator owns its handle and its copy of the working
// record, so copies are independent. No comparison: bound the walk by the array's size.
class VEK_API QELSysJSONTokenIterator {
 public:
  QELSysJSONTokenIterator();  // empty: operator* gives null
  // text is not used. Positions on the first element of an array token; for any other token the
  // handle stays of type null.
  QELSysJSONTokenIterator(QELSysJSONTokenizer* tokenizer, const QELSysJSONTokenStruct& record, jsmntok* token,
                          const char* text = nullptr);
  QELSysJSONTokenIterator(const QELSysJSONTokenIterator& other);
  QELSysJSONTokenIterator& operator=(const QELSysJSONTokenIterator& other);
  ~QELSysJSONTokenIterator();

  // The handle (null for an empty iterator).
  QELSysJSONToken* operator*() const { return m_handle.get(); }
  QELSysJSONToken* operator->() const { return m_handle.get(); }
  // Next element; behind the last the handle keeps the last element's content.
  QELSysJSONTokenIterator& operator++();
  QELSysJSONTokenIterator operator++(int);

 private:
  void Advance();

  jsmntok* m_token;
  QELSysJSONTokenStruct m_record;
  std::unique_ptr<QELSysJSONToken> m_handle;
};

// Tokenizes a caller's UTF-8 text (not copied) and finds members by key. One thread at a time.
class VEK_API QELSysJSONTokenizer {
 public:
  QELSysJSONTokenizer();
  QELSysJSONTokenizer(const QELSysJSONTokenizer&) = delete;
  QELSysJSONTokenizer& operator=(const QELSysJSONTokenizer&) = delete;
  virtual ~QELSysJSONTokenizer();

  // Iterator over the elements of token (one of this tokenizer's), and the empty iterator.
  QELSysJSONTokenIterator Begin(jsmntok* token);
  QELSysJSONTokenIterator End();
  // FindMember(key, null): the first member named key anywhere below the first token.
  QELSysJSONToken& operator[](const char* key);

 protected:
  friend class QELSysJSONToken;
  // The handle of the first member named key within from's subtree (the first token when null),
  // kept in the member cache under key until the next Init; the null handle when none.
  QELSysJSONToken& FindMember(const char* key, jsmntok* from);
  // That member's value token, or null.
  jsmntok* GetByKey(const char* key, jsmntok* from) const;

 private:
  friend class QELSysJSON;
  // Scans length bytes (stopping at a NUL). S_OK; E_INVALIDARG for a null text; E_FAIL for a text
  // of 2 GiB or more, or an invalid or unfinished one (error line through trace); E_POINTER when
  // the array cannot be had. After a failure no array and no text are kept.
  HRESULT Init(const char* text, size_t length, void* trace);
  HRESULT Init(const char* text, void* trace);

  void* m_trace;
  QELSysJSONTokenStruct m_state;
  std::map<VEKUnicodeString, QELSysJSONToken> m_cache;
  QELSysJSONToken m_null;
  std::string m_ownedText;  // a UTF-8 copy handed over by QELSysJSON::Parse
};

// Event visitor of QELSysJSON::Parse. Every callback returns true to go on; the defaults do
// nothing. Texts are raw UTF-8 bytes of the document (escapes as written), valid during the call.
// A false result from ObjectEnter, ArrayEnter or a Primitive stops the walk; one from
// ObjectString, ArrayItemBegin or ArrayItemEnd ends the current container without its leave.
class VEK_API QELSysJSONTraverse {
 public:
  QELSysJSONTraverse() = default;
  QELSysJSONTraverse(const QELSysJSONTraverse&) {}
  QELSysJSONTraverse(QELSysJSONTraverse&&) noexcept {}
  QELSysJSONTraverse& operator=(const QELSysJSONTraverse&) { return *this; }
  QELSysJSONTraverse& operator=(QELSysJSONTraverse&&) noexcept { return *this; }
  virtual ~QELSysJSONTraverse();

 protected:
  friend class QELSysJSON;
  virtual bool ObjectEnter();
  virtual bool ObjectString(const char* text, size_t length);
  virtual bool ObjectLeave();
  virtual bool ArrayEnter();
  virtual bool ArrayItemBegin();
  virtual bool ArrayItemEnd();
  virtual bool ArrayLeave();
  virtual bool Primitive(const char* text, size_t length);
  virtual bool Primitive(__int64 value);
  virtual bool Primitive(double value);
  virtual bool Primitive(bool value);
  virtual bool Primitive();
};

// What QELSysJSON::Walk fills: the trace, the scanner state, the text, the token array (owned)
// with its room and count, the positioned flag.
struct VEK_API QELSysJSONWalker {
  QELSysJSONWalker();
  QELSysJSONWalker(const QELSysJSONWalker&) = delete;
  QELSysJSONWalker& operator=(const QELSysJSONWalker&) = delete;
  ~QELSysJSONWalker();

  void* trace;
  QELSysJSONScanner scanner;
  const char* text;
  jsmntok* tokens;
  uint32_t room;
  uint32_t count;
  int32_t positioned;
};

// The document object: parses UTF-8 text into value trees or through a traversal, fills
// tokenizers, writes its root. One thread at a time. Each document holds the "QELSysJSON" trace
// channel while the trace configuration enables it; its walks write their information lines there,
// and Walk and the Parse form with a length the tokenizer's error line.
// Parse results: S_OK; E_POINTER for no or empty text, a bad string or primitive, more than one
// top-level value, a malformed container (a member without its key, colon or value among them),
// nesting deeper than 512 levels, a stopped traversal or
// no memory; E_FAIL for mismatched or unclosed brackets or a text of 2 GiB or more.
class VEK_API QELSysJSON {
 public:
  QELSysJSON();
  QELSysJSON(const QELSysJSON&) = delete;
  QELSysJSON& operator=(const QELSysJSON&) = delete;
  virtual ~QELSysJSON();

  // Makes value null, then builds the text's tree into it; after a failure value holds what was built.
  HRESULT Load(QELSysJSONValue& value, const char* text);
  HRESULT Load(QELSysJSONValue& value, const VEKUnicodeString& text);
  // The same into the root (created when missing); or the root becomes a copy of value.
  HRESULT Set(const char* text);
  HRESULT Set(const VEKUnicodeString& text);
  HRESULT Set(const QELSysJSONValue& value);
  // Creates the root; a copy of its member key when it is an object, else a null value.
  QELSysJSONValue GetValue(const char* key);
  // A copy of the root, or null without one (none is created).
  QELSysJSONValue GetValue();
  // The root's JSON text (created when missing).
  VEKUnicodeString ToString(bool compact);

  // Walks the text through traverse, building no tree.
  HRESULT Parse(const char* text, QELSysJSONTraverse& traverse);
  HRESULT Parse(const VEKUnicodeString& text, QELSysJSONTraverse& traverse);
  // tokenizer.Init over the text (E_INVALIDARG for null). Only the form with a length passes this
  // document's trace. The string form hands the tokenizer a UTF-8 copy that it owns; the others
  // leave the caller's text in use.
  HRESULT Parse(QELSysJSONTokenizer& tokenizer, const char* text);
  HRESULT Parse(QELSysJSONTokenizer& tokenizer, const char* text, size_t length);
  HRESULT Parse(QELSysJSONTokenizer& tokenizer, const VEKUnicodeString& text);
  // Tokenizes text into the walker as QELSysJSONTokenizer::Init does; calls no callback. E_POINTER,
  // with the walker emptied, for a malformed object member.
  HRESULT Walk(QELSysJSONWalker& walker, char* text);

 private:
  HRESULT Parse(const char* text, QELSysJSONTraverse& traverse, QELSysJSONValue* value);
  // Walks the token at index; returns the index after its subtree, or -1 when the walk stopped.
  int64_t ParseInternal(const char* text, uint32_t index, QELSysJSONTraverse& traverse, QELSysJSONValue* value,
                        unsigned depth);
  bool ReserveScratch(size_t bytes);
  // n bytes with a NUL in the scratch buffer; null without memory.
  const char* ScratchCopy(const char* bytes, size_t n);

  std::unique_ptr<char[]> m_scratch;
  uint64_t m_scratchSize;
  std::unique_ptr<jsmntok[]> m_tokens;
  uint32_t m_room;
  uint32_t m_count;
  QELSysTrace* m_trace;  // the "QELSysJSON" channel; null while that channel is not configured
  std::unique_ptr<QELSysJSONValue> m_root;
};
