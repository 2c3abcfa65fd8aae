// The JSON value model: value kinds and raw scalar reads, deep copies, moves and storage, the
// escaped flag, and values replaced by their own children.
#include <veksys/json.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "tests/codecs/json/json_test_support.h"
#include "tests/support/probe.h"

using vek::test::Narrow;
using vek::test::Written;

namespace {

__int64 Bits(double d) {
  __int64 bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

QELSysJSONObject ThreeMembers() {
  QELSysJSONObject o;
  o.Add(QELSysJSONPair("a", 1));
  o.Add(QELSysJSONPair("b", "two"));
  QELSysJSONArray inner;
  inner.Add(QELSysJSONValue());
  QELSysJSONValue list;
  list.Set(std::move(inner));
  o.Add(QELSysJSONPair("c", std::move(list)));
  return o;
}

}  // namespace

TEST(JSONModel, DefaultValueIsNull) {
  QELSysJSONValue v;
  EXPECT_EQ(v.GetType(), 0);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.ToInteger(), 0);
  EXPECT_EQ(v.ToDouble(), 0.0);
  EXPECT_FALSE(v.ToBoolean());
  EXPECT_TRUE(v.ToString().IsEmpty());
  EXPECT_EQ(v.ToArray().Count(), 0);
  EXPECT_EQ(v.ToObject().Count(), 0);
}

TEST(JSONModel, SettersStoreTypeAndRawScalar) {
  struct Case {
    const char* what;
    void (*set)(QELSysJSONValue&);
    int type;
    __int64 scalar;
  } cases[] = {
      {"true", [](QELSysJSONValue& v) { v.Set(true); }, 1, 1},
      {"false", [](QELSysJSONValue& v) { v.Set(false); }, 1, 0},
      {"int -5", [](QELSysJSONValue& v) { v.Set(-5); }, 2, -5},
      {"int64", [](QELSysJSONValue& v) { v.Set(__int64(1) << 40); }, 2, __int64(1) << 40},
      {"double 3.0", [](QELSysJSONValue& v) { v.Set(3.0); }, 3, Bits(3.0)},
      {"text", [](QELSysJSONValue& v) { v.Set("abc"); }, 4, 0},
      {"object", [](QELSysJSONValue& v) { v.Set(QELSysJSONObject(QELSysJSONPair("k", 1))); }, 5, 0},
      {"array", [](QELSysJSONValue& v) { v.Set(QELSysJSONArray()); }, 6, 0},
  };
  for (const Case& c : cases) {
    QELSysJSONValue v;
    v.Set(7.5);  // every setter starts from null, whatever was there
    c.set(v);
    EXPECT_EQ(v.GetType(), c.type) << c.what;
    EXPECT_EQ(v.ToInteger(), c.scalar) << c.what;
    const bool is[] = {v.IsNull(), v.IsBoolean(), v.IsInteger(), v.IsDouble(), v.IsString(), v.IsObject(), v.IsArray()};
    for (int t = 0; t < 7; ++t) EXPECT_EQ(is[t], t == c.type) << c.what << " predicate " << t;
  }
}

TEST(JSONModel, ScalarReadsIgnoreTheType) {
  QELSysJSONValue v;
  v.Set(3.0);
  EXPECT_TRUE(v.IsDouble());
  EXPECT_EQ(v.ToInteger(), 0x4008000000000000LL);  // the bit pattern of 3.0, not 3
  EXPECT_EQ(v.ToDouble(), 3.0);
  v.Set(__int64(0x3FF0000000000000LL));
  EXPECT_EQ(v.ToDouble(), 1.0);
  v.Set(0x1200);
  EXPECT_FALSE(v.ToBoolean());  // only the low byte counts
}

