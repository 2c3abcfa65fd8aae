// The memory of parsed trees: large documents carved from an arena, values and strings taken out
// of a document outliving it, changes to carved trees, and chunks given back with their last block.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <veksys/jsonreader.h>

#include "strings/block/block_arena.h"
#include "tests/codecs/json/json_test_support.h"

namespace {

using vek::strings::ArenaChunksInUseForTest;
using vek::strings::FlushArenaReleasesForTest;
using vek::test::Narrow;
using vek::test::Written;

// A compact document of count records: recurring short keys and texts, long unique texts.
std::string Records(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    text += (i ? "," : "");
    text += "{\"id\":" + n + ",\"tag\":\"a\",\"note\":\"record " + n +
            " has a note that is longer than any shared text\",\"pos\":{\"x\":" + std::to_string(i % 7) +
            ",\"y\":[1.5,true,null]}}";
  }
  return text + "]";
}

// The chunks in use once the calling thread has handed over what it counted.
size_t ChunksInUse() {
  FlushArenaReleasesForTest();
  return ArenaChunksInUseForTest();
}

TEST(JsonTreeMemory, LargeAndSmallDocumentsReadTheSame) {
  for (int count : {1, 3, 2000}) {
    const std::string text = Records(count);
    QELSysJSON document;
    QELSysJSONValue value;
    ASSERT_EQ(document.Load(value, text.c_str()), S_OK) << count;
    EXPECT_EQ(Written(value, true), text) << count;
    EXPECT_EQ(value.ToArray().Count(), count);
  }
}

TEST(JsonTreeMemory, SmallDocumentsTakeNoChunk) {
  const size_t before = ChunksInUse();
  QELSysJSON document;
  QELSysJSONValue value;
  ASSERT_EQ(document.Load(value, Records(3).c_str()), S_OK);
  EXPECT_EQ(ChunksInUse(), before);
}

TEST(JsonTreeMemory, WhatIsTakenOutOfADocumentOutlivesIt) {
  const size_t before = ChunksInUse();
  QELSysJSONValue moved, copied;
  VEKUnicodeString note, key;
  {
    QELSysJSON document;
    QELSysJSONValue root;
    ASSERT_EQ(document.Load(root, Records(2000).c_str()), S_OK);
    EXPECT_GT(ChunksInUse(), before);
    QELSysJSONValue* items = root.ToArray().Begin();
    moved = std::move(items[1234]);
    copied = items[77]["pos"];
    note = items[1999]["note"].ToString();
    key = items[5].ToObject().Begin()->GetString();
  }
  // The tree is gone; the blocks that were taken out keep their chunks.
  EXPECT_GT(ChunksInUse(), before);
  EXPECT_EQ(Written(moved, true),
            "{\"id\":1234,\"tag\":\"a\",\"note\":\"record 1234 has a note that is longer than any shared "
            "text\",\"pos\":{\"x\":2,\"y\":[1.5,true,null]}}");
  EXPECT_EQ(Written(copied, true), "{\"x\":0,\"y\":[1.5,true,null]}");
  EXPECT_EQ(Narrow(note), "record 1999 has a note that is longer than any shared text");
  EXPECT_EQ(Narrow(key), "id");
  moved.SetNull();
  moved = QELSysJSONValue();
  copied = QELSysJSONValue();
  note = VEKUnicodeString();
  key = VEKUnicodeString();
  EXPECT_EQ(ChunksInUse(), before);
}

