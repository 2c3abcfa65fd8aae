// The document object: the count-then-fill pipeline, the recursive walk that builds value trees
// or calls a traversal, the tokenizer entry points and the root value.
#include <veksys/jsonreader.h>

#include <veksys/codepage.h>
#include <veksys/trace.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "codecs/json/json_model.h"
#include "codecs/json/json_pool.h"
#include "codecs/json/json_text.h"
#include "codecs/json/json_token_scan.h"

namespace {

using vek::json::TraceInfo;

// Documents of fewer tokens build their trees from the pools.
constexpr uint32_t kArenaTokens = 2048;
// Elements of one shape repeat their keys and sizes member by member: per depth and member
// index, the slot the key there was last shared from and the size of the container there.
constexpr unsigned kHintDepths = 8;
constexpr unsigned kHintMembers = 16;

std::string Utf8Of(const VEKUnicodeString& s) {
  if (vek::json::IsUtf8Narrow(s)) return std::string(vek::json::NarrowView(s));
  const unsigned short* units = s.ConvertToUCChar();
  const int n = s.GetLengthInChar();
  if (units == nullptr || n <= 0) return std::string();
  std::string out(size_t(n) * 3, '\0');
  size_t produced = 0;
  VEKSysTSCodePage::ConvertUCS2ToUTF8(const_cast<unsigned short*>(units), n, out.data(), &produced);
  out.resize(produced);
  return out;
}

// The element count is known from the scan, so a container's storage never regrows while it fills.
template <class C>
void ReserveItems(C& container, int32_t elements) {
  if (elements <= 0) return;
  if (auto* items = vek::json::EnsureItems(container)) items->reserve(size_t(elements));
}

// A default element at the end of a container that the walk fills: its storage was reserved for
// every child the scan counted, so only a part without storage or memory takes the general path.
template <class C>
auto* EmplaceReserved(C& part) {
  auto& items = vek::json::A::Storage(part);
  if (vek::json::A::WithoutStorage(part) || items.size() == items.capacity()) [[unlikely]]
    return vek::json::EmplaceItem(part);
  return &items.emplace_back();
}

// A scalar or string into a value that the walk has just made null (a fresh element or member,
// or the target after SetNull): what the matching setter does, without resetting it once more.
void SetScalar(QELSysJSONValue& value, int32_t type, int64_t scalar) {
  vek::json::A::TypeSlot(value) = type;
  std::memcpy(&vek::json::A::ScalarSlot(value), &scalar, sizeof scalar);
}

// A primitive's type and scalar as the walks store them, bytes[0, n) lying in [text, limit) with a
// delimiter or the NUL after them.
[[gnu::noinline]] void ReadPrimitive(const char* text, const char* limit, const char* bytes, size_t n,
                                                 int32_t& type, int64_t& scalar) {
  // The literals first: the number reader would only refuse them.
  if (n == 4 && std::memcmp(bytes, "true", 4) == 0) {
    type = QELSysJSONTypeBoolean;
    scalar = 1;
  } else if (n == 5 && std::memcmp(bytes, "false", 5) == 0) {
    type = QELSysJSONTypeBoolean;
    scalar = 0;
  } else if (n == 4 && std::memcmp(bytes, "null", 4) == 0) {
    type = QELSysJSONTypeNull;
    scalar = 0;
  } else if (!vek::json::ReadDelimitedNumber(bytes, n, text, limit, type, scalar)) {
    vek::json::PrimitiveValue(bytes, n, type, scalar);
  }
}

// The n bytes of a string token into a value that the walk has just made null. Short strings
// recur (names, tags, states), so they share their blocks as keys do; in an arena a copy costs
// less than the lookup and, unlike a shared block, no atomic step when the tree goes, and unique
// texts (ids, names, dates) no longer push keys out.
inline void BuildString(QELSysJSONValue& value, const char* bytes, size_t n, vek::strings::BlockArena* blocks,
                        vek::json::SharedTexts* texts) {
  vek::json::A::TypeSlot(value) = QELSysJSONTypeString;
  if (blocks != nullptr && texts != nullptr)
    vek::json::AssignUtf8In(blocks, vek::json::A::Text(value), bytes, n, true);  // the scan stops at a NUL
  else
    vek::json::AssignShared(texts, vek::json::A::Text(value), bytes, n, blocks);
}

// Where the children of a container go while it is walked (nowhere in traversal mode). Every
// value below the root is a fresh element or member, so it takes its part at once and the
// children are built straight into the part's storage; the root, which may hold parts of its own,
// gets a part built aside and handed over by its setter.
template <class C>
class ContainerBuild {
 public:
  // False without memory for the part.
  bool Start(QELSysJSONValue* value, bool fresh, int32_t elements, vek::strings::BlockArena* blocks) {
    m_value = value;
    if (value == nullptr) return true;
    if (fresh) {
      m_part = NewPart(blocks);
      if (m_part == nullptr) return false;
      Slot(*value) = m_part;
    } else {
      m_part = &m_aside.emplace();
    }
    ReserveItems(*m_part, elements);
    return true;
  }
  C& Part() { return *m_part; }
  // Every child was walked: the container's end line, then the value takes the part (value mode)
  // or the traversal hears that the container ended (its result is not used).
  template <class Leave>
  void Complete(void* trace, const char* line, int32_t type, Leave leave) {
    if (trace != nullptr) TraceInfo(trace, line);
    if (m_value == nullptr) {
      leave();
    } else if (m_aside) {
      // The root's own part outlives its trees (a reload keeps it), so it never comes from the
      // arena: it would hold a chunk for as long as the root lives.
      const vek::json::NodeArenaScope outside(nullptr);
      m_value->Set(std::move(*m_aside));  // resets the value first
    } else {
      vek::json::A::TypeSlot(*m_value) = type;
    }
  }
  // Children are missing: the value stays null, without a part.
  void Abandon() {
    if (m_value == nullptr || m_aside) return;
    Slot(*m_value) = nullptr;
    vek::json::DeleteNode(m_part);
  }

