// The registry store's calls: key handles, the hive cache, changes under the hive lock, and
// transactions as journals.
#include "platform/registry/registry_store.h"

#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/system/errors.h"
#include "platform/registry/registry_files.h"
#include "platform/registry/registry_hive.h"
#include "platform/system/environ.h"

namespace vek::platform {
namespace {

using registry::FoldName;
using registry::Hive;
using registry::Key;
using registry::Value;
using Path = std::vector<std::u16string>;  // folded names from the hive root

// Implements the Win32 registry calls on hive files, one for each of four predefined keys. A call
// resolves its HKEY to an OpenKey, which names a hive, a folded path and the key's id. Reads look
// that path up in an immutable snapshot, taken from the cache, the file or a transaction's view.
// Writes fill in a Change, which MakeChange applies to a locked hive or to a transaction's private
// copy; CommitTransaction replays journaled changes on the files. Locks are taken in the order
// transaction mutex, hive write mutex, flock, cache mutex.
constexpr const char* kHiveFileNames[] = {"HKEY_CLASSES_ROOT.hive", "HKEY_CURRENT_USER.hive",
                                          "HKEY_LOCAL_MACHINE.hive", "HKEY_USERS.hive"};
// The values 0x80000000 to 0x80000003 index kHiveFileNames, so 0x80000002 selects
// HKEY_LOCAL_MACHINE.hive. The next value, kPerformanceData, has no file and reads as an empty
// key.
constexpr uintptr_t kPredefinedFirst = 0x80000000u;
constexpr uintptr_t kPerformanceData = 0x80000004u;

// ---------------------------------------------------------------------------------------------
// Hives: a process-wide cache of the last parsed copy of each file, current while the file's
// header (random uid, generation) is unchanged.

struct HiveRef {
  std::string dir;
  std::string name;
  // The directory is part of the identity because the root is looked up again whenever a
  // predefined key is resolved, and a changed environment may then name another store.
  std::string Id() const { return dir + '/' + name; }
};

// The two mutexes are apart so that readers do not wait for a writer's disk work: writeMutex is
// held across a whole change, cacheMutex just while the snapshot pointer is compared, copied or
// replaced.
struct HiveState {
  std::mutex writeMutex;  // in-process writers queue here before taking the flock
  std::mutex cacheMutex;
  std::shared_ptr<const Hive> snapshot;
};

// The returned reference outlives the map's lock. That holds because entries are not removed and
// each state sits behind a unique_ptr, so a rehash of the map does not move it.
HiveState& StateOf(const HiveRef& ref) {
  static std::mutex mutex;
  static auto* states = new std::unordered_map<std::string, std::unique_ptr<HiveState>>();  // lives to exit
  std::lock_guard lock(mutex);
  auto& slot = (*states)[ref.Id()];
  if (!slot) slot = std::make_unique<HiveState>();
  return *slot;
}

// Stands for a hive that has no file yet. Its uid of 0 marks it as unwritten, and
// LockedHive::Write draws a random one before the first save.
std::shared_ptr<const Hive> EmptyHive() {
  auto hive = std::make_shared<Hive>();
  hive->bootId = registry::BootId();
  return hive;
}

// The current content of the hive file, through the cache.
LONG LoadHive(HiveState& state, int dirFd, const HiveRef& ref, std::shared_ptr<const Hive>& out) {
  bool missing = false;
  DWORD error = ERROR_SUCCESS;
  const int fd = registry::OpenHiveForReading(dirFd, ref.name, &missing, &error);
  if (fd < 0) {
    if (!missing) return static_cast<LONG>(error);
    // A hive without a file is not an error: it reads as a bare root key. The cached snapshot is
    // left as it is, since a file made later is compared by its header anyway.
    out = EmptyHive();
    return ERROR_SUCCESS;
  }
  uint8_t head[registry::kHeaderSize];
  const long n = registry::ReadPrefix(fd, head, sizeof head, &error);
  // A short or foreign header gives no value here and so skips the cache; the full read below then
  // ends in ERROR_BADDB. A failed read is kept apart by n < 0 and reports its own error.
  const auto header = n < 0 ? std::nullopt : registry::ParseHeader(head, static_cast<size_t>(n));
  if (header) {
    std::lock_guard lock(state.cacheMutex);
    // Both fields are needed. The generation tells successive writes of one file apart, and the
    // random uid tells a file that was deleted and created anew from the old one, even when both
    // stand at generation 1.
    if (state.snapshot && state.snapshot->uid == header->uid && state.snapshot->generation == header->generation) {
      out = state.snapshot;
      ::close(fd);
      return ERROR_SUCCESS;
    }
  }
  std::vector<uint8_t> bytes;
  // The descriptor still names the file whose header was read, even if a writer has renamed a new
  // one over it since, so header and body belong to one version.
  error = n < 0 ? error : registry::ReadWhole(fd, bytes);
  ::close(fd);
  if (error != ERROR_SUCCESS) return static_cast<LONG>(error);
  auto parsed = registry::ParseHive(bytes.data(), bytes.size(), registry::BootId());
  if (!parsed) return ERROR_BADDB;  // never overwritten: a damaged hive is left for inspection
  auto fresh = std::make_shared<const Hive>(std::move(*parsed));
  std::lock_guard lock(state.cacheMutex);
  // A slow reader may put an older copy back over a newer one. That costs one more read: the next
  // call compares the snapshot with the file's header and does not use it when they differ.
  state.snapshot = fresh;
  out = std::move(fresh);
  return ERROR_SUCCESS;
}

LONG ReadHive(const HiveRef& ref, std::shared_ptr<const Hive>& out) {
  DWORD error = ERROR_SUCCESS;
  const int dirFd = registry::OpenRootDirectory(ref.dir, false, &error);
  if (dirFd < 0) {
    // A root directory that does not exist reads like a store with no hives. Reading passes create
    // as false, so looking at the registry leaves no directories behind.
    if (error != ERROR_FILE_NOT_FOUND) return static_cast<LONG>(error);
    out = EmptyHive();
    return ERROR_SUCCESS;
  }
  const LONG result = LoadHive(StateOf(ref), dirFd, ref, out);
  ::close(dirFd);
  return result;
}

// A hive held for a change: in-process mutex, then the flock, then the file re-read.
class LockedHive {
 public:
  // The guard is taken in the initializer list, before any file work. The members must stay
  // declared in this order, because m_state has to be bound before m_guard locks its mutex.
  explicit LockedHive(const HiveRef& ref) : m_ref(ref), m_state(StateOf(ref)), m_guard(m_state.writeMutex) {
    DWORD error = ERROR_SUCCESS;
    m_dirFd = registry::OpenRootDirectory(ref.dir, true, &error);
    if (m_dirFd < 0) {
      m_error = static_cast<LONG>(error);
      return;
    }
    // From here to the destructor no other process that takes this lock can replace the file, so
    // the content loaded below stays current until Write.
    m_lock = std::make_unique<registry::HiveLock>(m_dirFd, ref.name);
    if (m_lock->Error() != ERROR_SUCCESS) {
      m_error = static_cast<LONG>(m_lock->Error());
      return;
    }
    registry::RemoveStaleTemporaries(m_dirFd, ref.name);
    std::shared_ptr<const Hive> current;
    m_error = LoadHive(m_state, m_dirFd, ref, current);
    // The snapshot is shared with readers and const, so the change is made on a deep copy. If the
    // change fails, the copy is dropped and neither file nor cache has seen it.
    if (m_error == ERROR_SUCCESS) hive = *current;
  }
  ~LockedHive() {
    // The flock goes first and the write mutex last, as m_guard is released after this body. The
    // next writer in this process therefore finds the flock already given up by this one.
    m_lock.reset();
    if (m_dirFd >= 0) ::close(m_dirFd);
  }
  LockedHive(const LockedHive&) = delete;
  LockedHive& operator=(const LockedHive&) = delete;