TEST(JSONModel, SetterResetsTheOtherParts) {
  QELSysJSONValue v;
  v.Set(ThreeMembers());
  v.ToArray().Add(QELSysJSONValue());  // a part that does not belong to the type
  v.Set(1);
  EXPECT_EQ(v.ToObject().Count(), 0);
  EXPECT_EQ(v.ToArray().Count(), 0);
  EXPECT_EQ(Written(v, true), "1");
}

TEST(JSONModel, TextSetters) {
  QELSysJSONValue v;
  v.Set("abc");
  v.Set(static_cast<const char*>(nullptr));
  EXPECT_TRUE(v.IsNull());

  VEKUnicodeString text("moved");
  v.Set(std::move(text));
  EXPECT_EQ(Narrow(v.ToString()), "moved");
  EXPECT_TRUE(text == "");  // left holding the empty text, still a usable string
  text = "again";
  EXPECT_EQ(Narrow(text), "again");

  const VEKUnicodeString kept("kept");
  v.Set(kept);
  EXPECT_EQ(Narrow(v.ToString()), "kept");
  EXPECT_EQ(Narrow(kept), "kept");
}

TEST(JSONModel, EscapedFlagRules) {
  QELSysJSONValue escaped;
  escaped.Set("a\\b\"c", true);
  EXPECT_EQ(Narrow(escaped.ToString()), "a\\\\b\\\"c");
  EXPECT_EQ(Narrow(escaped.ToString(false)), "a\\b\"c");
  EXPECT_EQ(Narrow(escaped.ToString(false)), "a\\b\"c");  // reading changed nothing
  EXPECT_EQ(Narrow(escaped.ToString()), "a\\\\b\\\"c");

  // New values made from it start with the flag cleared.
  QELSysJSONValue copy(escaped);
  EXPECT_EQ(Narrow(copy.ToString(false)), "a\\\\b\\\"c");
  EXPECT_EQ(Narrow(copy.ToString(true)), "a\\b\"c");
  QELSysJSONValue source(escaped);
  QELSysJSONValue movedTo(std::move(source));
  EXPECT_EQ(Narrow(movedTo.ToString(false)), "a\\\\b\\\"c");

  // Assignment keeps the target's flag, set or cleared.
  QELSysJSONValue plain;
  plain = escaped;
  EXPECT_EQ(Narrow(plain.ToString(false)), "a\\\\b\\\"c");
  QELSysJSONValue flagged;
  flagged.Set("x", true);
  QELSysJSONValue raw;
  raw.Set("1\\n2");
  flagged = raw;
  EXPECT_EQ(Narrow(flagged.ToString(false)), "1\n2");
  flagged = std::move(raw);
  EXPECT_EQ(Narrow(flagged.ToString(false)), "1\n2");

  // A scalar setter clears it.
  flagged.Set(1);
  flagged.Set("1\\n2");
  EXPECT_EQ(Narrow(flagged.ToString(false)), "1\\n2");
}

// The escaped text is measured and written in 16-byte steps: every escaped byte is found at every
// place of a chunk and past its end, and the bytes after it are kept, whatever the text's length.
TEST(JSONModel, EscapedTextsOfEveryLengthAndPlace) {
  struct Escape {
    char in;
    const char* out;
  } escapes[] = {{'"', "\\\""}, {'/', "\\/"}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\t', "\\t"},
                 {'\n', "\\n"}, {'\f', "\\f"}, {'\r', "\\r"}, {'\x01', "\x01"}, {'\x0B', "\x0B"},
                 {'\x0E', "\x0E"}, {'\x7F', "\x7F"}, {'\xC3', "\xC3"}};
  for (size_t length : {1, 15, 16, 17, 31, 32, 33, 47}) {
    for (size_t at = 0; at < length; ++at) {
      for (const Escape& e : escapes) {
        std::string text(length, 'a');
        text[at] = e.in;
        text[length - 1 - (length - 1 - at) / 2] = text[length - 1 - (length - 1 - at) / 2] == 'a' ? 'z' : e.in;
        std::string expected;
        for (char c : text) expected += c == e.in ? std::string(e.out) : std::string(1, c);
        QELSysJSONValue v;
        v.Set(text.c_str(), true);
        ASSERT_EQ(Narrow(v.ToString()), expected) << "length " << length << " at " << at << " byte " << int(e.in);
        ASSERT_EQ(Narrow(v.ToString(false)), text);
      }
    }
  }
  QELSysJSONValue empty;
  empty.Set("", true);
  EXPECT_TRUE(empty.IsString());
  EXPECT_EQ(Narrow(empty.ToString()), "");
}