 private:
  // The walk's arena is the one its scope opened: the block is what NewNode would take, without
  // looking the scope up once more.
  static C* NewPart(vek::strings::BlockArena* blocks) {
    void* memory = blocks != nullptr ? blocks->Allocate(sizeof(C)) : nullptr;
    if (memory == nullptr) return vek::json::NewNode<C>();
    try {
      return new (memory) C();
    } catch (...) {
      vek::json::FreeNodes(memory, sizeof(C));
      throw;
    }
  }
  static C*& Slot(QELSysJSONValue& value) {
    if constexpr (std::is_same_v<C, QELSysJSONArray>)
      return vek::json::A::ArrayPart(value);
    else
      return vek::json::A::ObjectPart(value);
  }

  QELSysJSONValue* m_value = nullptr;
  C* m_part = nullptr;
  std::optional<C> m_aside;
};


// The tree of a text of plain JSON built in one pass over its bytes, without token records
// written and read back. A container's storage is reserved for as many elements as the container
// at the same depth and member index last held, and grows past that. Anything else (a separator
// missing or left over, a key that is no string, text after the root, a root that is no
// container, nesting too deep, no memory) stops it with nothing built, for the token walk to
// read and judge: on every text it builds, that walk builds the same tree.
class DirectBuild {
 public:
  DirectBuild(const char* text, size_t length, vek::json::SharedTexts* texts)
      : m_text(text), m_length(length), m_p(text), m_texts(texts) {}