// Every shape that can be kept from a carved tree outlives it, whether the tree is destroyed or
// replaced by a reload, and gives its chunks back when it goes in turn.
TEST(JsonTreeMemory, EveryKeptShapeOutlivesItsTree) {
  struct Kept {
    QELSysJSONValue value;
    QELSysJSONPair pair;
    QELSysJSONObject object;
    VEKUnicodeString text;
    QELSysJSONValueList list;
  };
  struct Case {
    const char* name;
    void (*take)(QELSysJSONValue* items, Kept& kept);
    std::string (*read)(Kept& kept);
    std::string expected;
  } cases[] = {
      {"value moved out", [](QELSysJSONValue* items, Kept& k) { k.value = std::move(items[40]["pos"]); },
       [](Kept& k) { return Written(k.value, true); }, "{\"x\":5,\"y\":[1.5,true,null]}"},
      {"subtree detached", [](QELSysJSONValue* items, Kept& k) { k.object = std::move(items[41].ToObject()); },
       [](Kept& k) { return Written(k.object["pos"], true) + Narrow(k.object["note"].ToString()); },
       "{\"x\":6,\"y\":[1.5,true,null]}record 41 has a note that is longer than any shared text"},
      {"pair copied", [](QELSysJSONValue* items, Kept& k) { k.pair = items[42].ToObject().Begin()[2]; },
       [](Kept& k) { return Narrow(k.pair.GetString()) + "=" + Narrow(k.pair.GetValue().ToString()); },
       "note=record 42 has a note that is longer than any shared text"},
      {"text with its other view",
       [](QELSysJSONValue* items, Kept& k) {
         VEKUnicodeString& note = items[43]["note"].ToString();
         ASSERT_NE(note.ConvertToUCChar(), nullptr);  // the block now holds a second view
         k.text = note;
         ASSERT_NE(items[46]["note"].ToString().ConvertToUCChar(), nullptr);  // and one the tree frees
       },
       [](Kept& k) { return Narrow(k.text) + "/" + std::to_string(k.text.GetLengthInChar()); },
       "record 43 has a note that is longer than any shared text/56"},
      {"snapshot of a nested part", [](QELSysJSONValue* items, Kept& k) { k.list = *items[44]["pos"]["y"].ToValues(); },
       [](Kept& k) {
         std::string out;
         for (QELSysJSONValue* v = k.list.GetFirst(); v != nullptr; v = k.list.GetNext()) out += Written(*v, true);
         return out;
       },
       "1.5truenull"},
      {"missing-member value", [](QELSysJSONValue* items, Kept& k) {
         items[45]["absent"].Set("made on demand");
         k.value = items[45]["absent"];
       },
       [](Kept& k) { return Narrow(k.value.ToString()); }, "made on demand"},
  };
  for (const Case& c : cases) {
    for (bool reload : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reload ? ", reloaded" : ", destroyed"));
      const size_t before = ChunksInUse();
      {
        Kept kept;
        {
          QELSysJSON document;
          QELSysJSONValue root;
          ASSERT_EQ(document.Load(root, Records(2000).c_str()), S_OK);
          c.take(root.ToArray().Begin(), kept);
          if (reload) {
            ASSERT_EQ(document.Load(root, Records(1800).c_str()), S_OK);
            EXPECT_EQ(root.ToArray().Count(), 1800);
          }
        }
        EXPECT_EQ(c.read(kept), c.expected);
      }
      EXPECT_EQ(ChunksInUse(), before);
    }
  }
}

// Records with fewer and with more distinct keys than a tree's teardown counts at once: every
// shared key block keeps exactly the references still held (a kept key reads the same after the
// tree is gone), and goes with its last sharer.
TEST(JsonTreeMemory, ManySharedKeysKeepTheirOtherSharers) {
  for (const int keyCount : {12, 40, 130}) {
    SCOPED_TRACE(keyCount);
    std::string text = "[";
    for (int i = 0; i < 300; ++i) {
      text += i ? ",{" : "{";
      for (int k = 0; k < keyCount; ++k)
        text += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":\"v" + std::to_string(k % 3) + "\"";
      text += "}";
    }
    text += "]";
    const size_t before = ChunksInUse();
    std::vector<VEKUnicodeString> keys;
    QELSysJSONPair pair;
    {
      QELSysJSON document;
      QELSysJSONValue root;
      ASSERT_EQ(document.Load(root, text.c_str()), S_OK);
      QELSysJSONValue* items = root.ToArray().Begin();
      for (int k = 0; k < keyCount; k += 7) keys.push_back(items[k].ToObject().Begin()[k].GetString());
      pair = items[123].ToObject().Begin()[keyCount - 1];
      QELSysJSONValue again;
      ASSERT_EQ(document.Load(again, text.c_str()), S_OK);  // a second tree sharing the same keys
    }
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(Narrow(keys[i]), "k" + std::to_string(i * 7));
    EXPECT_EQ(Narrow(pair.GetString()) + "=" + Narrow(pair.GetValue().ToString()),
              "k" + std::to_string(keyCount - 1) + "=v" + std::to_string((keyCount - 1) % 3));
    keys.clear();
    pair = QELSysJSONPair();
    EXPECT_EQ(ChunksInUse(), before);
  }
}