// The escaped length is measured on the text alone: bytes after its NUL never count, and a text
// that ends right before an unreadable page is read without touching that page.
TEST(JSONModel, EscapedTextsEndAtTheirNul) {
  const long page = sysconf(_SC_PAGESIZE);
  char* pages = static_cast<char*>(mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page, size_t(page), PROT_NONE), 0);
  for (size_t length = 1; length <= 40; ++length) {
    std::string text(length, 'q');
    text[length / 2] = '"';
    std::string expected = text;
    expected.insert(length / 2, 1, '\\');
    char* edge = pages + page - (length + 1);  // the NUL is the page's last byte
    std::memcpy(edge, text.c_str(), length + 1);
    // The same text followed by escapable bytes after its NUL.
    char padded[64];
    std::memcpy(padded, text.c_str(), length + 1);
    std::memset(padded + length + 1, '"', sizeof padded - length - 1);
    for (const char* source : {static_cast<const char*>(edge), static_cast<const char*>(padded)}) {
      QELSysJSONValue v;
      v.Set(source, true);
      ASSERT_EQ(Narrow(v.ToString()), expected) << length;
      QELSysJSONPair pair(source, source, true);
      ASSERT_EQ(Narrow(pair.GetValue().ToString()), expected) << length;
    }
  }
  munmap(pages, size_t(2 * page));
}

// A value moved out of gives up its escaped flag with its text: a text copied into it later is read as
// it stands.
TEST(JSONModel, MovedFromValueDropsTheEscapedFlag) {
  QELSysJSONValue raw;
  raw.Set("1\\n2");
  for (bool byAssignment : {false, true}) {
    SCOPED_TRACE(byAssignment ? "move assignment" : "move construction");
    QELSysJSONValue source;
    source.Set("a\"b", true);
    QELSysJSONValue target;  // made without escaping, so it keeps the escaped text as it is
    if (byAssignment) {
      target = std::move(source);
    } else {
      QELSysJSONValue constructed(std::move(source));
      target = std::move(constructed);
    }
    source = raw;
    EXPECT_EQ(Narrow(source.ToString(false)), "1\\n2");
  }
}

TEST(JSONModel, EscapedFlagSurvivesStorageGrowthAndRemoval) {
  QELSysJSONArray array;
  array.Push(QELSysJSONValue())->Set("a/b", true);
  for (int i = 0; i < 100; ++i) array.Add(QELSysJSONValue());
  EXPECT_EQ(Narrow(array.Begin()[0].ToString(false)), "a/b");

  QELSysJSONObject object;
  object.Add(QELSysJSONPair("x", 1));
  QELSysJSONPair* stored = nullptr;
  object.Push(QELSysJSONPair("k", 0), &stored);
  ASSERT_NE(stored, nullptr);
  stored->GetValue().Set("a/b", true);
  for (int i = 0; i < 100; ++i) object.Add(QELSysJSONPair("y", i));
  object.Remove("x");
  EXPECT_EQ(Narrow(object["k"].ToString(false)), "a/b");

  object.Set("s", "c/d", true);
  EXPECT_EQ(Narrow(object["s"].ToString(false)), "c/d");
}