  LONG Error() const { return m_error; }

  LONG Write() {
    // Reached with uid 0 on the first write of a hive. Without a random uid the cache could not
    // tell this file from a later one of the same name, so the write is refused when none can be
    // drawn.
    if (hive.uid == 0 && !registry::RandomU64(&hive.uid)) return ERROR_REGISTRY_IO_FAILED;
    // Readers in other processes notice the write by this number, so it must grow before the hive
    // is serialized.
    ++hive.generation;
    hive.bootId = registry::BootId();
    const DWORD error = registry::ReplaceAtomically(m_dirFd, m_ref.name, registry::SerializeHive(hive));
    if (error != ERROR_SUCCESS) return static_cast<LONG>(error);
    // The tree is moved into the cache, so hive holds nothing usable after a successful Write; one
    // LockedHive serves one write. The cache is filled after the file is replaced, so it does not
    // show a change that failed to reach the disk.
    auto written = std::make_shared<const Hive>(std::move(hive));
    std::lock_guard lock(m_state.cacheMutex);
    m_state.snapshot = std::move(written);
    return ERROR_SUCCESS;
  }

  Hive hive;

 private:
  HiveRef m_ref;
  HiveState& m_state;
  std::lock_guard<std::mutex> m_guard;
  int m_dirFd = -1;
  std::unique_ptr<registry::HiveLock> m_lock;
  LONG m_error = ERROR_SUCCESS;
};

// ---------------------------------------------------------------------------------------------
// Changes: one description serves a direct change under the lock, the transaction's private view
// and the replay of its journal at commit.

Key* Locate(Key& root, const Path& path, uint64_t expectId) {
  Key* key = &root;
  for (const auto& folded : path)
    if ((key = key->FindSubkey(folded)) == nullptr) return nullptr;
  return expectId == 0 || key->id == expectId ? key : nullptr;
}
const Key* Locate(const Key& root, const Path& path, uint64_t expectId) {
  // The cast is sound because the other overload just searches; the result turns const again on
  // return.
  return Locate(const_cast<Key&>(root), path, expectId);
}

// Holds both the request and, for CreateKey, the answer. Apply copies names, class and data out of
// it instead of moving them, because MakeChange journals the same object afterwards and the commit
// applies it once more.
struct Change {
  enum class Kind { CreateKey, SetValue, DeleteValue, DeleteKey, DeleteTree } kind;
  Path path;                   // the key acted on (for CreateKey and the deletions of keys, the parent)
  uint64_t expectId = 0;       // its id; 0 in a journal, which goes by path alone
  std::vector<std::u16string> names;  // CreateKey: components as written; DeleteKey/Tree: the subkey
  std::u16string valueName;
  DWORD type = 0;
  std::vector<uint8_t> data;
  DWORD options = 0;
  std::u16string className;
  bool hasClass = false;
  // Results of CreateKey.
  Path resultPath;
  uint64_t resultId = 0;
  DWORD disposition = 0;
};

// Applies change to hive. replay: the journal at commit, where a key or value already gone is
// the goal reached rather than an error. changed tells whether the hive must be written.
LONG Apply(Change& c, Hive& hive, bool replay, bool& changed) {
  changed = false;
  Key* key = Locate(hive.root, c.path, c.expectId);
  if (key == nullptr) {
    if (replay && (c.kind == Change::Kind::DeleteKey || c.kind == Change::Kind::DeleteTree ||
                   c.kind == Change::Kind::DeleteValue))
      return ERROR_SUCCESS;
    // Creating a key or setting a value needs the key it starts from. At commit its absence means
    // that somebody else deleted it since, hence a conflict; a direct call tells the caller that
    // its handle's key is gone.
    return replay ? ERROR_TRANSACTIONAL_CONFLICT : ERROR_KEY_DELETED;
  }
  const uint64_t now = registry::FileTimeNow();
  switch (c.kind) {
    case Change::Kind::CreateKey: {
      c.resultPath = c.path;
      c.disposition = REG_OPENED_EXISTING_KEY;
      const bool isVolatile = (c.options & REG_OPTION_VOLATILE) != 0;
      // Creates whatever part of the path is absent. With "Software" present, "Software\Acme\Tool"
      // adds two keys; if nextId was 7 they get the ids 7 and 8, nextId becomes 9 and resultPath
      // ends in SOFTWARE, ACME, TOOL.
      for (const auto& name : c.names) {
        std::u16string folded = FoldName(name);
        Key* next = key->FindSubkey(folded);
        if (next == nullptr) {
          // A lasting key below a volatile one would vanish with its parent at the next boot. This
          // can fail just at the first absent component, before anything was added, since the keys
          // made after it are themselves not volatile.
          if (!isVolatile && (key->flags & registry::kKeyVolatile) != 0) return ERROR_CHILD_MUST_BE_VOLATILE;
          Key fresh;
          fresh.name = name;
          fresh.folded = folded;
          fresh.id = hive.nextId++;
          fresh.lastWrite = now;
          fresh.flags = isVolatile ? registry::kKeyVolatile : 0;
          key->lastWrite = now;
          // The insertion may move the siblings of fresh, but key itself stays in place, and the
          // next round inserts into the list of next. The pointer is therefore good for the
          // following step.
          next = &key->AddSubkey(std::move(fresh));
          c.disposition = REG_CREATED_NEW_KEY;
          changed = true;
        }
        c.resultPath.push_back(std::move(folded));
        key = next;
      }
      // Once one component was created, all later ones were too, so key is new here and an
      // existing key keeps its class.
      if (c.disposition == REG_CREATED_NEW_KEY && c.hasClass) key->className = c.className;
      c.resultId = key->id;
      return ERROR_SUCCESS;
    }
    case Change::Kind::SetValue: {
      std::u16string folded = FoldName(c.valueName);
      Value* value = key->FindValue(folded);
      if (value == nullptr) {
        // A new value goes to the end, which keeps creation order. An existing one is changed in
        // place and keeps its position and the spelling its name was first given.
        key->values.push_back(Value{c.valueName, std::move(folded), c.type, c.data});
      } else {
        value->type = c.type;
        value->data = c.data;
      }
      key->lastWrite = now;
      changed = true;
      return ERROR_SUCCESS;
    }
    case Change::Kind::DeleteValue: {
      const std::u16string folded = FoldName(c.valueName);
      const auto it = std::find_if(key->values.begin(), key->values.end(),
                                   [&](const Value& v) { return v.folded == folded; });
      // Replay accepts a value that is already gone, because the deletion has what it wanted;
      // changed stays false.
      if (it == key->values.end()) return replay ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
      key->values.erase(it);
      key->lastWrite = now;
      changed = true;
      return ERROR_SUCCESS;
    }
    case Change::Kind::DeleteKey:
    case Change::Kind::DeleteTree: {
      Key* parent = nullptr;
      // With no names the target is the handle's own key and parent stays null; the branches below
      // rely on that to tell the two cases apart.
      Key* target = key;
      for (const auto& name : c.names) {
        parent = target;
        if ((target = target->FindSubkey(FoldName(name))) == nullptr)
          return replay ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
      }
      // The root of a hive cannot be deleted, as it has no parent to be removed from. DeleteTree
      // on the root is allowed, because it empties the key and keeps it.
      if (parent == nullptr && c.path.empty() && c.kind == Change::Kind::DeleteKey) return ERROR_ACCESS_DENIED;
      if (c.kind == Change::Kind::DeleteKey) {
        // DeleteKey takes leaf keys alone; a key with subkeys needs DeleteTree. At commit this
        // also catches a subkey that somebody else added in the meantime, and CommitTransaction
        // reports it as a conflict.
        if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
        if (parent == nullptr) {
          // The handle's own key: remove it from its parent.
          Path parentPath(c.path.begin(), c.path.end() - 1);
          // The path is not empty here, because the root was turned away above, so dropping its
          // last name is valid. The parent must exist since the target was found through it, and
          // id 0 skips the id check.
          parent = Locate(hive.root, parentPath, 0);
        }
        parent->RemoveSubkey(target->folded);
        parent->lastWrite = now;
      } else if (c.names.empty()) {
        // Nothing to empty means changed stays false, which spares the caller a rewrite of the
        // file and a new generation.
        if (target->subkeys.empty() && target->values.empty()) return ERROR_SUCCESS;
        target->subkeys.clear();
        target->values.clear();
        target->lastWrite = now;
      } else {
        // Copied because target points into the parent's list and is destroyed by the removal.
        const std::u16string folded = target->folded;
        parent->RemoveSubkey(folded);
        parent->lastWrite = now;
      }
      changed = true;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_INVALID_PARAMETER;
}

// ---------------------------------------------------------------------------------------------
// Transactions and key handles.

struct Journal {
  HiveRef ref;
  std::shared_ptr<const Hive> view;  // the committed hive as first touched, plus this journal
  std::vector<Change> changes;
};

// Shared by the transaction's handle and by the keys opened under it, so it outlives
// CloseTransactionHandle while such a key is open. The mutex guards state and journals. Leaving
// Active is final, and later use of those keys gives ERROR_TRANSACTION_NOT_ACTIVE.
struct Transaction {
  enum class State { Active, Committed, RolledBack };
  std::mutex mutex;
  State state = State::Active;
  std::vector<Journal> journals;

  // The returned pointer points into the journals vector: use it under the mutex and before
  // another journal is appended.
  Journal* Find(const HiveRef& ref) {
    for (auto& j : journals)
      if (j.ref.dir == ref.dir && j.ref.name == ref.name) return &j;
    return nullptr;
  }
};

// Records where a key is and not the key itself, so each call finds it anew in the current hive.
// The defaults describe a predefined key: the root, with id 1 and full access.
struct OpenKey {
  HiveRef hive;
  bool performance = false;
  Path path;
  uint64_t id = 1;
  REGSAM access = KEY_ALL_ACCESS;
  std::shared_ptr<Transaction> transaction;
};

struct Tables {
  std::mutex mutex;
  uintptr_t next = 0x1000;
  std::unordered_map<uintptr_t, std::shared_ptr<OpenKey>> keys;
  std::unordered_map<uintptr_t, std::shared_ptr<Transaction>> transactions;

  uintptr_t NewId() {
    // Never reused, so a stale handle is refused rather than naming someone else's key; the
    // predefined range stays clear.
    uintptr_t id = next;
    // Keys and transactions draw from one sequence, 0x1000, 0x1004 and so on, so a handle of one
    // kind is not found in the table of the other. On reaching 0x80000000 the sequence jumps to
    // 0x80000100.
    next += 4;
    if (id >= kPredefinedFirst && id < kPredefinedFirst + 0x100) {
      id = kPredefinedFirst + 0x100;
      next = id + 4;
    }
    return id;
  }
};

Tables& TheTables() {
  static auto* tables = new Tables();  // handles may be closed by exit-time destructors
  return *tables;
}

// Turns generic rights into the registry rights the later checks test. GENERIC_READ alone comes
// out as KEY_READ, while the two WOW64 view flags are dropped, because the store has a single
// view.
REGSAM NormalizeAccess(REGSAM access) {
  REGSAM out = access & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  if ((out & (GENERIC_ALL | MAXIMUM_ALLOWED)) != 0) out |= KEY_ALL_ACCESS;
  if ((out & GENERIC_READ) != 0) out |= KEY_READ;
  if ((out & GENERIC_WRITE) != 0) out |= KEY_WRITE;
  return out & (KEY_ALL_ACCESS | KEY_CREATE_LINK);
}

// A predefined key gets a new OpenKey on each call and is not entered in the table. For other
// handles the shared pointer keeps the OpenKey alive after the lock is dropped, even if another
// thread closes the handle meanwhile.
LONG Resolve(HKEY handle, std::shared_ptr<OpenKey>& out) {
  const auto raw = reinterpret_cast<uintptr_t>(handle);
  if (raw >= kPredefinedFirst && raw <= kPerformanceData) {
    auto key = std::make_shared<OpenKey>();
    if (raw == kPerformanceData) {
      key->performance = true;
    } else {
      key->hive.dir = registry::RootDirectory();
      if (key->hive.dir.empty()) return ERROR_PATH_NOT_FOUND;
      key->hive.name = kHiveFileNames[raw - kPredefinedFirst];
    }
    out = std::move(key);
    return ERROR_SUCCESS;
  }
  Tables& t = TheTables();
  std::lock_guard lock(t.mutex);
  const auto it = t.keys.find(raw);
  if (it == t.keys.end()) return ERROR_INVALID_HANDLE;
  out = it->second;
  return ERROR_SUCCESS;
}

LONG ResolveTransaction(HANDLE handle, std::shared_ptr<Transaction>& out) {
  Tables& t = TheTables();
  std::lock_guard lock(t.mutex);
  const auto it = t.transactions.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.transactions.end()) return ERROR_INVALID_HANDLE;
  out = it->second;
  return ERROR_SUCCESS;
}

// The one place where key handles enter the table. The OpenKey must be filled in completely before
// this call, since it is read without a lock from then on.
HKEY Publish(std::shared_ptr<OpenKey> key) {
  Tables& t = TheTables();
  std::lock_guard lock(t.mutex);
  const uintptr_t id = t.NewId();
  t.keys.emplace(id, std::move(key));
  return reinterpret_cast<HKEY>(id);
}

// The hive as this key's reader sees it: the transaction's view once it has changed the hive.
LONG View(const OpenKey& key, std::shared_ptr<const Hive>& out) {
  if (key.transaction) {
    std::lock_guard lock(key.transaction->mutex);
    if (key.transaction->state != Transaction::State::Active) return ERROR_TRANSACTION_NOT_ACTIVE;
    if (const Journal* j = key.transaction->Find(key.hive)) {
      out = j->view;
      return ERROR_SUCCESS;
    }
  }
  return ReadHive(key.hive, out);
}

// The key a handle names in its hive as the handle's reader sees it; keeps the hive alive.
struct KeyView {
  std::shared_ptr<const Hive> hive;
  const Key* key = nullptr;
};

LONG Look(const OpenKey& handle, REGSAM needed, KeyView& out) {
  // All the bits in needed must be granted, so 0 asks for nothing, as OpenOrCreate does. Rights
  // are checked before any file is touched.
  if ((handle.access & needed) != needed) return ERROR_ACCESS_DENIED;
  if (handle.performance) {
    static const Key empty;
    out.key = &empty;
    return ERROR_SUCCESS;
  }
  const LONG r = View(handle, out.hive);
  if (r != ERROR_SUCCESS) return r;
  out.key = Locate(out.hive->root, handle.path, handle.id);
  return out.key == nullptr ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

LONG LookUp(HKEY key, REGSAM needed, KeyView& out) {
  std::shared_ptr<OpenKey> handle;
  const LONG r = Resolve(key, handle);
  return r != ERROR_SUCCESS ? r : Look(*handle, needed, out);
}

// The caller's side of a read: the bytes when data has room, the size needed in any case.
LONG CopyData(const std::vector<uint8_t>& bytes, BYTE* data, DWORD* size) {
  const auto needed = static_cast<DWORD>(bytes.size());
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed > 0) std::memcpy(data, bytes.data(), needed);
  }
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
}

// Applies a change made through handle: into its transaction's journal, or into the file.
LONG MakeChange(const OpenKey& handle, Change& c) {
  if (handle.performance) return ERROR_ACCESS_DENIED;
  c.path = handle.path;
  c.expectId = handle.id;
  bool changed = false;
  if (handle.transaction) {
    Transaction& t = *handle.transaction;
    std::lock_guard lock(t.mutex);
    if (t.state != Transaction::State::Active) return ERROR_TRANSACTION_NOT_ACTIVE;
    Journal* j = t.Find(handle.hive);
    std::shared_ptr<const Hive> base;
    if (j != nullptr) {
      base = j->view;
    } else {
      const LONG r = ReadHive(handle.hive, base);
      if (r != ERROR_SUCCESS) return r;
    }
    // The view is immutable and may be in use by a KeyView, so the change works on a copy that
    // replaces it on success. A failed change leaves view and journal as they were.
    Hive copy = *base;
    const LONG r = Apply(c, copy, false, changed);
    if (r != ERROR_SUCCESS || !changed) return r;
    // Added after Apply has succeeded, so a failed or empty change does not tie the transaction to
    // an early view of the hive.
    if (j == nullptr) j = &t.journals.emplace_back(Journal{handle.hive, nullptr, {}});
    j->view = std::make_shared<const Hive>(std::move(copy));
    Change journaled = c;
    // Ids given out in the private view need not match those in the file at commit, where other
    // writers may have used the same numbers. The replay therefore goes by path.
    journaled.expectId = 0;
    j->changes.push_back(std::move(journaled));
    return ERROR_SUCCESS;
  }
  LockedHive locked(handle.hive);
  if (locked.Error() != ERROR_SUCCESS) return locked.Error();
  const LONG r = Apply(c, locked.hive, false, changed);
  // Leaving without Write drops the locks and the working copy, so the file keeps its generation
  // and cached copies stay current.
  if (r != ERROR_SUCCESS || !changed) return r;
  return locked.Write();
}

// ---------------------------------------------------------------------------------------------
// Names and texts.

size_t UnitLength(const char16_t* s) {
  size_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

// A null pointer reads as empty text. The result views the caller's buffer and is valid as long as
// that is.
std::u16string_view Text(const char16_t* s) { return {s != nullptr ? s : u"", UnitLength(s)}; }

// Splits a subkey path at '\'; empty components (doubled or trailing separators) are skipped.
LONG SplitSubkey(const char16_t* subKey, size_t baseDepth, std::vector<std::u16string>& out) {
  const std::u16string_view text = Text(subKey);
  if (!text.empty() && text[0] == u'\\') return ERROR_BAD_PATHNAME;
  size_t start = 0;
  // The test is <= because after a trailing separator start equals the size; that round finds an
  // empty component and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(u'\\', start);
    if (end == std::u16string_view::npos) end = text.size();
    if (end > start) {
      if (end - start > registry::kMaxKeyNameUnits) return ERROR_INVALID_PARAMETER;
      out.emplace_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return baseDepth + out.size() > registry::kMaxKeyDepth ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

LONG ValueName(const char16_t* name, std::u16string& out) {
  out = Text(name);
  return out.size() > registry::kMaxValueNameUnits ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

std::string ToUtf8(std::u16string_view text) {
  // A UTF-16 unit takes at most 3 bytes of UTF-8, as a surrogate pair takes 4 for two units. The
  // extra byte leaves room for the terminator, and resize cuts the text to its real length.
  std::string out(text.size() * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, reinterpret_cast<const UChar*>(text.data()),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  // UTF-8 gives at most one UTF-16 unit for each byte, plus one for the terminator.
  std::u16string out(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

// ExpandEnvironmentStrings: %NAME% becomes the variable's value; unknown names and a lone '%'
// stay as written.
std::u16string ExpandVariables(std::u16string_view text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find(u'%', i);
    if (open == std::u16string_view::npos) break;
    const size_t close = text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) break;
    out.append(text.substr(i, open - i));
    const std::string name = ToUtf8(text.substr(open + 1, close - open - 1));
    std::string value;
    if (close > open + 1 && GetEnvironmentValue(name.c_str(), &value)) {
      out += FromUtf8(value.c_str());
      i = close + 1;
    } else {
      out.append(text.substr(open, close - open));
      // In 50%%PATH% the first pair encloses an empty name, so one % is copied and the scan goes
      // on at the second, which then opens PATH. The result is 50% followed by the variable's
      // value.
      i = close;  // the closing '%' may open the next name
    }
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// RegGetValueW's form of the bytes: strings end in NUL (multi-strings in two), and REG_EXPAND_SZ
// is expanded and reported as REG_SZ unless noExpand.
void PrepareForGetValue(DWORD& type, std::vector<uint8_t>& data, bool noExpand) {
  if (!IsStringType(type)) return;
  // Text is made of two-byte units, so odd-sized data gets a zero byte before it is read as units.
  if (data.size() % 2 != 0) data.push_back(0);
  // Tests the unit that stands back places from the end, 1 being the last; it is false when the
  // data is shorter than that.
  auto lastUnitIsNul = [&](size_t back) {
    return data.size() >= 2 * back && data[data.size() - 2 * back] == 0 && data[data.size() - 2 * back + 1] == 0;
  };
  if (type == REG_EXPAND_SZ && !noExpand) {
    std::u16string text(data.size() / 2, u'\0');
    std::memcpy(text.data(), data.data(), data.size());
    // Stored data may hold a terminator and more after it. The text is cut at the first NUL, so
    // that expansion does not see the rest.
    text.resize(std::u16string_view(text.c_str()).size());
    const std::u16string expanded = ExpandVariables(text);
    data.assign(reinterpret_cast<const uint8_t*>(expanded.c_str()),
                reinterpret_cast<const uint8_t*>(expanded.c_str() + expanded.size() + 1));
    type = REG_SZ;
    return;
  }
  if (!lastUnitIsNul(1)) data.insert(data.end(), {0, 0});
  // Runs after the first terminator is ensured. Empty data thus grows to 2 and then 4 bytes, and a
  // list ending in one NUL gets its second.
  if (type == REG_MULTI_SZ && !lastUnitIsNul(2)) data.insert(data.end(), {0, 0});
}

DWORD TypeFilterBit(DWORD type) {
  switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;  // passes only the filter RRF_RT_ANY
  }
}

// *size counts the terminator on the way in and not on the way out: "abc" needs a size of at least
// 4 and returns 3. When the buffer is too small, *size is left unchanged.
LONG CopyOut(const std::u16string& text, char16_t* buffer, DWORD* size) {
  if (text.size() + 1 > *size) return ERROR_MORE_DATA;
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * 2);
  *size = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

// The index-th subkey or value of key, its name copied out.
template <class Entry>
LONG EnumEntry(HKEY key, DWORD index, char16_t* name, DWORD* nameSize, std::vector<Entry> Key::*list, REGSAM needed,
               KeyView& view, const Entry*& entry) {
  // Each call looks at the hive anew, so an index may name another entry after a change between
  // two calls. The caller's view must outlive entry, which points into it.
  const LONG r = LookUp(key, needed, view);
  if (r != ERROR_SUCCESS) return r;
  const std::vector<Entry>& entries = view.key->*list;
  if (index >= entries.size()) return ERROR_NO_MORE_ITEMS;
  entry = &entries[index];
  return CopyOut(entry->name, name, nameSize);
}

// Serves all four open and create calls. An existing key is opened in both cases; creation starts
// when the lookup fails and create is set. An empty subKey yields a second handle to the parent's
// own key.
LONG OpenOrCreate(HKEY parent, const char16_t* subKey, DWORD options, REGSAM access, HKEY* result, bool create,
                  char16_t* className, DWORD* disposition, HANDLE transaction) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  if ((options & REG_OPTION_CREATE_LINK) != 0) return ERROR_NOT_SUPPORTED;  // the store keeps no links
  std::shared_ptr<OpenKey> base;
  LONG r = Resolve(parent, base);
  if (r != ERROR_SUCCESS) return r;
  // A key opened below a transacted key joins that transaction unless the call names one itself.
  std::shared_ptr<Transaction> txn = base->transaction;
  if (transaction != nullptr) {
    if ((r = ResolveTransaction(transaction, txn)) != ERROR_SUCCESS) return r;
  }
  std::vector<std::u16string> names;
  if ((r = SplitSubkey(subKey, base->path.size(), names)) != ERROR_SUCCESS) return r;
  auto opened = std::make_shared<OpenKey>(*base);
  opened->access = NormalizeAccess(access);
  opened->transaction = txn;
  // Performance data has no hive to search, so opening it works just without a subkey.
  if (base->performance) {
    if (create) return ERROR_ACCESS_DENIED;
    if (!names.empty()) return ERROR_FILE_NOT_FOUND;
    *result = Publish(std::move(opened));
    return ERROR_SUCCESS;
  }
  OpenKey lookup = *base;
  // A copy is changed, as base may be the table's shared OpenKey. The full access also covers the
  // creation below, whose right is tested on base instead.
  lookup.access = KEY_ALL_ACCESS;  // opening asks nothing of the parent handle's rights
  lookup.transaction = txn;
  KeyView view;
  if ((r = Look(lookup, 0, view)) != ERROR_SUCCESS) return r;
  const Key* key = view.key;
  Path path = base->path;
  for (const auto& name : names) {
    if (key != nullptr) key = key->FindSubkey(FoldName(name));
    // The loop goes on after a name is not found, with key staying null, so path holds the full
    // folded path by the end.
    path.push_back(FoldName(name));
  }
  if (key != nullptr) {
    opened->path = std::move(path);
    opened->id = key->id;
    if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
    *result = Publish(std::move(opened));
    return ERROR_SUCCESS;
  }
  if (!create) return ERROR_FILE_NOT_FOUND;
  // Tested after the lookup, so opening an existing key through a create call does not need this
  // right.
  if ((base->access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
  Change c {};
  c.kind = Change::Kind::CreateKey;
  c.names = std::move(names);
  c.options = options;
  if (className != nullptr) {
    c.className = Text(className);
    c.hasClass = true;
  }
  // The lookup above ran without the hive lock, so another writer may have created the key since.
  // Apply searches again under the lock, and its disposition, path and id are the ones reported.
  if ((r = MakeChange(lookup, c)) != ERROR_SUCCESS) return r;
  opened->path = std::move(c.resultPath);
  opened->id = c.resultId;
  if (disposition != nullptr) *disposition = c.disposition;
  *result = Publish(std::move(opened));
  return ERROR_SUCCESS;
}

LONG DeleteKeys(HKEY key, const char16_t* subKey, Change::Kind kind) {
  std::shared_ptr<OpenKey> handle;
  LONG r = Resolve(key, handle);
  if (r != ERROR_SUCCESS) return r;
  Change c {};
  c.kind = kind;
  if ((r = SplitSubkey(subKey, handle->path.size(), c.names)) != ERROR_SUCCESS) return r;
  // Deleting a named subtree passes by this check; it concerns a null or empty subKey, where the
  // handle's own key is emptied and kept.
  if (kind == Change::Kind::DeleteTree && c.names.empty()) {
    // Emptying the handle's own key takes the rights to read and delete what it holds.
    constexpr REGSAM kNeeded = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
    KeyView view;
    if ((r = Look(*handle, kNeeded, view)) != ERROR_SUCCESS) return r;
    if (!view.key->values.empty() && (handle->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  }
  return MakeChange(*handle, c);
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM access, HKEY* result) {
  return OpenOrCreate(key, subKey, options, access, result, false, nullptr, nullptr, nullptr);
}

LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD, char16_t* className, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES*, HKEY* result, DWORD* disposition) {
  return OpenOrCreate(key, subKey, options, access, result, true, className, disposition, nullptr);
}

LSTATUS RegOpenKeyTransactedW(HKEY key, const char16_t* subKey, DWORD options, REGSAM access, HKEY* result,
                              HANDLE transaction, void*) {
  if (transaction == nullptr) return ERROR_INVALID_HANDLE;
  return OpenOrCreate(key, subKey, options, access, result, false, nullptr, nullptr, transaction);
}

LSTATUS RegCreateKeyTransactedW(HKEY key, const char16_t* subKey, DWORD, char16_t* className, DWORD options,
                                REGSAM access, const SECURITY_ATTRIBUTES*, HKEY* result, DWORD* disposition,
                                HANDLE transaction, void*) {
  if (transaction == nullptr) return ERROR_INVALID_HANDLE;
  return OpenOrCreate(key, subKey, options, access, result, true, className, disposition, transaction);
}

LSTATUS RegCloseKey(HKEY key) {
  const auto raw = reinterpret_cast<uintptr_t>(key);
  // Predefined keys are not in the table, so closing them is a success that does nothing.
  if (raw >= kPredefinedFirst && raw <= kPerformanceData) return ERROR_SUCCESS;
  std::shared_ptr<OpenKey> released;  // destroyed outside the table lock
  Tables& t = TheTables();
  std::lock_guard lock(t.mutex);
  const auto it = t.keys.find(raw);
  if (it == t.keys.end()) return ERROR_INVALID_HANDLE;
  released = std::move(it->second);
  t.keys.erase(it);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, const char16_t* value, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
  if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
  std::u16string name;
  LONG r = ValueName(value, name);
  if (r != ERROR_SUCCESS) return r;
  KeyView view;
  if ((r = LookUp(key, KEY_QUERY_VALUE, view)) != ERROR_SUCCESS) return r;
  const Value* v = view.key->FindValue(FoldName(name));
  // The type and size are left untouched when the value does not exist. An empty name stands for
  // the key's default value and is looked up like any other.
  if (v == nullptr) return ERROR_FILE_NOT_FOUND;
  if (type != nullptr) *type = v->type;
  return CopyData(v->data, data, size);
}

LSTATUS RegGetValueW(HKEY key, const char16_t* subKey, const char16_t* value, DWORD flags, DWORD* type, void* data,
                     DWORD* size) {
  const DWORD filter = flags & RRF_RT_ANY;
  const bool noExpand = (flags & RRF_NOEXPAND) != 0;
  if (filter == 0 || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
  if (filter != RRF_RT_ANY && (filter & RRF_RT_REG_EXPAND_SZ) != 0 && !noExpand) return ERROR_INVALID_PARAMETER;
  // Saved at entry because CopyData overwrites *size with the size needed, and clearing the buffer
  // by that number would run past its end.
  const DWORD capacity = size != nullptr ? *size : 0;
  auto fail = [&](LONG code) {
    if ((flags & RRF_ZEROONFAILURE) != 0 && data != nullptr && capacity > 0) std::memset(data, 0, capacity);
    return code;
  };
  LONG r = ERROR_SUCCESS;
  // With a subkey the call opens it, repeats itself on the new handle and closes that again. The
  // inner call does its own clearing on failure, so its result is returned without fail.
  if (!Text(subKey).empty()) {
    HKEY sub = nullptr;
    if ((r = RegOpenKeyExW(key, subKey, 0, KEY_QUERY_VALUE, &sub)) != ERROR_SUCCESS) return fail(r);
    r = RegGetValueW(sub, nullptr, value, flags, type, data, size);
    RegCloseKey(sub);
    return r;
  }
  std::u16string name;
  if ((r = ValueName(value, name)) != ERROR_SUCCESS) return fail(r);
  KeyView view;
  if ((r = LookUp(key, KEY_QUERY_VALUE, view)) != ERROR_SUCCESS) return fail(r);
  const Value* v = view.key->FindValue(FoldName(name));
  if (v == nullptr) return fail(ERROR_FILE_NOT_FOUND);
  const DWORD bit = TypeFilterBit(v->type);
  if (filter != RRF_RT_ANY && (bit & filter) == 0) return fail(ERROR_UNSUPPORTED_TYPE);
  // RRF_RT_DWORD and RRF_RT_QWORD also admit REG_BINARY, so binary data has to have the exact
  // width of 4 or 8 bytes. Data stored as REG_DWORD or REG_QWORD is not measured.
  if (v->type == REG_BINARY && ((filter == RRF_RT_DWORD && v->data.size() != 4) ||
                                (filter == RRF_RT_QWORD && v->data.size() != 8)))
    return fail(ERROR_DATATYPE_MISMATCH);
  DWORD outType = v->type;
  // A copy, because the terminators and the expansion change the bytes and the snapshot is shared.
  // The size reported is that of the prepared form: a REG_SZ of 4 bytes without its NUL needs 6.
  std::vector<uint8_t> bytes = v->data;
  PrepareForGetValue(outType, bytes, noExpand);
  if (type != nullptr) *type = outType;
  r = CopyData(bytes, static_cast<BYTE*>(data), size);
  return r == ERROR_SUCCESS ? r : fail(r);
}

LSTATUS RegSetValueExW(HKEY key, const char16_t* value, DWORD, DWORD type, const BYTE* data, DWORD size) {
  // Null data with size 0 is allowed and stores an empty value.
  if (data == nullptr && size > 0) return ERROR_NOACCESS;
  std::shared_ptr<OpenKey> handle;
  LONG r = Resolve(key, handle);
  if (r != ERROR_SUCCESS) return r;
  if ((handle->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  Change c {};
  c.kind = Change::Kind::SetValue;
  if ((r = ValueName(value, c.valueName)) != ERROR_SUCCESS) return r;
  c.type = type;
  if (size > 0) c.data.assign(data, data + size);
  return MakeChange(*handle, c);
}

LSTATUS RegSetKeyValueW(HKEY key, const char16_t* subKey, const char16_t* value, DWORD type, const void* data,
                        DWORD size) {
  if (Text(subKey).empty()) return RegSetValueExW(key, value, 0, type, static_cast<const BYTE*>(data), size);
  HKEY sub = nullptr;
  // The subkey is created when absent, and an existing one is opened. The handle asks for
  // KEY_SET_VALUE alone, which is what RegSetValueExW tests.
  LONG r = RegCreateKeyExW(key, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &sub, nullptr);
  if (r != ERROR_SUCCESS) return r;
  r = RegSetValueExW(sub, value, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(sub);
  return r;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameSize, DWORD* reserved, char16_t* className,
                      DWORD* classSize, FILETIME* lastWriteTime) {
  if (name == nullptr || nameSize == nullptr || reserved != nullptr || (className != nullptr && classSize == nullptr))
    return ERROR_INVALID_PARAMETER;
  KeyView view;
  const Key* entry = nullptr;
  LONG r = EnumEntry(key, index, name, nameSize, &Key::subkeys, KEY_ENUMERATE_SUB_KEYS, view, entry);
  if (r != ERROR_SUCCESS) return r;
  // The reference stays valid to the end because view still holds the hive.
  const Key& sub = *entry;
  if (className != nullptr) {
    if ((r = CopyOut(sub.className, className, classSize)) != ERROR_SUCCESS) return r;
  } else if (classSize != nullptr) {
    *classSize = static_cast<DWORD>(sub.className.size());
  }
  if (lastWriteTime != nullptr) {
    lastWriteTime->dwLowDateTime = static_cast<DWORD>(sub.lastWrite);
    lastWriteTime->dwHighDateTime = static_cast<DWORD>(sub.lastWrite >> 32);
  }
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameSize, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize) {
  if (name == nullptr || nameSize == nullptr || reserved != nullptr || (data != nullptr && dataSize == nullptr))
    return ERROR_INVALID_PARAMETER;
  KeyView view;
  const Value* v = nullptr;
  const LONG r = EnumEntry(key, index, name, nameSize, &Key::values, KEY_QUERY_VALUE, view, v);
  if (r != ERROR_SUCCESS) return r;
  if (type != nullptr) *type = v->type;
  return CopyData(v->data, data, dataSize);
}

// Works on the handle's own key. A null value name means the default value, as in the read calls,
// and a value that does not exist gives ERROR_FILE_NOT_FOUND.
LSTATUS RegDeleteValueW(HKEY key, const char16_t* value) {
  std::shared_ptr<OpenKey> handle;
  LONG r = Resolve(key, handle);
  if (r != ERROR_SUCCESS) return r;
  if ((handle->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  Change c {};
  c.kind = Change::Kind::DeleteValue;
  if ((r = ValueName(value, c.valueName)) != ERROR_SUCCESS) return r;
  return MakeChange(*handle, c);
}

// Opens the subkey without creating it, unlike RegSetKeyValueW, so a path that does not exist
// fails with ERROR_FILE_NOT_FOUND.
LSTATUS RegDeleteKeyValueW(HKEY key, const char16_t* subKey, const char16_t* value) {
  if (Text(subKey).empty()) return RegDeleteValueW(key, value);
  HKEY sub = nullptr;
  LONG r = RegOpenKeyExW(key, subKey, 0, KEY_SET_VALUE, &sub);
  if (r != ERROR_SUCCESS) return r;
  r = RegDeleteValueW(sub, value);
  RegCloseKey(sub);
  return r;
}

LSTATUS RegDeleteKeyW(HKEY key, const char16_t* subKey) { return RegDeleteKeyExW(key, subKey, 0, 0); }

LSTATUS RegDeleteKeyExW(HKEY key, const char16_t* subKey, REGSAM, DWORD) {
  // Null is refused, but an empty string passes and deletes the key that the handle itself names.
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  return DeleteKeys(key, subKey, Change::Kind::DeleteKey);
}

// With a null or empty subKey this empties the handle's key and keeps it; with a name it removes
// that subkey and all below it.
LSTATUS RegDeleteTreeW(HKEY key, const char16_t* subKey) { return DeleteKeys(key, subKey, Change::Kind::DeleteTree); }

bool RegNamesEqual(const char16_t* a, const char16_t* b) { return FoldName(Text(a)) == FoldName(Text(b)); }

HANDLE CreateTransaction(SECURITY_ATTRIBUTES*, void*, DWORD, DWORD, DWORD, DWORD, char16_t*) {
  auto transaction = std::make_shared<Transaction>();
  Tables& t = TheTables();
  std::lock_guard lock(t.mutex);
  const uintptr_t id = t.NewId();
  t.transactions.emplace(id, std::move(transaction));
  return reinterpret_cast<HANDLE>(id);
}

BOOL CommitTransaction(HANDLE handle) {
  std::shared_ptr<Transaction> txn;
  LONG r = ResolveTransaction(handle, txn);
  if (r != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(r));
    return 0;
  }
  // Held through the whole commit, so calls on keys of this transaction wait and then find it
  // ended. A second commit or a rollback is turned away by the state check.
  std::lock_guard lock(txn->mutex);
  if (txn->state != Transaction::State::Active) {
    SetLastError(ERROR_TRANSACTION_NOT_ACTIVE);
    return 0;
  }
  // Every hive is locked (in one order, so two commits cannot deadlock) and replayed before any
  // is written: a conflict in one hive leaves all of them unchanged.
  std::sort(txn->journals.begin(), txn->journals.end(),
            [](const Journal& a, const Journal& b) { return a.ref.Id() < b.ref.Id(); });
  std::vector<std::unique_ptr<LockedHive>> locked;
  r = ERROR_SUCCESS;
  for (Journal& j : txn->journals) {
    // Constructing the LockedHive loads the hive's current content, so changes made by others
    // since the journal began are kept and the journal is applied on top of them.
    locked.push_back(std::make_unique<LockedHive>(j.ref));
    if ((r = locked.back()->Error()) != ERROR_SUCCESS) break;
    for (Change& c : j.changes) {
      bool changed = false;
      if ((r = Apply(c, locked.back()->hive, true, changed)) != ERROR_SUCCESS) break;
    }
    if (r != ERROR_SUCCESS) break;
  }
  // Starts when r is still success, which means every journal was replayed in full. The vector
  // holds all the locks until the function returns.
  for (size_t i = 0; r == ERROR_SUCCESS && i < locked.size(); ++i) r = locked[i]->Write();
  // The journals go in either case and the transaction is over, so a failed commit cannot be tried
  // again on the same handle.
  txn->journals.clear();
  txn->state = r == ERROR_SUCCESS ? Transaction::State::Committed : Transaction::State::RolledBack;
  if (r != ERROR_SUCCESS) {
    // A replayed change can also fail because the tree has changed underneath, such as a key to
    // delete that gained a subkey. These codes are reported as a conflict, other errors as they
    // are.
    SetLastError(static_cast<DWORD>(r == ERROR_TRANSACTIONAL_CONFLICT || r == ERROR_ACCESS_DENIED ||
                                            r == ERROR_CHILD_MUST_BE_VOLATILE
                                        ? ERROR_TRANSACTIONAL_CONFLICT
                                        : r));
    return 0;
  }
  return 1;
}

BOOL RollbackTransaction(HANDLE handle) {
  std::shared_ptr<Transaction> txn;
  const LONG r = ResolveTransaction(handle, txn);
  if (r != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(r));
    return 0;
  }
  std::lock_guard lock(txn->mutex);
  if (txn->state != Transaction::State::Active) {
    SetLastError(ERROR_TRANSACTION_NOT_ACTIVE);
    return 0;
  }
  // Changes lived in the journals' private views alone, so dropping them is the whole rollback and
  // no file is touched.
  txn->journals.clear();
  txn->state = Transaction::State::RolledBack;
  return 1;
}

BOOL CloseTransactionHandle(HANDLE handle) {
  std::shared_ptr<Transaction> txn;
  {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    const auto it = t.transactions.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.transactions.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    // Taken out of the table under its lock, which is released before the transaction's mutex is
    // awaited: a commit may hold that mutex during file work, and other handle calls should not
    // wait for it.
    txn = std::move(it->second);
    t.transactions.erase(it);
  }
  std::lock_guard lock(txn->mutex);
  // Closing an active transaction rolls it back. Keys opened under it still share the object and
  // fail from now on with ERROR_TRANSACTION_NOT_ACTIVE.
  if (txn->state == Transaction::State::Active) {
    txn->journals.clear();
    txn->state = Transaction::State::RolledBack;
  }
  return 1;
}

}  // namespace vek::platform