  // Builds root (null) from the whole text; false, root still null, where the walk must decide.
  bool Load(QELSysJSONValue& root) {
    try {
      Blanks();
      bool built;
      if (*m_p == '[')
        built = Container<QELSysJSONArray>(root, false, 0, 0);
      else if (*m_p == '{')
        built = Container<QELSysJSONObject>(root, false, 0, 0);
      else
        return false;
      if (!built) return false;
      Blanks();
      if (m_p == m_text + m_length) return true;
      root.SetNull();
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

 private:
  [[gnu::always_inline]] void Blanks() {
    // Compact texts have none: one test of every byte above the blanks.
    if (static_cast<unsigned char>(*m_p) > ' ') [[likely]]
      return;
    while (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t') ++m_p;
  }
  uint32_t Offset() const { return uint32_t(m_p - m_text); }
  // The elements of a part of this build, filled in order: the default elements the part was made
  // with, then one more at a time at the end. first: where the part's first element began.
  template <class E>
  class Elements {
   public:
    explicit Elements(std::vector<E>& items) : m_items(items), m_data(items.data()), m_made(items.size()) {}
    E* At(uint32_t index, const DirectBuild& build, unsigned depth, const char* first) {
      if (index < m_made) [[likely]]
        return m_data + index;
      if (m_items.size() == m_items.capacity())
        vek::json::RelocateForOne(m_items, build.RootRoom(m_items.size(), depth, first));
      E* made = &m_items.emplace_back();
      m_data = m_items.data();
      m_made = m_items.size();
      return made;
    }
    // The default elements past count go.
    void Keep(uint32_t count) {
      if (count < m_made) m_items.resize(count);
    }

   private:
    std::vector<E>& m_items;
    E* m_data;
    size_t m_made;
  };
  // The root's elements reach to the end of the text: room for as many more as its first ones
  // foretell (and a sixteenth), at most one per two bytes left, rather than doubling over and
  // over. No foretelling below the root.
  size_t RootRoom(size_t elements, unsigned depth, const char* first) const {
    if (depth != 0 || elements < 8 || m_p <= first) return 0;
    const size_t done = size_t(m_p - first);
    const size_t left = size_t(m_text + m_length - m_p);
    const size_t foretold = elements + elements * left / done;
    return std::min(foretold + foretold / 16, elements + left / 2 + 1);
  }
  // As the walk decides by the token count: a tree takes the pools until it has as many tokens
  // as a tree carved from an arena, then an arena.
  void Count(uint32_t tokens) {
    m_tokens += tokens;
    if (m_blocks == nullptr && m_tokens >= kArenaTokens) [[unlikely]] {
      m_blocks = &m_arena.emplace();
      m_arenaScope.emplace(m_blocks);
    }
  }

  // The value whose first byte is at the cursor, into value (fresh and null); the cursor after it.
  [[gnu::always_inline]] bool Value(QELSysJSONValue& value, unsigned depth, unsigned place) {
    switch (*m_p) {
      case '[':
        return Container<QELSysJSONArray>(value, true, depth, place);
      case '{':
        return Container<QELSysJSONObject>(value, true, depth, place);
      case '"': {
        const int64_t close = vek::json::StringStop(m_text, m_length, Offset() + 1);
        if (close < 0) return false;
        BuildString(value, m_p + 1, size_t(m_text + close - m_p - 1), m_blocks, m_texts);
        m_p = m_text + close + 1;
        return true;
      }
      case ']': case '}': case ',': case ':':
        return false;
      default: {
#if defined(__SSE2__)
        // A number of the common forms read in one window, as the document scan reads it.
        unsigned n = 0;
        int32_t windowType = 0;
        int64_t windowScalar = 0;
        if (vek::json::ReadNumberInText(m_text, m_length, m_p, n, windowType, windowScalar)) {
          SetScalar(value, windowType, windowScalar);
          m_p += n;
          return true;
        }
#endif
        const int64_t stop = vek::json::PrimitiveStop(m_text, m_length, Offset());
        if (stop <= int64_t(Offset())) return false;  // an invalid byte, or none before the delimiter
        int32_t type = QELSysJSONTypeNull;
        int64_t scalar = 0;
        ReadPrimitive(m_text, m_text + m_length, m_p, size_t(m_text + stop - m_p), type, scalar);
        if (type != QELSysJSONTypeNull) SetScalar(value, type, scalar);
        m_p = m_text + stop;
        return true;
      }
    }
  }

  // The container whose bracket is at the cursor; fresh: value is an element or member, else the
  // root, which takes a part built aside.
  template <class C>
  bool Container(QELSysJSONValue& value, bool fresh, unsigned depth, unsigned place) {
    constexpr bool kObject = std::is_same_v<C, QELSysJSONObject>;
    if (depth >= vek::json::kMaximumDepth) return false;
    uint32_t& size = m_sizes[depth % kHintDepths][place % kHintMembers];
    ContainerBuild<C> build;
    if (!build.Start(&value, fresh, 0, m_blocks)) return false;
    // Default elements made in one step, as many as the container here last held.
    auto& items = vek::json::A::Storage(build.Part());
    if (size != 0) items = std::remove_reference_t<decltype(items)>(size);
    Elements<typename std::remove_reference_t<decltype(items)>::value_type> elements(items);
    ++m_p;
    Blanks();
    const char* const first = m_p;
    constexpr char kClose = kObject ? '}' : ']';
    uint32_t count = 0;
    if (*m_p != kClose) {
      for (;;) {
        if constexpr (kObject) {
          if (*m_p != '"') return false;
          QELSysJSONPair* member = elements.At(count, *this, depth, first);
          vek::json::SharedHint& hint = m_keys[depth % kHintDepths][count % kHintMembers];
          VEKUnicodeString& key = vek::json::A::Key(*member);
          // The key that stood here last mostly comes again: its bytes and the quote after them
          // are the whole scan.
          if (const size_t n = vek::json::ShareHintedKey(m_texts, hint, key, m_p + 1, m_text + m_length)) {
            m_p += n + 2;
          } else {
            const int64_t close = vek::json::StringStop(m_text, m_length, Offset() + 1);
            if (close < 0) return false;
            vek::json::AssignShared(m_texts, hint, key, m_p + 1, size_t(m_text + close - m_p - 1), m_blocks);
            m_p = m_text + close + 1;
          }
          Blanks();
          if (*m_p != ':') return false;
          ++m_p;
          Blanks();
          if (!Value(member->GetValue(), depth + 1, count)) return false;
          Count(2);
        } else {
          QELSysJSONValue* element = elements.At(count, *this, depth, first);
          if (!Value(*element, depth + 1, count)) return false;
          Count(1);
        }
        ++count;
        Blanks();
        if (*m_p == kClose) break;
        if (*m_p != ',') return false;
        ++m_p;
        Blanks();
      }
    }
    ++m_p;
    elements.Keep(count);  // fewer than last time
    size = count;
    build.Complete(nullptr, nullptr, kObject ? QELSysJSONTypeObject : QELSysJSONTypeArray, [] {});
    return true;
  }

  const char* const m_text;
  const size_t m_length;  // the NUL at m_text[m_length] stops every step
  const char* m_p;
  vek::json::SharedTexts* const m_texts;
  uint32_t m_tokens = 1;  // the root
  vek::strings::BlockArena* m_blocks = nullptr;
  // A scope without an arena first, as the walk keeps small trees in the pools whatever scope is
  // open; the arena's scope nests inside it.
  const vek::json::NodeArenaScope m_poolScope{nullptr};
  std::optional<vek::strings::BlockArena> m_arena;
  std::optional<vek::json::NodeArenaScope> m_arenaScope;
  vek::json::SharedHint m_keys[kHintDepths][kHintMembers];
  uint32_t m_sizes[kHintDepths][kHintMembers] = {};
};
}  // namespace

QELSysJSON::QELSysJSON() : m_scratchSize(0), m_room(0), m_count(0), m_trace(nullptr) {
  QELSysTraceCreate__(&m_trace, vek::json::kTraceChannel);
}

QELSysJSON::~QELSysJSON() { QELSysTraceDestroy__(&m_trace); }

const char* QELSysJSON::ScratchCopy(const char* bytes, size_t n) {
  if (!ReserveScratch(n + 1)) return nullptr;
  std::memcpy(m_scratch.get(), bytes, n);
  m_scratch[n] = '\0';
  return m_scratch.get();
}

bool QELSysJSON::ReserveScratch(size_t bytes) {
  if (m_scratchSize >= bytes) return true;
  const size_t size = m_scratch ? bytes : std::max<size_t>(bytes, 10);
  m_scratch.reset(new (std::nothrow) char[size]);
  m_scratchSize = m_scratch ? size : 0;
  return m_scratch != nullptr;
}

int64_t QELSysJSON::ParseInternal(const char* text, uint32_t start, QELSysJSONTraverse& traverse,
                                  QELSysJSONValue* target, unsigned startDepth) {
  const jsmntok* tokens = m_tokens.get();
  const uint32_t end = m_count;  // the zeroed record behind the last token
  // Looked up once for the whole walk rather than once per string.
  vek::json::SharedTexts* const texts = target != nullptr ? vek::json::ThreadSharedTexts() : nullptr;
  // A large tree is carved from an arena of its own, in document order. Small ones take the
  // pools: a value kept from a small document would otherwise hold a whole chunk.
  std::optional<vek::strings::BlockArena> arena;
  if (target != nullptr && end - start >= kArenaTokens) arena.emplace();
  vek::strings::BlockArena* const blocks = arena ? &*arena : nullptr;
  const vek::json::NodeArenaScope scope(blocks);
  // A string, number or literal built into a value without a trace channel needs none of the
  // walk's other work, so elements and members take it without the recursive call.
  // Every primitive of the walk lies in the root's bytes, and a delimiter or the NUL follows it.
  // A valued root has no bytes to read.
  const char* const limit = vek::json::IsValuedNumber(tokens[start].type) ? text : text + tokens[start].end;
  auto readPrimitive = [text, limit](const jsmntok& t, int32_t& type, int64_t& scalar) {
    if (vek::json::IsValuedNumber(t.type)) {  // read by the scan
      type = vek::json::ValuedType(t.type);
      scalar = vek::json::ValuedScalar(t);
      return;
    }
    ReadPrimitive(text, limit, text + t.start, size_t(t.end - t.start), type, scalar);
  };
  auto buildScalar = [&](const jsmntok& t, QELSysJSONValue& value) {
    int32_t type = QELSysJSONTypeNull;
    int64_t scalar = 0;
    readPrimitive(t, type, scalar);
    if (type != QELSysJSONTypeNull) SetScalar(value, type, scalar);
  };
  auto buildString = [&](const jsmntok& t, QELSysJSONValue& value) {
    BuildString(value, text + t.start, size_t(t.end - t.start), blocks, texts);
  };
  // Whether t was a string or primitive, built into value.
  auto buildLeaf = [&](const jsmntok& t, QELSysJSONValue& value) {
    if (vek::json::IsValuedNumber(t.type)) SetScalar(value, vek::json::ValuedType(t.type), vek::json::ValuedScalar(t));
    else if (t.type == QELSysJSONTokenPrimitive) buildScalar(t, value);
    else if (t.type == QELSysJSONTokenString) buildString(t, value);
    else return false;
    return true;
  };
  const bool quiet = m_trace == nullptr;
  vek::json::SharedHint hints[kHintDepths][kHintMembers];
  auto walk = [&](auto& self, uint32_t index, QELSysJSONValue* value, unsigned depth) -> int64_t {
    const jsmntok& t = tokens[index];
    switch (t.type) {
      case QELSysJSONTokenPrimitive:
      case vek::json::kValuedNumber | QELSysJSONTypeInteger:
      case vek::json::kValuedNumber | QELSysJSONTypeDouble: {
        int32_t type = QELSysJSONTypeNull;
        int64_t scalar = 0;
        readPrimitive(t, type, scalar);
        double d;
        std::memcpy(&d, &scalar, sizeof d);
        const bool literalNull =
            type == QELSysJSONTypeNull && t.end - t.start == 4 && std::memcmp(text + t.start, "null", 4) == 0;
        if (m_trace != nullptr) {
          if (type == QELSysJSONTypeBoolean)
            TraceInfo(m_trace, scalar != 0 ? vek::json::kTraceTrue : vek::json::kTraceFalse);
          if (type == QELSysJSONTypeInteger) TraceInfo(m_trace, vek::json::kTraceInteger, (long long)scalar);
          if (type == QELSysJSONTypeDouble) TraceInfo(m_trace, vek::json::kTraceDouble, d);
          if (literalNull) TraceInfo(m_trace, vek::json::kTraceNull);
        }
        if (value != nullptr) {
          if (type != QELSysJSONTypeNull) SetScalar(*value, type, scalar);
          return index + 1;
        }
        bool go = true;
        if (type == QELSysJSONTypeBoolean) go = traverse.Primitive(scalar != 0);
        else if (type == QELSysJSONTypeInteger) go = traverse.Primitive(__int64(scalar));
        else if (type == QELSysJSONTypeDouble) go = traverse.Primitive(d);
        else go = traverse.Primitive();
        return go ? int64_t(index) + 1 : -1;
      }
      case QELSysJSONTokenString: {
        const size_t n = size_t(t.end - t.start);
        if (value == nullptr) return traverse.Primitive(text + t.start, n) ? int64_t(index) + 1 : -1;
        if (m_trace != nullptr) {
          const char* raw = ScratchCopy(text + t.start, n);
          if (raw == nullptr) return -1;
          TraceInfo(m_trace, vek::json::kTraceString, raw);
        }
        buildString(t, *value);
        return int64_t(index) + 1;
      }
      case QELSysJSONTokenArray: {
        // The walk recurses once per level; deeper texts are refused rather than exhausting the stack.
        if (depth >= vek::json::kMaximumDepth) return -1;
        if (m_trace != nullptr) TraceInfo(m_trace, vek::json::kTraceArrayBegin);
        if (value == nullptr && !traverse.ArrayEnter()) return -1;
        ContainerBuild<QELSysJSONArray> array;
        if (!array.Start(value, value != target, t.size, blocks)) return -1;
        int32_t elements = 0;
        uint32_t cur = index + 1;
        while (cur != end && tokens[cur].parent == int32_t(index)) {
          if (value == nullptr && !traverse.ArrayItemBegin()) return cur;
          int64_t next;
          if (value != nullptr) {
            // Built in place: the storage holds every element, so the stored one never moves.
            QELSysJSONValue* element = EmplaceReserved(array.Part());
            if (element == nullptr) return -1;
            if (quiet && buildLeaf(tokens[cur], *element)) {
              next = int64_t(cur) + 1;
            } else {
              next = self(self, cur, element, depth + 1);
            }
            if (next < 0) return -1;
          } else {
            next = self(self, cur, nullptr, depth + 1);
            if (next < 0) return -1;
          }
          elements++;
          cur = uint32_t(next);
          if (value == nullptr && !traverse.ArrayItemEnd()) return cur;
        }
        if (elements == t.size)
          array.Complete(m_trace, vek::json::kTraceArrayEnd, QELSysJSONTypeArray, [&] { traverse.ArrayLeave(); });
        else
          array.Abandon();
        return cur;
      }
      case QELSysJSONTokenObject: {
        if (depth >= vek::json::kMaximumDepth) return -1;
        if (m_trace != nullptr) TraceInfo(m_trace, vek::json::kTraceObjectBegin);
        if (value == nullptr && !traverse.ObjectEnter()) return -1;
        ContainerBuild<QELSysJSONObject> object;
        if (!object.Start(value, value != target, t.size, blocks)) return -1;
        int32_t keys = 0;
        uint32_t cur = index + 1;
        while (cur != end && tokens[cur].type == QELSysJSONTokenString && tokens[cur].parent == int32_t(index)) {
          const jsmntok& key = tokens[cur];
          // A key without exactly one value (see MembersWellFormed, which the quiet build leaves to here).
          if (quiet && value != nullptr && key.size != 1) return -1;
          keys++;
          int64_t next;
          if (value != nullptr) {
            const size_t n = size_t(key.end - key.start);
            if (m_trace != nullptr) {
              const char* raw = ScratchCopy(text + key.start, n);
              if (raw == nullptr) return -1;
              TraceInfo(m_trace, vek::json::kTracePair, raw);
            }
            // Built in place like array elements; keys recur, so they share their strings.
            QELSysJSONPair* member = EmplaceReserved(object.Part());
            if (member == nullptr) return -1;
            vek::json::AssignShared(texts, hints[depth % kHintDepths][unsigned(keys - 1) % kHintMembers],
                                    vek::json::A::Key(*member), text + key.start, n, blocks);
            if (quiet && buildLeaf(tokens[cur + 1], member->GetValue())) {
              next = int64_t(cur) + 2;
            } else {
              next = self(self, cur + 1, &member->GetValue(), depth + 1);
            }
            if (next < 0) return -1;
          } else {
            if (!traverse.ObjectString(text + key.start, size_t(key.end - key.start))) return cur;
            next = self(self, cur + 1, nullptr, depth + 1);
            if (next < 0) return -1;
          }
          cur = uint32_t(next);
        }
        // A member that is no string key, as above.
        if (quiet && value != nullptr && cur != end && tokens[cur].parent == int32_t(index)) return -1;
        if (keys == t.size)
          object.Complete(m_trace, vek::json::kTraceObjectEnd, QELSysJSONTypeObject, [&] { traverse.ObjectLeave(); });
        else
          object.Abandon();
        return cur;
      }
      default:
        return -1;  // the end record, reached as the value of a key that has none
    }
  };
  return walk(walk, start, target, startDepth);
}

HRESULT QELSysJSON::Parse(const char* text, QELSysJSONTraverse& traverse, QELSysJSONValue* value) {
  if (text == nullptr) return E_POINTER;
  const size_t length = std::strlen(text);
  if (length > vek::json::kMaximumTextLength) return E_FAIL;
  if (value != nullptr && m_trace == nullptr) {
    DirectBuild direct(text, length, vek::json::ThreadSharedTexts());
    if (direct.Load(*value)) return S_OK;
  }
  // One scan fills the records, growing the array and resuming when it runs out of room. Only a
  // failed scan runs the counting scan, whose verdict (E_POINTER for a text without tokens or
  // with a faulty string or primitive anywhere) goes before the filling scan's E_FAIL.
  QELSysJSONScanner scanner{0, 0, -1};
  if (m_room < 2) {
    // A token takes at least one byte; a sixteenth of the text is room for most documents.
    const uint32_t room = uint32_t(std::min<size_t>(length / 16 + 16, length + 2));
    m_tokens.reset(new (std::nothrow) jsmntok[room]);
    m_room = m_tokens ? room : 0;
    if (!m_tokens) return E_POINTER;
  }
  int filled;
  for (;;) {
    // One record stays free for the end record behind the last token.
    filled = vek::json::ScanJsonDocument(scanner, text, length, m_tokens.get(), m_room - 1);
    if (filled != vek::json::kScanNoRoom) break;
    const uint64_t grown = uint64_t(m_room) * 2;
    if (grown > std::numeric_limits<uint32_t>::max()) return E_POINTER;
    std::unique_ptr<jsmntok[]> bigger(new (std::nothrow) jsmntok[grown]);
    if (!bigger) return E_POINTER;
    std::memcpy(bigger.get(), m_tokens.get(), size_t(scanner.toknext) * sizeof(jsmntok));
    m_tokens = std::move(bigger);
    m_room = uint32_t(grown);
  }
  if (filled < 1) {
    QELSysJSONScanner counting{0, 0, -1};
    if (vek::json::ScanJsonTokens(counting, text, length, nullptr, 0) < 1) return E_POINTER;
    return E_FAIL;
  }
  std::memset(&m_tokens[uint32_t(filled)], 0, sizeof(jsmntok));
  m_count = uint32_t(filled);
  // A malformed member is refused before anything is built or called: it must not load as null.
  // A tree built without trace lines checks its members as it goes instead, with the same verdict
  // (every record it reaches below an object is a key of that object, and it must reach them all)
  // and nothing of the failed tree left in the value.
  if ((value == nullptr || m_trace != nullptr) && !vek::json::MembersWellFormed(m_tokens.get(), m_count))
    return E_POINTER;
  try {
    return ParseInternal(text, 0, traverse, value, 0) == int64_t(m_count) ? S_OK : E_POINTER;
  } catch (const std::bad_alloc&) {
    return E_POINTER;  // no memory while building
  }
}

HRESULT QELSysJSON::Load(QELSysJSONValue& value, const char* text) {
  value.SetNull();
  QELSysJSONTraverse unused;
  return Parse(text, unused, &value);
}

HRESULT QELSysJSON::Load(QELSysJSONValue& value, const VEKUnicodeString& text) {
  value.SetNull();
  QELSysJSONTraverse unused;
  return Parse(Utf8Of(text).c_str(), unused, &value);
}

HRESULT QELSysJSON::Set(const char* text) {
  if (!m_root) m_root.reset(new (std::nothrow) QELSysJSONValue());
  if (!m_root) return E_POINTER;
  return Load(*m_root, text);
}

HRESULT QELSysJSON::Set(const VEKUnicodeString& text) {
  if (!m_root) m_root.reset(new (std::nothrow) QELSysJSONValue());
  if (!m_root) return E_POINTER;
  return Load(*m_root, text);
}

HRESULT QELSysJSON::Set(const QELSysJSONValue& value) {
  if (!m_root) m_root.reset(new (std::nothrow) QELSysJSONValue());
  if (!m_root) return E_POINTER;
  *m_root = value;
  return S_OK;
}

QELSysJSONValue QELSysJSON::GetValue(const char* key) {
  if (!m_root) m_root.reset(new (std::nothrow) QELSysJSONValue());
  if (!m_root || key == nullptr || !m_root->IsObject()) return QELSysJSONValue();
  return (*m_root)[key];
}

QELSysJSONValue QELSysJSON::GetValue() { return m_root ? *m_root : QELSysJSONValue(); }

VEKUnicodeString QELSysJSON::ToString(bool compact) {
  if (!m_root) m_root.reset(new (std::nothrow) QELSysJSONValue());
  VEKUnicodeString out;
  if (m_root) m_root->ChildSaveAsJSON(out, compact, VEKUnicodeString());
  return out;
}

HRESULT QELSysJSON::Parse(const char* text, QELSysJSONTraverse& traverse) { return Parse(text, traverse, nullptr); }

HRESULT QELSysJSON::Parse(const VEKUnicodeString& text, QELSysJSONTraverse& traverse) {
  return Parse(Utf8Of(text).c_str(), traverse, nullptr);
}

HRESULT QELSysJSON::Parse(QELSysJSONTokenizer& tokenizer, const char* text) {
  const HRESULT hr = tokenizer.Init(text, nullptr);
  if (text != tokenizer.m_ownedText.c_str()) tokenizer.m_ownedText = std::string();
  return hr;
}

HRESULT QELSysJSON::Parse(QELSysJSONTokenizer& tokenizer, const char* text, size_t length) {
  const HRESULT hr = tokenizer.Init(text, length, m_trace);
  if (text != tokenizer.m_ownedText.c_str()) tokenizer.m_ownedText = std::string();
  return hr;
}

HRESULT QELSysJSON::Parse(QELSysJSONTokenizer& tokenizer, const VEKUnicodeString& text) {
  std::string copy = Utf8Of(text);
  // The old copy lives until the new one is tokenized.
  std::swap(tokenizer.m_ownedText, copy);
  return tokenizer.Init(tokenizer.m_ownedText.c_str(), tokenizer.m_ownedText.size(), nullptr);
}

HRESULT QELSysJSON::Walk(QELSysJSONWalker& walker, char* text) {
  walker.trace = m_trace;
  if (text == nullptr) return E_INVALIDARG;
  const HRESULT hr = vek::json::TokenizeGrowing(
      {walker.scanner, walker.text, walker.tokens, walker.room, walker.count, walker.positioned}, text,
      std::strlen(text), m_trace);
  if (hr != S_OK || vek::json::MembersWellFormed(walker.tokens, walker.count)) return hr;
  // As after a failed tokenization: no records, no text.
  std::free(walker.tokens);
  walker.tokens = nullptr;
  walker.text = nullptr;
  walker.room = 0;
  walker.count = 0;
  return E_POINTER;
}

QELSysJSONWalker::QELSysJSONWalker()
    : trace(nullptr), scanner{0, 0, -1}, text(nullptr), tokens(nullptr), room(0), count(0), positioned(0) {}

QELSysJSONWalker::~QELSysJSONWalker() { std::free(tokens); }