// A carved tree changes like any other: its storage grows and shrinks, its texts grow past their
// blocks, and the blocks it drops go back.
TEST(JsonTreeMemory, CarvedTreesChangeLikeOthers) {
  const size_t before = ChunksInUse();
  {
    QELSysJSON document;
    QELSysJSONValue root;
    ASSERT_EQ(document.Load(root, Records(2000).c_str()), S_OK);
    QELSysJSONArray& items = root.ToArray();
    QELSysJSONValue& first = items.Begin()[0];
    // A long text grows far past its block.
    VEKUnicodeString& note = first["note"].ToString();
    for (int i = 0; i < 40; ++i) note += VEKUnicodeString(" and more");
    first.ToObject().Remove("tag");
    first["pos"]["y"].ToArray().Push(QELSysJSONValue())->Set("grown");
    for (int i = 0; i < 5; ++i) items.Push(QELSysJSONValue(items.Begin()[i]));
    std::string expectedNote = "record 0 has a note that is longer than any shared text";
    for (int i = 0; i < 40; ++i) expectedNote += " and more";
    EXPECT_EQ(Narrow(items.Begin()[0]["note"].ToString()), expectedNote);
    EXPECT_EQ(Written(items.Begin()[2000]["pos"], true), "{\"x\":0,\"y\":[1.5,true,null,\"grown\"]}");
    EXPECT_FALSE(items.Begin()[2000].ToObject()["tag"].IsString());
    EXPECT_EQ(items.Count(), 2005);
    items.Clear();
    EXPECT_EQ(items.Count(), 0);
  }
  EXPECT_EQ(ChunksInUse(), before);
}

// Keys and short texts recur in every record; changing one changes nothing else.
TEST(JsonTreeMemory, RecurringTextsOfCarvedTreesStayIndependent) {
  QELSysJSON document;
  QELSysJSONValue root;
  ASSERT_EQ(document.Load(root, Records(2000).c_str()), S_OK);
  QELSysJSONValue* items = root.ToArray().Begin();
  items[10]["tag"].ToString() += VEKUnicodeString("bc");
  items[11].ToObject().Begin()->GetString() += VEKUnicodeString("x");
  EXPECT_EQ(Narrow(items[10]["tag"].ToString()), "abc");
  EXPECT_EQ(Narrow(items[12]["tag"].ToString()), "a");
  EXPECT_EQ(Narrow(items[11].ToObject().Begin()->GetString()), "idx");
  EXPECT_EQ(items[12]["id"].ToInteger(), 12);
  QELSysJSONValue again;
  ASSERT_EQ(document.Load(again, Records(2000).c_str()), S_OK);
  EXPECT_EQ(Written(again, true), Records(2000));
}

// Loading again into a value that holds a carved tree replaces it whole.
TEST(JsonTreeMemory, ReloadingReplacesACarvedTree) {
  const size_t before = ChunksInUse();
  QELSysJSON document;
  QELSysJSONValue value;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(document.Load(value, Records(1500 + round).c_str()), S_OK);
    EXPECT_EQ(value.ToArray().Count(), 1500 + round);
  }
  ASSERT_EQ(document.Set(Records(1600).c_str()), S_OK);
  EXPECT_EQ(document.GetValue().ToArray().Count(), 1600);
  value.SetNull();
  value = QELSysJSONValue();
  ASSERT_EQ(document.Set("[]"), S_OK);
  EXPECT_EQ(ChunksInUse(), before);
}

}  // namespace

// Texts of trees built by the setters: each one taken out outlives its tree, grows past its block
// and may be released by another thread; the escaped ones keep their escaped bytes.
TEST(JsonTreeMemory, TextsOfBuiltTreesOutliveThemGrowAndMoveToOtherThreads) {
  struct Case {
    std::string text;
    bool escape;
    std::string stored;
  };
  const std::string longText(300, 'x');
  const std::vector<Case> cases = {
      {"user7@example.com", false, "user7@example.com"},
      {"user \"7\"", true, "user \\\"7\\\""},
      {"7 Main Street\tApt 7", true, "7 Main Street\\tApt 7"},
      {std::string(90, 'n'), false, std::string(90, 'n')},
      {longText, false, longText},
      {longText + "/", true, longText + "\\/"},
      {std::string(5000, 'h'), false, std::string(5000, 'h')},
  };
  std::vector<VEKUnicodeString> taken;
  {
    QELSysJSONArray root;
    for (const Case& c : cases) {
      QELSysJSONValue* value = root.Push(QELSysJSONValue());
      ASSERT_NE(value, nullptr);
      value->Set(QELSysJSONObject());
      value->ToObject().Add(QELSysJSONPair("text", c.text.c_str(), c.escape));
      taken.push_back(value->ToObject()["text"].ToString());
    }
  }
  const VEKUnicodeString suffix(std::string(200, 's').c_str());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Narrow(taken[i]), cases[i].stored) << i;
    for (int round = 0; round < 4; ++round) taken[i] += suffix;
    EXPECT_EQ(Narrow(taken[i]), cases[i].stored + std::string(800, 's')) << i;
  }
  // Released on another thread, whose caches take the blocks.
  std::thread other([moved = std::move(taken)]() mutable { moved.clear(); });
  other.join();
}