TEST(JSONModel, CopiesAreDeepAndIndependent) {
  QELSysJSONObject original = ThreeMembers();
  QELSysJSONObject copy(original);
  copy.Add(QELSysJSONPair("d", 4));
  copy["c"].ToArray().Add(QELSysJSONValue());
  copy["b"].Set("changed");
  EXPECT_EQ(original.Count(), 3);
  EXPECT_EQ(copy.Count(), 4);
  EXPECT_EQ(Written(original, true), R"({"a":1,"b":"two","c":[null]})");
  EXPECT_EQ(Written(copy, true), R"({"a":1,"b":"changed","c":[null,null],"d":4})");

  QELSysJSONObject assigned;
  assigned.Add(QELSysJSONPair("old", true));
  assigned = original;
  EXPECT_EQ(Written(assigned, true), Written(original, true));
}

TEST(JSONModel, ValueFromArrayOrObjectCopiesEvenFromAnRvalue) {
  QELSysJSONArray array;
  array.Add(QELSysJSONValue());
  array.Add(QELSysJSONValue());
  QELSysJSONValue fromArray(std::move(array));
  EXPECT_TRUE(fromArray.IsArray());
  EXPECT_EQ(array.Count(), 2);
  EXPECT_EQ(fromArray.ToArray().Count(), 2);

  QELSysJSONObject object = ThreeMembers();
  QELSysJSONValue fromObject(std::move(object));
  EXPECT_TRUE(fromObject.IsObject());
  EXPECT_EQ(object.Count(), 3);

  QELSysJSONPair pair("k", 1);
  QELSysJSONObject fromPair(std::move(pair));
  EXPECT_EQ(Narrow(pair.GetString()), "k");
  EXPECT_EQ(fromPair["k"].ToInteger(), 1);
}

TEST(JSONModel, MovedFromArrayHasNoStorageUntilACopyIsAssigned) {
  QELSysJSONArray a;
  a.Add(QELSysJSONValue());
  QELSysJSONArray b(std::move(a));
  EXPECT_EQ(b.Count(), 1);
  EXPECT_EQ(a.Count(), 0);
  a.Add(QELSysJSONValue());
  EXPECT_EQ(a.Push(QELSysJSONValue()), nullptr);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Begin(), nullptr);
  EXPECT_EQ(a.End(), nullptr);
  VEKUnicodeString out("kept");
  EXPECT_EQ(a.SaveAsJSON(out, true, VEKUnicodeString()), E_POINTER);
  EXPECT_EQ(Narrow(out), "kept");

  a = QELSysJSONArray(b);
  a.Add(QELSysJSONValue());
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(Written(a, true), "[null,null]");
  // A fresh empty array has storage, even if it is made only on first use.
  QELSysJSONArray fresh;
  EXPECT_EQ(Written(fresh, true), "[]");
}

TEST(JSONModel, MovesHandTheSubtreeOverAndLeaveNull) {
  QELSysJSONValue v;
  v.Set(ThreeMembers());
  QELSysJSONValue w(std::move(v));
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(Written(w, true), R"({"a":1,"b":"two","c":[null]})");
  v.ToArray().Add(QELSysJSONValue());  // the moved-from parts have no storage
  EXPECT_EQ(v.ToArray().Count(), 0);

  QELSysJSONValue target;
  target.Set("old");
  target = std::move(w);
  EXPECT_TRUE(w.IsNull());
  EXPECT_EQ(target["a"].ToInteger(), 1);

  QELSysJSONObject o = ThreeMembers();
  QELSysJSONValue holder;
  holder.Set(std::move(o));
  EXPECT_EQ(o.Count(), 0);
  o.Add(QELSysJSONPair("x", 1));
  EXPECT_EQ(o.Count(), 0);

  QELSysJSONPair p("key", "text");
  QELSysJSONPair q(std::move(p));
  EXPECT_TRUE(p.GetString().IsEmpty());
  EXPECT_TRUE(p.GetValue().IsNull());
  EXPECT_EQ(Written(q, true), R"("key":"text")");
}

