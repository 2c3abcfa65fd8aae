// Merging of directory changes: save-by-swap, create-then-rename, moves by name, rename chains.
#include "files/watch/dir_event_merge.h"

#include <cstdarg>
#include <new>
#include <string>

#include <veksys/itemlist.h>
#include <veksys/trace.h>

#include "platform/fs/file_ops.h"

namespace vek {
namespace {

using Record = QELSysDirEventInfo;

}  // namespace

// Turns a burst of raw directory changes into fewer changes that say what happened to the files.
// The records pass through a list that refuses duplicates into a working array, where several
// passes rewrite some records and mark others as dropped by setting their type to none. What is
// left is delivered in order, and then every record is deleted. The passes depend on their order,
// since each one works on the types and paths that the earlier ones left. Text helpers for the
// trace lines and the reading of file times complete the work.
std::wstring DirEventWide(const char16_t* text) {
  std::wstring out;
  if (text == nullptr) return out;
  for (const char16_t* p = text; *p != 0; ++p) {
    char32_t c = *p;
    // Reading p[1] stays inside the text, because at worst it is the terminator. The pair D83D
    // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; a surrogate without its partner is passed on
    // as it is.
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

namespace {

std::wstring Wide(const char16_t* text) { return DirEventWide(text); }

void Info(const DirEventBatchHooks& hooks, const char* format, ...) {
  // Without a trace nothing is formatted, but the caller's arguments have been evaluated by then.
  if (hooks.trace == nullptr) return;
  va_list args;
  va_start(args, format);
  hooks.trace->InfoV(format, args);
  va_end(args);
}

bool Empty(const char16_t* s) { return s == nullptr || *s == 0; }

// Null and empty text count as equal. The comparison is exact, so case matters.
bool Same(const char16_t* a, const char16_t* b) {
  if (a == nullptr) a = u"";
  if (b == nullptr) b = u"";
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

// The batch's list: pointers stored as they are, equal when type and non-empty origin path match.
class BatchList : public QELSysList {
 public:
  BatchList() : QELSysList(QELSysListUnsorted, false) {}
  // Erase runs here because in the base destructor the overrides of this class would no longer be
  // in effect.
  ~BatchList() override { Erase(); }

 protected:
  void* ChildCopyItem(const void* item) const override { return const_cast<void*>(item); }
  // The list does not own the records, so erasing it leaves them alive for the working array.
  void ChildDeleteItem(void*) const override {}
  int ChildCompareItem(const void* first, const void* second) const override {
    auto* a = static_cast<const Record*>(first);
    auto* b = static_cast<const Record*>(second);
    if (a->GetType() != b->GetType()) return 1;
    // Records without an origin path are never equal, so none is taken for a duplicate of another.
    if (Empty(a->GetRelativePathOrigin()) || Empty(b->GetRelativePathOrigin())) return 1;
    return Same(a->GetRelativePathOrigin(), b->GetRelativePathOrigin()) ? 0 : 1;
  }
};

class Merger {
 public:
  Merger(std::vector<Record*>& records, const DirEventBatchHooks& hooks) : r_(records), hooks_(hooks) {}

  // Runs are collapsed first because some later passes look only at the next live record, which a
  // repeat would hide. Moves found by DeletionsFollowedByCreation become renames that Renames can
  // still chain. The last collapse is needed because the passes change types and drop records,
  // which can bring equal neighbours together.
  void Run() {
    CollapseRuns();
    CreationsFollowedByChange();
    TemporarySwaps();
    DeletionsFollowedByCreation();
    Renames();
    CollapseRuns();
  }

 private:
  size_t n() const { return r_.size(); }
  bool Live(size_t i) const { return r_[i]->GetType() != QELSysDirEventNone; }
  bool Dir(size_t i) const { return r_[i]->IsDirectory(); }
  int Type(size_t i) const { return r_[i]->GetType(); }
  const char16_t* P(size_t i) const { return r_[i]->GetRelativePathOrigin(); }
  const char16_t* T(size_t i) const { return r_[i]->GetRelativePathTarget(); }
  // Only the type changes: the record keeps its place, so indices stay valid during a pass, and
  // its paths can still be read for trace lines.
  void Drop(size_t i) { r_[i]->SetType(QELSysDirEventNone); }
  // Returns n() when no live record follows, so callers compare with n() before they use the
  // index.
  size_t NextLive(size_t i) const {
    for (size_t j = i + 1; j < n(); ++j)
      if (Live(j)) return j;
    return n();
  }
  void Refresh(size_t i) {
    if (hooks_.refresh) hooks_.refresh(*r_[i]);
  }
  void SwapTrace(const std::u16string& x) {
    Info(hooks_, "=== Translate : Temporary file swapping detected, '%ls'", Wide(x.c_str()).c_str());
  }

  // Keeps the first record of each run with the same type and origin path. In modified a, modified
  // a, modified b, modified a only the second is dropped, because b ends the run.
  void CollapseRuns() {
    for (size_t i = 0; i < n(); ++i) {
      if (!Live(i)) continue;
      for (size_t j = NextLive(i); j < n(); j = NextLive(j)) {
        if (Type(j) != Type(i) || !Same(P(j), P(i))) break;
        Drop(j);
      }
    }
  }

  // Looks only at the next live record, and only if it has the path just created. Created "new"
  // followed by renamed "new" to "a.txt" becomes created "a.txt"; a modification right after the
  // creation is simply absorbed.
  void CreationsFollowedByChange() {
    for (size_t i = 0; i < n(); ++i) {
      if (!Live(i) || Type(i) != QELSysDirEventCreated) continue;
      size_t m = NextLive(i);
      if (m == n() || !Same(P(m), P(i))) continue;
      if (Dir(i) && Dir(m) && Type(m) == QELSysDirEventRenamed) {
        // The creation takes over the rename's target, so P(i) in the trace line below is already
        // the final name.
        r_[i]->SetInfoOrigin(r_[m]->GetInfoTarget());
        Drop(m);
        Info(hooks_, "=== Translate : Create directory detected (after rename) '%ls'", Wide(P(i)).c_str());
      } else if (!Dir(i) && !Dir(m)) {
        if (Type(m) == QELSysDirEventRenamed) {
          r_[i]->SetInfoOrigin(r_[m]->GetInfoTarget());
          Drop(m);
          Info(hooks_, "=== Translate : Create file detected (after rename) '%ls'", Wide(P(i)).c_str());
        } else if (Type(m) == QELSysDirEventModified) {
          Drop(m);
          Info(hooks_, "=== Translate : Create file detected (after change) '%ls'", Wide(P(i)).c_str());
        }
      }
    }
  }

  bool LiveFile(size_t j) const { return Live(j) && !Dir(j); }

  // Finds saves in which a file x is renamed away to y and another file then takes the name x. The
  // rename record already has x as its origin, so turning its type into modified is enough to
  // report a change of x; the helper records are dropped.
  void TemporarySwaps() {
    for (size_t i = 0; i < n(); ++i) {
      if (!Live(i) || Dir(i) || Type(i) != QELSysDirEventRenamed || Empty(P(i)) || Empty(T(i))) continue;
      // Copies are compared in the loops below, so the names do not depend on what the refresh
      // hook does with the record.
      const std::u16string x(P(i)), y(T(i));
      Record* R = r_[i];
      size_t deletionOfY = n();
      for (size_t f = i + 1; f < n(); ++f) {
        if (!LiveFile(f)) continue;
        // Example: renamed doc to tmp, created doc, deleted tmp becomes one modified doc.
        if (Type(f) == QELSysDirEventCreated && Same(P(f), x.c_str())) {
          // A new file took the old name; the renamed-away file is deleted later.
          for (size_t g = f + 1; g < n(); ++g) {
            if (LiveFile(g) && Type(g) == QELSysDirEventDeleted && Same(P(g), y.c_str())) {
              R->SetType(QELSysDirEventModified);
              Drop(f);
              Drop(g);
              Refresh(i);
              SwapTrace(x);
            }
          }
        } else if (Type(f) == QELSysDirEventDeleted && Same(P(f), y.c_str())) {
          // y was deleted before any new x was seen, so the search for the creation goes on after
          // this loop, starting from here.
          deletionOfY = f;
          break;
        } else if (Type(f) == QELSysDirEventDeleted && Same(P(f), x.c_str())) {
          R->SetType(QELSysDirEventModified);
        } else if (Type(f) == QELSysDirEventDeleted) {
          for (size_t g = f + 1; g < n(); ++g) {
            if (LiveFile(g) && Type(g) == QELSysDirEventDeleted && Same(P(g), y.c_str())) {
              R->SetType(QELSysDirEventModified);
              Drop(g);
            }
          }
        } else if (Type(f) == QELSysDirEventRenamed && Same(T(f), x.c_str())) {
          // Another file was renamed onto the old name.
          bool deleted = false;
          for (size_t g = f + 1; g < n(); ++g) {
            if (LiveFile(g) && Type(g) == QELSysDirEventDeleted && Same(P(g), y.c_str())) {
              R->SetType(QELSysDirEventModified);
              // With renamed doc to bak, renamed tmp to doc, deleted bak, the result is modified
              // doc and deleted tmp: the second rename has tmp as its origin, and that name is
              // gone.
              r_[f]->SetType(QELSysDirEventDeleted);
              Drop(g);
              Refresh(i);
              SwapTrace(x);
              deleted = true;
            }
          }
          if (!deleted) {
            // The renamed-away file is kept as a backup here: renamed doc to bak, renamed tmp to
            // doc becomes modified doc alone.
            R->SetType(QELSysDirEventModified);
            Drop(f);
            Refresh(i);
            Info(hooks_, "=== Translate : Temporary file swapping detected (DOC style), '%ls'",
                 Wide(x.c_str()).c_str());
          }
        }
      }
      if (deletionOfY == n()) continue;
      const size_t f = deletionOfY;
      for (size_t h = f + 1; h < n(); ++h) {
        if (!Live(h)) continue;
        // Creations of other files may lie between the deletion and the new x, but a live record
        // of another kind or a directory ends the search.
        if (Dir(h) || Type(h) != QELSysDirEventCreated) break;
        if (Same(P(h), x.c_str())) {
          R->SetType(QELSysDirEventModified);
          Drop(f);
          Drop(h);
          Refresh(i);
          SwapTrace(x);
        }
      }
      for (size_t q = i + 1; q < f; ++q) {
        if (!LiveFile(q) || Type(q) != QELSysDirEventRenamed || Empty(T(q)) || !Same(T(q), x.c_str())) continue;
        for (size_t k = i + 1; k < q; ++k) {
          if ((Type(k) == QELSysDirEventModified || Type(k) == QELSysDirEventCreated) && Same(P(k), P(q))) {
            R->SetType(QELSysDirEventModified);
            Drop(k);
            Drop(q);
            Refresh(i);
            SwapTrace(x);
            break;
          }
        }
        break;
      }
    }
  }

  // A deletion directly followed by a creation is a replacement when the paths are equal, and a
  // move when only the file names are: deleted a/f.txt, created b/f.txt becomes renamed a/f.txt to
  // b/f.txt.
  void DeletionsFollowedByCreation() {
    for (size_t i = 0; i < n(); ++i) {
      if (!Live(i) || Type(i) != QELSysDirEventDeleted) continue;
      size_t m = NextLive(i);
      if (m == n() || Type(m) != QELSysDirEventCreated) continue;
      Record* R = r_[i];
      if (Same(P(m), P(i))) {
        Drop(i);  // replaced: only the creation is reported
        continue;
      }
      const char16_t* a = R->GetInfoOrigin().GetName();
      const char16_t* b = r_[m]->GetInfoOrigin().GetName();
      if (a == nullptr || b == nullptr || !Same(a, b)) continue;
      R->SetInfoTarget(r_[m]->GetInfoOrigin());
      Drop(m);
      R->SetType(QELSysDirEventRenamed);
      // Type and times of the origin are taken from the created side, so both ends of the move
      // agree.
      R->SetTypeOrigin(R->GetInfoTarget().GetType());
      if (R->GetInfoTarget().GetType() == QELSysDirEventFileDirectory) {
        Info(hooks_, "=== Translate : Move directory deteted,  '%ls' -> '%ls'", Wide(P(i)).c_str(),
             Wide(T(i)).c_str());
      } else {
        Info(hooks_, "=== Translate : Move file detected,  '%ls' -> '%ls'", Wide(P(i)).c_str(), Wide(T(i)).c_str());
      }
      R->SetTimesOrigin(R->GetInfoTarget());
    }
  }

  // Joins chains: a to b and b to c become a to c. The scan goes on with the new target, so a
  // later c to d is joined as well, even with other records in between.
  void Renames() {
    for (size_t i = 0; i < n(); ++i) {
      if (Type(i) != QELSysDirEventRenamed) continue;
      for (size_t f = i + 1; f < n() && Type(i) == QELSysDirEventRenamed; ++f) {
        if (Type(f) != QELSysDirEventRenamed || !Same(P(f), T(i))) continue;
        r_[i]->SetInfoTarget(r_[f]->GetInfoTarget());
        Drop(f);
        Info(hooks_, "=== Translate : Successive rename detected, '%ls' <-> '%ls'", Wide(P(i)).c_str(),
             Wide(P(f)).c_str());
      }
      // Tested after the joining, because a to b and b to a end up as a to a, which is no change
      // at all.
      if (Empty(T(i)) || Same(T(i), P(i))) {
        Drop(i);
        Info(hooks_, "=== Translate : Cancelling rename (Origin and Taget are the same ('%ls'))", Wide(P(i)).c_str());
      }
    }
  }

  std::vector<Record*>& r_;
  const DirEventBatchHooks& hooks_;
};

}  // namespace

void MergeAndDeliverDirEvents(std::vector<QELSysDirEventInfo*>& arrived, std::vector<QELSysDirEventInfo*>& mergeArray,
                              const DirEventBatchHooks& hooks) {
  BatchList list;
  size_t collected = 0;
  for (Record* record : arrived) {
    if (record == nullptr) continue;
    // A null result means that the list did not take the record, so it has to be deleted here.
    if (list.Add(record) == nullptr) {
      delete record;
      continue;
    }
    ++collected;
    Info(hooks, "Pushing (delay) '%ls' with action '%d'", Wide(record->GetRelativePathOrigin()).c_str(),
         record->GetType());
  }
  // Every record is now in the list or deleted, so the caller must not keep these pointers.
  arrived.clear();

  mergeArray.clear();
  bool grown = true;
  try {
    // Room for all records is reserved up front, so push_back cannot fail halfway through the
    // hand-over. If the reserve fails, the loop below deletes the whole batch and nothing is
    // delivered.
    mergeArray.reserve(collected);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  for (void* item = list.GetFirst(); item != nullptr; item = list.GetNext()) {
    auto* record = static_cast<Record*>(item);
    // Modified directories are left out before the merging, so they cannot stand between records
    // that belong together.
    if (!grown || (record->IsDirectory() && record->GetType() == QELSysDirEventModified)) {
      delete record;
    } else {
      mergeArray.push_back(record);
    }
  }
  list.Erase();
  if (!grown) return;

  Merger(mergeArray, hooks).Run();

  for (Record* record : mergeArray) {
    if (record->GetType() == QELSysDirEventNone) continue;
    Info(hooks, "Delayed poping '%ls' with action '%d'", Wide(record->GetRelativePathOrigin()).c_str(),
         record->GetType());
    if (hooks.deliver) hooks.deliver(*record);
  }
  // Deletion waits until all deliveries are done; a deliver hook must copy what it wants to keep.
  for (Record* record : mergeArray) delete record;
  mergeArray.clear();
}

int64_t DirEventSecondsOfFileTime(uint64_t fileTime) {
  // A FILETIME counts steps of 100 nanoseconds, 10,000,000 to a second. 25,000,000 steps after
  // 1970 give 2; the signed casts let earlier times come out negative.
  return (static_cast<int64_t>(fileTime) - static_cast<int64_t>(platform::kFileTimeOf1970)) / 10000000;
}

void RefreshDirEventTimes(QELSysDirEventInfo& record) {
  // The pointer leads into the record's own buffer, so it is used before another whole path is
  // requested. It is null when the record has no directory.
  const char16_t* whole = record.GetWholePathOrigin();
  if (whole == nullptr) return;
  platform::FileInformation info;
  if (!platform::GetFileInformation(platform::PathText(whole), info)) return;
  auto seconds = DirEventSecondsOfFileTime;
  int64_t modification = seconds(info.lastWriteTime), access = seconds(info.lastAccessTime),
          creation = seconds(info.creationTime);
  record.SetTimesOrigin(&modification, &access, &creation);
}

}  // namespace vek
