// Merging of a burst of raw directory changes into the changes a user means.
#include "files/watch/dir_event_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds bursts of raw change records to the merge and compares what it delivers with the changes
// expected. Each test row is turned into heap records, which are handed over in arrival order;
// hooks then note the records delivered and those whose file details are to be refreshed. Types
// are plain numbers here: 1 is a change, 2 a creation, 3 a deletion and 4 a rename, the last with
// a target path. Both arrays must come back empty.
struct Raw {
  int type;
  std::u16string path;
  std::u16string target = u"";
  bool directory = false;
};

struct Delivered {
  int type;
  std::u16string path;
  std::u16string target;
  // Lets whole vectors of deliveries be compared at once, so order and count are checked along
  // with the contents.
  bool operator==(const Delivered&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Delivered& d) {
  // Each UTF-16 unit is cut to one char, which is enough for the ASCII paths in these tests and
  // serves failure messages only.
  auto narrow = [](const std::u16string& s) { return std::string(s.begin(), s.end()); };
  return out << "{" << d.type << " " << narrow(d.path) << " -> " << narrow(d.target) << "}";
}

struct Outcome {
  std::vector<Delivered> delivered;
  std::vector<std::u16string> refreshed;
};

Outcome Merge(const std::vector<Raw>& raws) {
  std::vector<QELSysDirEventInfo*> arrived, mergeArray;
  for (const Raw& raw : raws) {
    // The records are handed over with the array: this function does not delete them, and the
    // merge must leave no pointer behind in either array.
    auto* record = new QELSysDirEventInfo("C:\\w");
    record->SetType(raw.type);
    record->GetInfoOrigin().SetRelativePath(raw.path.c_str());
    record->SetTypeOrigin(raw.directory ? 1 : -1);
    // Without a target the record's target path stays unset and reads back as null; the deliver
    // hook turns that into an empty string so that it can be compared.
    if (!raw.target.empty()) {
      record->GetInfoTarget().SetRelativePath(raw.target.c_str());
      record->GetInfoTarget().SetType(raw.directory ? 1 : -1);
    }
    arrived.push_back(record);
  }
  Outcome outcome;
  vek::DirEventBatchHooks hooks;
  hooks.refresh = [&](QELSysDirEventInfo& r) { outcome.refreshed.emplace_back(r.GetRelativePathOrigin()); };
  hooks.deliver = [&](QELSysDirEventInfo& r) {
    const char16_t* t = r.GetRelativePathTarget();
    outcome.delivered.push_back({r.GetType(), r.GetRelativePathOrigin(), t != nullptr ? t : u""});
  };
  vek::MergeAndDeliverDirEvents(arrived, mergeArray, hooks);
  EXPECT_TRUE(arrived.empty());
  EXPECT_TRUE(mergeArray.empty());
  return outcome;
}

// The rows pin down which rule wins when several could apply. In the first, a.doc is renamed to
// a.tmp, a new a.doc appears and a.tmp is deleted: one change of a.doc remains, still carrying
// a.tmp as its target. In the move row, a deletion and a creation with the same file name in
// different directories become one rename, and the change of the receiving directory disappears.
TEST(DirEventMerge, TableOfBursts) {
  struct Case {
    const char* name;
    std::vector<Raw> raws;
    // The expected order is that of the first record of each change: the run f, g, f is delivered
    // as f, then g.
    std::vector<Delivered> expected;
  } cases[] = {
      {"swap with create",
       {{4, u"\\a.doc", u"\\a.tmp"}, {2, u"\\a.doc"}, {3, u"\\a.tmp"}},
       {{1, u"\\a.doc", u"\\a.tmp"}}},
      {"swap by renaming the new file in",
       {{4, u"\\a.doc", u"\\a.tmp"}, {4, u"\\new.tmp", u"\\a.doc"}, {3, u"\\a.tmp"}},
       {{1, u"\\a.doc", u"\\a.tmp"}, {3, u"\\new.tmp", u"\\a.doc"}}},
      {"swap in DOC style",
       {{4, u"\\a.doc", u"\\a.tmp"}, {4, u"\\new.tmp", u"\\a.doc"}},
       {{1, u"\\a.doc", u"\\a.tmp"}}},
      {"create then rename", {{2, u"\\x.txt"}, {4, u"\\x.txt", u"\\y.txt"}}, {{2, u"\\y.txt", u""}}},
      {"create then change", {{2, u"\\x.txt"}, {1, u"\\x.txt"}}, {{2, u"\\x.txt", u""}}},
      {"directory created then renamed",
       {{2, u"\\d", u"", true}, {4, u"\\d", u"\\e", true}},
       {{2, u"\\e", u""}}},
      {"move by name",
       {{3, u"\\d1\\f.txt"}, {2, u"\\d2\\f.txt"}, {1, u"\\d2", u"", true}},
       {{4, u"\\d1\\f.txt", u"\\d2\\f.txt"}}},
      {"delete then re-create", {{3, u"\\f.txt"}, {2, u"\\f.txt"}}, {{2, u"\\f.txt", u""}}},
      {"rename chain", {{4, u"\\a", u"\\b"}, {4, u"\\b", u"\\c"}}, {{4, u"\\a", u"\\c"}}},
      {"directory rename cancelled", {{4, u"\\a", u"\\b", true}, {4, u"\\b", u"\\a", true}}, {}},
      {"directory rename chain", {{4, u"\\a", u"\\b", true}, {4, u"\\b", u"\\c", true}}, {{4, u"\\a", u"\\c"}}},
      // A file renamed away and back is taken as a save in place (the swap rule runs first).
      {"file renamed away and back", {{4, u"\\a", u"\\b"}, {4, u"\\b", u"\\a"}}, {{1, u"\\a", u"\\b"}}},
      {"duplicate raw records", {{1, u"\\f.txt"}, {1, u"\\f.txt"}}, {{1, u"\\f.txt", u""}}},
      {"run of changes", {{1, u"\\f"}, {1, u"\\g"}, {1, u"\\f"}}, {{1, u"\\f", u""}, {1, u"\\g", u""}}},
      {"changed directories are not reported", {{1, u"\\d", u"", true}, {3, u"\\x"}}, {{3, u"\\x", u""}}},
      {"unrelated changes stay in order",
       {{2, u"\\a"}, {3, u"\\b"}, {4, u"\\c", u"\\d"}},
       {{2, u"\\a", u""}, {3, u"\\b", u""}, {4, u"\\c", u"\\d"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Merge(c.raws).delivered, c.expected) << c.name;
  }
}

// After a swap the file under the old name is a new one, so its details must be read again. A move
// asks for no refresh, because the details come from the creation record, as the next test shows.
TEST(DirEventMerge, SwapsRefreshTheSurvivingRecord) {
  Outcome swap = Merge({{4, u"\\a.doc", u"\\a.tmp"}, {2, u"\\a.doc"}, {3, u"\\a.tmp"}});
  EXPECT_EQ(swap.refreshed, std::vector<std::u16string>{u"\\a.doc"});
  Outcome move = Merge({{3, u"\\d1\\f.txt"}, {2, u"\\d2\\f.txt"}});
  EXPECT_TRUE(move.refreshed.empty());
}

TEST(DirEventMerge, MoveTakesTheTargetsTypeAndTimes) {
  std::vector<QELSysDirEventInfo*> arrived, mergeArray;
  auto* deleted = new QELSysDirEventInfo("C:\\w");
  deleted->SetType(3);
  deleted->GetInfoOrigin().SetRelativePath(u"\\d1\\f.pdf");
  auto* created = new QELSysDirEventInfo("C:\\w");
  created->SetType(2);
  created->GetInfoOrigin().SetRelativePath(u"\\d2\\f.pdf");
  // Only the creation record gets a type and times; the deletion record has none, so the values
  // seen on delivery must have been carried over from here.
  created->SetTypeOrigin(512);
  int64_t m = 100, a = 200, c = 300;
  created->SetTimesOrigin(&m, &a, &c);
  arrived = {deleted, created};
  // Counted because the checks inside the hook would pass unnoticed if it were never called.
  int calls = 0;
  vek::DirEventBatchHooks hooks;
  hooks.deliver = [&](QELSysDirEventInfo& r) {
    ++calls;
    EXPECT_EQ(r.GetType(), 4);
    EXPECT_EQ(r.GetInfoOrigin().GetType(), 512);
    int64_t gm = 0, ga = 0, gc = 0;
    r.GetInfoOrigin().GetTimes(&gm, &ga, &gc);
    EXPECT_EQ(gm, 100);
    EXPECT_EQ(ga, 200);
    EXPECT_EQ(gc, 300);
  };
  vek::MergeAndDeliverDirEvents(arrived, mergeArray, hooks);
  EXPECT_EQ(calls, 1);
}

}  // namespace