// A move into a value that has no part of the source's kind hands the part over whole; what
// stays with the source (its changed missing-member value, its emptied lists) must not follow.
TEST(JSONModel, MovesIntoValuesWithoutPartsLeaveTheSourceAsItWas) {
  struct Case {
    const char* name;
    void (*fill)(QELSysJSONValue&);
    const char* written;
  };
  const Case cases[] = {
      {"array", [](QELSysJSONValue& v) { v.Set(QELSysJSONArray(ThreeMembers()["c"].ToArray())); }, "[null]"},
      {"object", [](QELSysJSONValue& v) { v.Set(ThreeMembers()); }, R"({"a":1,"b":"two","c":[null]})"},
      {"object with its pair list",
       [](QELSysJSONValue& v) {
         v.Set(ThreeMembers());
         ASSERT_EQ(v.ToPairs()->Count(), 3);
       },
       R"({"a":1,"b":"two","c":[null]})"},
      {"object with a changed missing-member value",
       [](QELSysJSONValue& v) {
         v.Set(ThreeMembers());
         v["absent"].Set(5);
       },
       R"({"a":1,"b":"two","c":[null]})"},
      {"array part of an object value",
       [](QELSysJSONValue& v) {
         v.Set(ThreeMembers());
         v.ToArray().Add(QELSysJSONValue());
       },
       R"({"a":1,"b":"two","c":[null]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QELSysJSONValue source;
    c.fill(source);
    const __int64 sourceMissing = source.ToObject()["absent"].ToInteger();
    const int sourceArrayCount = source.ToArray().Count();
    QELSysJSONValue target;
    target = std::move(source);
    EXPECT_EQ(Written(target, true), c.written);
    EXPECT_EQ(target.ToArray().Count(), sourceArrayCount);
    EXPECT_TRUE(target.ToObject()["absent"].IsNull());
    EXPECT_EQ(target.ToPairs()->Count(), target.ToObject().Count());

    EXPECT_TRUE(source.IsNull());
    EXPECT_EQ(source.ToObject()["absent"].ToInteger(), sourceMissing);
    source.ToArray().Add(QELSysJSONValue());  // both parts are left without storage
    source.ToObject().Add(QELSysJSONPair("x", 1));
    EXPECT_EQ(source.ToArray().Count(), 0);
    EXPECT_EQ(source.ToObject().Count(), 0);
    EXPECT_EQ(Written(target, true), c.written);  // the source's parts are no longer the target's
  }
}

// Short texts recur and share their blocks; each value still changes apart from the others.
TEST(JSONModel, ValuesOfTheSameShortTextChangeApart) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape);
    QELSysJSONValue a, b;
    a.Set("Springfield", escape);
    b.Set("Springfield", escape);
    QELSysJSONPair pair("Springfield", "Springfield", escape);
    a.ToString() += VEKUnicodeString("!");
    pair.GetString() += VEKUnicodeString("?");
    EXPECT_EQ(Narrow(a.ToString()), "Springfield!");
    EXPECT_EQ(Narrow(b.ToString()), "Springfield");
    EXPECT_EQ(Narrow(pair.GetString()), "Springfield?");
    EXPECT_EQ(Narrow(pair.GetValue().ToString()), "Springfield");
    EXPECT_EQ(Written(b, true), "\"Springfield\"");
    QELSysJSONValue c;
    c.Set("Springfield", escape);
    EXPECT_EQ(Narrow(c.ToString(false)), "Springfield");
    EXPECT_EQ(Narrow(c.ToString(true)), "Springfield");
  }
  // A text that escaping changes is stored escaped, whatever shares its unescaped form.
  QELSysJSONValue plain, escaped;
  plain.Set("a\"b");
  escaped.Set("a\"b", true);
  EXPECT_EQ(Narrow(plain.ToString()), "a\"b");
  EXPECT_EQ(Narrow(escaped.ToString()), "a\\\"b");
  EXPECT_EQ(Narrow(escaped.ToString(false)), "a\"b");
}

