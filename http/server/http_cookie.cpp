// The cookie records of a message: a reference-counted singly linked list whose records lock
// themselves, and the "Cookie: " / "Set-Cookie: " text it writes into a message.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <veksys/httprequest.h>

#include "http/server/http_internal.h"

namespace {

// Keeps cookies as a singly linked list in which a link owns a reference on the record it points
// to, so a walker holding one record can safely step to the next while others use the list. Create
// makes a record from copied texts, Append and ReplaceNext change links, and Find, CopyList and
// ForEach walk by taking the next reference before giving back the current one. Size measures the
// header text and Write produces it; both rely on OwnSize, which has to agree byte for byte with
// what Write puts.
constexpr int kAnswer = VEKSysSHMethodAnswer;

// Keeps a record locked for a scope, so that an early return unlocks it too. It takes no
// reference: the record must stay alive for as long as the Hold does.
class Hold {
 public:
  explicit Hold(VEKSysHTTPCookie* record) : m_record(record) { m_record->Lock(); }
  ~Hold() { m_record->Unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  VEKSysHTTPCookie* m_record;
};

// A ';' or a blank inside a value would end the pair early for a reader such as
// SetCookiesFromString, which splits at both. Null is tested first because strpbrk needs a string.
bool BadValue(const char* value) {
  return value == nullptr || std::strpbrk(value, "; ") != nullptr || vek::http::HasControlBytes(value);
}

// The bytes one record takes in the text: "Cookie: n=v\r\n" for the first pair of a request,
// "; n=v" for the others; "Set-Cookie: n=v; path=p" with its line end for an answer.
int OwnSize(const char* name, const char* value, const char* path, int method, bool first) {
  // The 1 is the '='. A request adds 8 for "Cookie: " and 2 for the line end, or 2 for "; ". An
  // answer adds 12 + 7 + 2 = 21 for "Set-Cookie: ", "; path=" and the line end, and 1 for "/" when
  // no path is set.
  const int pair = static_cast<int>(std::strlen(name) + 1 + std::strlen(value));
  if (method != kAnswer) return pair + (first ? 10 : 2);
  return pair + 21 + (path != nullptr ? static_cast<int>(std::strlen(path)) : 1);
}

// Writes no terminator and checks no room: Write has measured the text before and ends it itself.
void Put(char*& out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  out += text.size();
}

}  // namespace

VEKSysHTTPCookie::VEKSysHTTPCookie() : VEKMutex(0, 0) {}

VEKSysHTTPCookie::~VEKSysHTTPCookie() {
  std::free(m_name);
  std::free(m_value);
  std::free(m_path);
}

// The caller receives one reference and gives it back with Release. The error is preset to 1 and
// becomes 0 just before the record is returned, so the early exits need not set it.
VEKSysHTTPCookie* VEKSysHTTPCookie::Create(const char* name, const char* value, const char* path, int* error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 1;
  if (BadValue(value) || name == nullptr || vek::http::HasControlBytes(name) ||
      (path != nullptr && vek::http::HasControlBytes(path)))
    return nullptr;
  VEKSysHTTPCookie* record = new (std::nothrow) VEKSysHTTPCookie;
  if (record == nullptr) return nullptr;
  record->m_name = vek::http::CopyText(name);
  record->m_value = vek::http::CopyText(value);
  record->m_path = path != nullptr ? vek::http::CopyText(path) : nullptr;
  // The copies are checked together, since the destructor's free accepts null for those that
  // failed.
  if (record->m_name == nullptr || record->m_value == nullptr || (path != nullptr && record->m_path == nullptr)) {
    delete record;
    return nullptr;
  }
  *error = 0;
  return record;
}

void VEKSysHTTPCookie::AddRef() {
  Hold hold(this);
  ++m_count;
}

// The count is tested under the lock, but the deletion is left to Release, after Hold has
// unlocked: the lock is part of the record.
bool VEKSysHTTPCookie::DropReference() {
  Hold hold(this);
  return --m_count == 0;
}

void VEKSysHTTPCookie::Release() {
  // Each record freed gives back its reference on the next one: a loop, so that a long list
  // cannot exhaust the stack.
  VEKSysHTTPCookie* record = this;
  while (record != nullptr && record->DropReference()) {
    VEKSysHTTPCookie* next = record->m_next;
    // The reference that the link held on next now belongs to the loop, which drops it in its next
    // round.
    record->m_next = nullptr;
    delete record;
    record = next;
  }
}

// The reference for the caller is taken under the lock, while the link still keeps the next record
// alive. The caller must Release what it gets.
VEKSysHTTPCookie* VEKSysHTTPCookie::Next() {
  Hold hold(this);
  if (m_next != nullptr) m_next->AddRef();
  return m_next;
}

// Builds a list that shares no record with the source. The error is 0 for a full copy, 1 when not
// even the first record could be copied, and 2 when the list returned is cut short; a partial list
// belongs to the caller as well.
VEKSysHTTPCookie* VEKSysHTTPCookie::CopyList(VEKSysHTTPCookie* list, int* error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  VEKSysHTTPCookie* head = nullptr;
  VEKSysHTTPCookie* tail = nullptr;
  VEKSysHTTPCookie* record = list;
  if (record != nullptr) record->AddRef();
  while (record != nullptr) {
    VEKSysHTTPCookie* copy = nullptr;
    {
      Hold hold(record);
      int failed = 0;
      copy = Create(record->m_name, record->m_value, record->m_path, &failed);
    }
    if (copy == nullptr) {
      record->Release();
      *error = head == nullptr ? 1 : 2;
      return head;
    }
    if (tail == nullptr) {
      head = copy;
    } else {
      tail->m_next = copy;  // the copy is not shared yet
    }
    tail = copy;
    // Next has to come before Release: without our reference the record and its link may be gone.
    VEKSysHTTPCookie* next = record->Next();
    record->Release();
    record = next;
  }
  return head;
}

// Returns the first record of that name with a reference for the caller. If previous is given, it
// receives the record before the match, with a reference of its own, or null when the match is the
// head; ResetCookie needs it for relinking.
VEKSysHTTPCookie* VEKSysHTTPCookie::Find(VEKSysHTTPCookie* list, const char* name, VEKSysHTTPCookie** previous) {
  if (previous != nullptr) *previous = nullptr;
  if (list == nullptr || name == nullptr) return nullptr;
  VEKSysHTTPCookie* before = nullptr;
  VEKSysHTTPCookie* record = list;
  record->AddRef();
  while (record != nullptr) {
    bool match = false;
    {
      Hold hold(record);
      match = record->m_name != nullptr && std::strcmp(record->m_name, name) == 0;
    }
    if (match) {
      if (previous != nullptr) {
        *previous = before;
      } else if (before != nullptr) {
        before->Release();
      }
      return record;
    }
    VEKSysHTTPCookie* next = record->Next();
    if (before != nullptr) before->Release();
    before = record;
    record = next;
  }
  if (before != nullptr) before->Release();
  return nullptr;
}

// The link takes its own reference, so the caller keeps its one and still has to Release it, also
// after -1.
int VEKSysHTTPCookie::Append(VEKSysHTTPCookie* list, VEKSysHTTPCookie* record) {
  if (record == nullptr || record == list || list == nullptr) return -1;
  VEKSysHTTPCookie* last = list;
  last->AddRef();
  for (;;) {
    VEKSysHTTPCookie* next = last->Next();
    if (next == nullptr) break;
    if (next == record) {  // already linked: a second link would make a cycle
      next->Release();
      last->Release();
      return -1;
    }
    last->Release();
    last = next;
  }
  record->AddRef();
  {
    Hold hold(last);
    last->m_next = record;
  }
  last->Release();
  return 0;
}

// The new record gets its reference before the swap, because it may hang on the old one, whose
// release could otherwise free it. The old one is released outside the lock, as that may free a
// whole chain.
void VEKSysHTTPCookie::ReplaceNext(VEKSysHTTPCookie* next) {
  if (next != nullptr) next->AddRef();
  VEKSysHTTPCookie* old = nullptr;
  {
    Hold hold(this);
    old = m_next;
    m_next = next;
  }
  if (old != nullptr) old->Release();
}

void VEKSysHTTPCookie::DropNext() { ReplaceNext(nullptr); }

// Both results are malloc'ed copies for the caller to free, and a missing path reads as "/". If
// the second copy fails the first is taken back, so a failed call leaves nothing to free.
int VEKSysHTTPCookie::GetValueAndPath(char** value, char** path) {
  if (value == nullptr) return -1;
  if (path == nullptr) return -2;
  Hold hold(this);
  *value = vek::http::CopyText(m_value != nullptr ? m_value : "");
  if (*value == nullptr) return -3;
  *path = vek::http::CopyText(m_path != nullptr ? m_path : "/");
  if (*path == nullptr) {
    std::free(*value);
    *value = nullptr;
    return -4;
  }
  return 0;
}

// Calls visit(record) under each record's lock, from list on (only list itself without chain),
// holding a reference on the record visited; false when visit stopped the walk.
template <typename Visit>
bool VEKSysHTTPCookie::ForEach(VEKSysHTTPCookie* list, bool chain, Visit visit) {
  VEKSysHTTPCookie* record = list;
  if (record != nullptr) record->AddRef();
  while (record != nullptr) {
    VEKSysHTTPCookie* next = nullptr;
    bool goOn = false;
    {
      Hold hold(record);
      goOn = visit(record);
      if (goOn && chain && record->m_next != nullptr) {
        next = record->m_next;
        next->AddRef();  // taken while this record still holds its link
      }
    }
    record->Release();
    if (!goOn) {
      return false;
    }
    record = next;
  }
  return true;
}

// Leaves index null slots at the front for the caller and at least one null behind the names. With
// index 2 and three names the array has 6 slots, the names in slots 2 to 4; the result is 3.
int VEKSysHTTPCookie::GetNames(VEKSysHTTPCookie* list, char*** names, int index) {
  if (names == nullptr || index < 0) return 0;
  *names = nullptr;
  int count = 0;
  ForEach(list, true, [&count](VEKSysHTTPCookie*) {
    ++count;
    return true;
  });
  char** array = static_cast<char**>(std::calloc(static_cast<size_t>(index) + count + 1, sizeof(char*)));
  if (array == nullptr) return 0;
  int stored = 0;
  ForEach(list, true, [&](VEKSysHTTPCookie* record) {
    if (stored == count) return false;  // the list grew meanwhile
    array[index + stored] = vek::http::CopyText(record->m_name != nullptr ? record->m_name : "");
    // A failed copy does not advance stored, so the next name takes the same slot and no gap ends
    // the array early.
    if (array[index + stored] != nullptr) ++stored;
    return true;
  });
  *names = array;
  return stored;
}

// The total starts at 1 for the terminator: a request with a=1 and b=2 and first set needs 1 + 13
// + 5 = 19. A record without name or value makes the result 0.
int VEKSysHTTPCookie::Size(VEKSysHTTPCookie* list, int method, int first, int chain) {
  if (method < VEKSysSHMethodGET || method > VEKSysSHMethodCONNECT) return -1;
  if (list == nullptr) return 0;
  int total = 1;
  bool isFirst = first != 0;
  bool complete = true;
  ForEach(list, chain != 0, [&](VEKSysHTTPCookie* record) {
    if (record->m_name == nullptr || record->m_value == nullptr) return complete = false;
    total += OwnSize(record->m_name, record->m_value, record->m_path, method, isFirst);
    isFirst = false;
    return true;
  });
  return complete ? total : 0;
}

// Appends to the terminated text already in buffer, and room counts from that terminator, not from
// the start of buffer. It gives -2 for an incomplete record, and -3 for a null buffer, too little
// room or a list that grew.
int VEKSysHTTPCookie::Write(VEKSysHTTPCookie* list, int method, char* buffer, int room, int first, int chain) {
  if (method < VEKSysSHMethodGET || method > VEKSysSHMethodCONNECT) return -1;
  if (buffer == nullptr) return -3;
  const int size = Size(list, method, first, chain);
  if (size <= 0) return size == 0 && list != nullptr ? -2 : size;
  if (room < size) return -3;
  char* const start = buffer + std::strlen(buffer);
  char* out = start;
  bool isFirst = first != 0;
  int written = 1;
  const bool fitted = ForEach(list, chain != 0, [&](VEKSysHTTPCookie* record) {
    const int own = OwnSize(record->m_name, record->m_value, record->m_path, method, isFirst);
    if (written + own > size) return false;  // the list grew since it was measured
    written += own;
    if (method != kAnswer) {
      Put(out, isFirst ? "Cookie: " : "; ");
    } else {
      // Between answer records the line end goes in front, and the last line is closed after the
      // walk. With first 0 the leading line end closes the line already in the buffer instead, so
      // the count of 2 per record holds either way.
      if (!isFirst) Put(out, vek::http::kLineEnd);
      Put(out, "Set-Cookie: ");
    }
    Put(out, record->m_name);
    Put(out, "=");
    Put(out, record->m_value);
    if (method == kAnswer) {
      Put(out, "; path=");
      Put(out, record->m_path != nullptr ? record->m_path : "/");
    }
    isFirst = false;
    return true;
  });
  // Cuts the text back to what the buffer held before the call.
  if (!fitted) {
    *start = '\0';
    return -3;
  }
  if (first != 0) Put(out, vek::http::kLineEnd);
  *out = '\0';
  return written;  // what was written: the list may have shrunk since it was measured
}