// Many more short texts than a thread keeps, of every length up to the shared bound and seen
// several times in turns: each key and text still reads back as its own bytes.
TEST(JSONModel, ManyRecurringShortTextsKeepTheirOwnBytes) {
  auto text = [](int i, int round) {
    std::string t = std::to_string(i * 7919 % 5000) + "|" + std::to_string(round % 2);
    t.resize(size_t(1 + i % 32), char('a' + i % 26));
    return t;
  };
  QELSysJSONObject object;
  for (int round = 0; round < 4; ++round)
    for (int i = 0; i < 3000; ++i) object.Add(QELSysJSONPair(text(i, round).c_str(), text(i + 1, round).c_str()));
  ASSERT_EQ(object.Count(), 4 * 3000);
  const QELSysJSONPair* pair = object.Begin();
  for (int round = 0; round < 4; ++round)
    for (int i = 0; i < 3000; ++i, ++pair) {
      ASSERT_EQ(Narrow(pair->GetString()), text(i, round)) << round << " " << i;
      ASSERT_EQ(Narrow(const_cast<QELSysJSONPair*>(pair)->GetValue().ToString()), text(i + 1, round)) << round << " " << i;
    }
}

// A key buffer that a caller refills keeps giving each key its own bytes: a new text, a shorter or
// longer one, one that only starts like the last, and after the cache has turned over in between.
TEST(JSONModel, AKeyBufferRefilledGivesEachKeyItsBytes) {
  const char* const keys[] = {"alpha", "alp", "alphabet", "alpha", "", "beta", "fifteen-bytes!!", "sixteen-bytes!!!",
                              "alpha", "a", "alpha"};
  char buffer[40];
  for (int turnover : {0, 1}) {
    for (const char* key : keys) {
      for (int round = 0; round < 3; ++round) {
        std::memset(buffer, 'z', sizeof buffer);  // bytes past the NUL never count
        std::memcpy(buffer, key, std::strlen(key) + 1);
        QELSysJSONPair pair(buffer, 1);
        ASSERT_EQ(Narrow(pair.GetString()), key) << turnover << " " << round;
        if (turnover != 0)
          for (int i = 0; i < 600; ++i) QELSysJSONPair other(("k" + std::to_string(i)).c_str(), i);
      }
    }
  }
}

TEST(JSONModel, SelfAssignmentChangesNothing) {
  QELSysJSONValue v;
  v.Set(ThreeMembers());
  QELSysJSONValue& same = v;
  v = same;
  v = std::move(same);
  EXPECT_EQ(Written(v, true), R"({"a":1,"b":"two","c":[null]})");
  QELSysJSONArray& array = v["c"].ToArray();
  QELSysJSONArray& alias = array;
  array = alias;
  array = std::move(alias);
  EXPECT_EQ(array.Count(), 1);
}

TEST(JSONModel, ValueReplacedByItsOwnChild) {
  QELSysJSONValue v;
  v.Set(ThreeMembers());
  v = v["c"];  // the source lies inside the target
  EXPECT_EQ(Written(v, true), "[null]");
  v = v.ToArray().Begin()[0];
  EXPECT_TRUE(v.IsNull());

  QELSysJSONValue w;
  w.Set(ThreeMembers());
  w = std::move(w["c"]);
  EXPECT_EQ(Written(w, true), "[null]");

  QELSysJSONArray outer;
  QELSysJSONValue inner;
  inner.Set(QELSysJSONArray(outer));
  inner.ToArray().Add(QELSysJSONValue());
  outer.Add(inner);
  outer = outer.Begin()[0].ToArray();
  EXPECT_EQ(Written(outer, true), "[null]");
  QELSysJSONValue holder;
  holder.Set(outer);
  holder.Set(holder.ToArray());
  EXPECT_EQ(Written(holder, true), "[null]");
}

TEST(JSONCopies, AllocationFailuresStayInsideTheCopyAssignments) {
  const auto r = vek::test::RunProbe("json_alloc_probe");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}
