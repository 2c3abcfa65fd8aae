// The document object: loading texts into value trees, the root, the tokenizer entry points, deep
// nesting, and round trips through the writer.
#include <veksys/jsonreader.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/json/json_token_scan.h"
#include "tests/codecs/json/json_test_support.h"

using vek::test::Narrow;

namespace {

std::string Compact(QELSysJSONValue& v) { return vek::test::Written(v, true); }

TEST(JsonReader, LoadResults) {
  struct Case {
    const char* text;
    HRESULT result;
    const char* tree;  // the target's compact text afterwards
  } cases[] = {
      {"", E_POINTER, "null"},
      {"  \n", E_POINTER, "null"},
      {"{}", S_OK, "{}"},
      {"[]", S_OK, "[]"},
      {"[1,2.5,\"s\",true,null]", S_OK, "[1,2.5,\"s\",true,null]"},
      {"{\"a\":1,\"a\":2}", S_OK, "{\"a\":1,\"a\":2}"},
      {"{\"k\":{\"x\":[false]}}", S_OK, "{\"k\":{\"x\":[false]}}"},
      {"1 2", E_POINTER, "1"},
      {"[}", E_FAIL, "null"},
      {"{\"a\":1", E_FAIL, "null"},
      {"[\"abc", E_POINTER, "null"},
      {"{a:1}", E_POINTER, "null"},
      {"{\"a\"}", E_POINTER, "null"},
      {"[\x80]", E_POINTER, "null"},
      // Members without a colon or a value are refused, not replaced by null.
      {"{\"a\" b}", E_POINTER, "null"},
      {"{\"a\" \"b\"}", E_POINTER, "null"},
      {"{\"x\", null}", E_POINTER, "null"},
      {"{\"x\":{\"a\" \"b\"},\"y\":2}", E_POINTER, "null"},
      {"[{\"a\":1,\"b\"}]", E_POINTER, "null"},
      // ... wherever they stand, after whole members and elements or deep below them.
      {"[{\"a\":1},{\"b\":[2,{\"c\":3}]},{\"d\" 4}]", E_POINTER, "null"},
      {"{\"a\":1,\"b\":2 3}", E_POINTER, "null"},
      {"{\"a\":[1],\"b\":{\"c\":{\"d\":[true, {\"e\", 5}]}}}", E_POINTER, "null"},
      {"{\"a\":1,[2]}", E_POINTER, "null"},
      // Containers left open at any depth.
      {"[[1],[2", E_FAIL, "null"},
      {"{\"a\":{\"b\":[1]}", E_FAIL, "null"},
      {"[{\"a\":1}]]", E_FAIL, "null"},
      {"\"s\"", S_OK, "\"s\""},
      // Numbers at the very start and end of the text.
      {"123456789012", S_OK, "123456789012"},
      {"-98765", S_OK, "-98765"},
      {"[1234567,-23456789012345]", S_OK, "[1234567,-23456789012345]"},
      // A number alone, read by the scan.
      {"                    -98765.5                                        ", S_OK, "-98765.5"},
      {"                    -98765]                                         ", E_FAIL, "null"},
  };
  for (const auto& c : cases) {
    QELSysJSON document;
    QELSysJSONValue v;
    v.Set(__int64(9));
    EXPECT_EQ(document.Load(v, c.text), c.result) << c.text;
    EXPECT_EQ(Compact(v), c.tree) << c.text;
  }
  QELSysJSON document;
  QELSysJSONValue v;
  EXPECT_EQ(document.Load(v, static_cast<const char*>(nullptr)), E_POINTER);
}

// A text of plain JSON is built in one pass over its bytes; followed by a stray value it is left
// to the token walk, which builds the root's tree before it refuses the rest. Both trees agree,
// for small and large texts, container sizes that change from element to element, and texts
// the reader takes leniently.
TEST(JsonReader, OnePassBuildsTheTreeOfTheTokenWalk) {
  std::string records = "[";
  for (int i = 0; i < 600; ++i) {
    records += i ? "," : "";
    // Keys that grow and shrink at one place, and one with escapes.
    records += "{\"id\":" + std::to_string(i) + ",\"tag" + std::string(size_t(i % 3), 'g') + "\":1,\"e\\\"s\":2";
    records += ",\"list\":[";
    for (int j = 0; j < i % 21; ++j) records += (j ? ",\"" : "\"") + std::to_string(j) + "\"";
    records += "],\"pos\":{";
    for (int j = 0; j < i % 19; ++j) records += (j ? ",\"k" : "\"k") + std::to_string(j) + "\":" + std::to_string(j * 0.5);
    records += "}}";
  }
  records += "]";
  // Roots whose first elements are much shorter, or much longer, than the rest.
  std::string growing = "[", shrinking = "[";
  for (int i = 0; i < 300; ++i) {
    growing += (i ? "," : "") + (i < 20 ? std::to_string(i) : "\"" + std::string(size_t(i), 'g') + "\"");
    shrinking += (i ? "," : "") + (i < 20 ? "[" + std::string(size_t(200 - i), '1') + "]" : std::to_string(i));
  }
  growing += "]";
  shrinking += "]";
  const std::string cases[] = {
      "[]",
      "{}",
      " [ ] ",
      "\t{\r\n}\n",
      "[1,-2.5e3,\"s\",true,false,null,[],{}]",
      " { \"a\" : [ 1 , { \"b\" : null } ] , \"c\" : \"d\" } ",
      "{\"q\\\"uote\":\"tab\\there\",\"u\\u00e9\":\"\\/\",\"\":\"\"}",
      "[\"caf\xc3\xa9\",\"\\\\\",\"\x01\"]",
      "[tru,1\"a\",-,1e999,0x10]",
      "{\"a\":1,\"a\":2}",
      records,
      growing,
      shrinking,
      std::string(512, '[') + std::string(512, ']'),
  };
  for (const std::string& text : cases) {
    QELSysJSON document;
    QELSysJSONValue built, walked;
    ASSERT_EQ(document.Load(built, text.c_str()), S_OK) << text;
    EXPECT_EQ(document.Load(walked, (text + " 0").c_str()), E_POINTER) << text;
    EXPECT_EQ(Compact(built), Compact(walked)) << text;
  }
}

TEST(JsonReader, ValueTypesAndRawStrings) {
  QELSysJSON document;
  QELSysJSONValue v;
  ASSERT_EQ(document.Load(v, "{\"n\":[1,2.5,\"a\\nb\",true,null],\"a\":1,\"a\":2}"), S_OK);
  QELSysJSONValueList* values = v["n"].ToValues();
  ASSERT_NE(values, nullptr);
  const int expected[] = {QELSysJSONTypeInteger, QELSysJSONTypeDouble, QELSysJSONTypeString, QELSysJSONTypeBoolean,
                          QELSysJSONTypeNull};
  int i = 0;
  for (QELSysJSONValue* e = values->GetFirst(); e != nullptr; e = values->GetNext(), i++) {
    ASSERT_LT(i, 5);
    EXPECT_EQ(e->GetType(), expected[i]);
    if (e->IsString()) {
      EXPECT_EQ(Narrow(e->ToString()), "a\\nb");
      EXPECT_EQ(Narrow(e->ToString(true)), "a\nb");
    }
  }
  EXPECT_EQ(i, 5);
  EXPECT_EQ(v["a"].ToInteger(), 1);
  EXPECT_EQ(v.ToObject().Count(), 3);
}

// Recurring keys and short strings may share their text; each value still changes alone.
TEST(JsonReader, RecurringTextsStayIndependent) {
  QELSysJSON document;
  QELSysJSONValue first, second;
  const char* text = "[{\"id\":\"ab\"},{\"id\":\"ab\"},\"caf\xc3\xa9\",\"caf\xc3\xa9\"]";
  ASSERT_EQ(document.Load(first, text), S_OK);
  ASSERT_EQ(document.Load(second, text), S_OK);
  QELSysJSONValue* items = first.ToArray().Begin();
  ASSERT_NE(items, nullptr);
  items[0]["id"].ToString() += VEKUnicodeString("c");
  items[2].ToString() += VEKUnicodeString("!");
  items[1].ToObject().Begin()->GetString() += VEKUnicodeString("x");
  EXPECT_EQ(Compact(first), "[{\"id\":\"abc\"},{\"idx\":\"ab\"},\"caf\xc3\xa9!\",\"caf\xc3\xa9\"]");
  EXPECT_EQ(Compact(second), "[{\"id\":\"ab\"},{\"id\":\"ab\"},\"caf\xc3\xa9\",\"caf\xc3\xa9\"]");
  QELSysJSONValue third;
  ASSERT_EQ(document.Load(third, text), S_OK);
  EXPECT_EQ(Compact(third), Compact(second));
}

// Keys at the same place of neighbouring elements (same depth, same member index) that differ:
// each element keeps its own keys, in small documents and in large ones.
TEST(JsonReader, KeysAtRepeatedPlacesKeepTheirOwnText) {
  std::string wide = "{";
  for (int i = 0; i < 20; i++) wide += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  wide += "}";
  std::string deep;
  for (int i = 0; i < 10; i++) deep += "{\"d" + std::to_string(i) + "\":";
  deep += "0" + std::string(10, '}');
  const std::string elements[] = {
      "{\"ab\":1,\"cd\":2}", "{\"ba\":1,\"dc\":2}", "{\"ab\":1,\"abc\":2}", "{\"abc\":1,\"ab\":2}",
      "{\"a\":{\"x\":1}}", "{\"a\":{\"y\":1}}", "{\"\":1,\"" + std::string(40, 'k') + "\":2}",
      "{\"" + std::string(40, 'k') + "\":1,\"\":2}", "{\"caf\xc3\xa9\":1,\"cafe\":2}", wide, deep,
  };
  for (int copies : {1, 200}) {
    std::string text = "[";
    for (int c = 0; c < copies; c++)
      for (const std::string& e : elements) text += (text.size() > 1 ? "," : "") + e;
    text += "]";
    QELSysJSON document;
    QELSysJSONValue value;
    ASSERT_EQ(document.Load(value, text.c_str()), S_OK) << copies;
    EXPECT_EQ(Compact(value), text) << copies;
  }
}

// Numbers inside a document read as the C runtime reads their text alone, whatever separator
// follows them and however close to the end of the text they stand.
TEST(JsonReader, NumbersReadAsTheirTextAlone) {
  std::mt19937_64 random(20261227);
  const char* const separators[] = {",", " ,", "\n,", ",\t"};
  std::vector<std::string> texts;
  std::string document = "[";
  for (int i = 0; i < 4000; i++) {
    std::string text = random() & 1 ? "-" : "";
    const int whole = 1 + int(random() % 21);
    for (int d = 0; d < whole; d++) text += char('0' + random() % 10);
    if (random() % 3 != 0) {
      text += '.';
      const int fraction = 1 + int(random() % 20);
      for (int d = 0; d < fraction; d++) text += char('0' + random() % 10);
    }
    if (random() % 4 == 0) text += (random() & 1 ? "e-" : "E") + std::to_string(random() % 30);
    texts.push_back(text);
    document += (i ? separators[random() % 4] : "") + text;
  }
  // The last numbers end next to the root's closing bracket.
  for (const char* tail : {"7", "12345678", "1.5"}) {
    texts.push_back(tail);
    document += std::string(",") + tail;
  }
  document += "]";
  QELSysJSON reader;
  QELSysJSONValue v;
  ASSERT_EQ(reader.Load(v, document.c_str()), S_OK);
  QELSysJSONValue* items = v.ToArray().Begin();
  ASSERT_EQ(v.ToArray().Count(), int(texts.size()));
  for (size_t i = 0; i < texts.size(); i++) {
    // The C runtime's reading: integers saturate, doubles round as strtod does.
    const bool isDouble = texts[i].find_first_of(".eE") != std::string::npos;
    int64_t expected = std::strtoll(texts[i].c_str(), nullptr, 10);
    if (isDouble) {
      const double d = std::strtod(texts[i].c_str(), nullptr);
      std::memcpy(&expected, &d, sizeof expected);
    }
    ASSERT_EQ(items[i].GetType(), isDouble ? QELSysJSONTypeDouble : QELSysJSONTypeInteger) << texts[i];
    int64_t read = items[i].ToInteger();
    if (isDouble) {
      const double d = items[i].ToDouble();
      std::memcpy(&read, &d, sizeof read);
    }
    ASSERT_EQ(read, expected) << texts[i];
  }
}

// The tree and a traversal hold what PrimitiveValue reads from each primitive's bytes, for the forms
// the scan reads itself and those next to them that it leaves to the walk.
TEST(JsonReader, PrimitivesHoldWhatTheirBytesRead) {
  class Values : public QELSysJSONTraverse {
   public:
    std::vector<std::pair<int32_t, int64_t>> seen;
    bool Primitive(const char*, size_t) override { return Note(QELSysJSONTypeString, 0); }
    bool Primitive(__int64 value) override { return Note(QELSysJSONTypeInteger, value); }
    bool Primitive(double value) override {
      int64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      return Note(QELSysJSONTypeDouble, bits);
    }
    bool Primitive(bool value) override { return Note(QELSysJSONTypeBoolean, value ? 1 : 0); }
    bool Primitive() override { return Note(QELSysJSONTypeNull, 0); }

   private:
    bool Note(int32_t type, int64_t scalar) {
      seen.emplace_back(type, scalar);
      return true;
    }
  };
  const std::string texts[] = {
      "0", "-0", "-0.0", "007", "-007.50", "1.5e+3", "1.5E-3", "2e22", "2e23", "-4e-22", "1e-23", "1e999",
      "1e0001", "9999999999999999", "-999999999999999", "12345678901234567", "9007199254740993",
      "12345678901234.5", "123456789012345.6", "0.000000000000001", "-32081", "12521.922000", "56e2",
      "1e", "1.", "-", "1-2", "1.5.3", "12ab", "true", "false", "null", "nul", std::string(63, '7'),
  };
  std::string document = "[" + std::string(20, ' ');
  for (size_t i = 0; i < std::size(texts); i++) document += (i ? (i % 2 ? "," : " ,\n") : "") + texts[i];
  document += std::string(40, ' ') + "]";
  QELSysJSON reader;
  QELSysJSONValue tree;
  ASSERT_EQ(reader.Load(tree, document.c_str()), S_OK);
  ASSERT_EQ(tree.ToArray().Count(), int(std::size(texts)));
  Values walked;
  ASSERT_EQ(reader.Parse(document.c_str(), walked), S_OK);
  ASSERT_EQ(walked.seen.size(), std::size(texts));
  const QELSysJSONValue* items = tree.ToArray().Begin();
  for (size_t i = 0; i < std::size(texts); i++) {
    int32_t type = 0;
    int64_t scalar = 0;
    vek::json::PrimitiveValue(texts[i].data(), texts[i].size(), type, scalar);
    EXPECT_EQ(items[i].GetType(), type) << texts[i];
    EXPECT_EQ(items[i].ToInteger(), type == QELSysJSONTypeDouble || type == QELSysJSONTypeInteger ||
                                            type == QELSysJSONTypeBoolean ? scalar : 0)
        << texts[i];
    EXPECT_EQ(walked.seen[i], std::make_pair(type, scalar)) << texts[i];
  }
}

TEST(JsonReader, RootAndUnicodeForms) {
  QELSysJSON document;
  EXPECT_TRUE(document.GetValue().IsNull());
  EXPECT_EQ(document.Set(VEKUnicodeString("{\"k\":\"v\xc3\xa9\"}")), S_OK);
  EXPECT_EQ(Narrow(document.GetValue("k").ToString()), "v\xc3\xa9");
  EXPECT_TRUE(document.GetValue("missing").IsNull());
  EXPECT_EQ(Narrow(document.ToString(true)), "{\"k\":\"v\xc3\xa9\"}");
  EXPECT_EQ(document.Set("[1]"), S_OK);
  EXPECT_TRUE(document.GetValue("k").IsNull());
  QELSysJSONValue copy;
  copy.Set(true);
  EXPECT_EQ(document.Set(copy), S_OK);
  EXPECT_TRUE(document.GetValue().ToBoolean());
  // UTF-16 text is read as its UTF-8 form.
  QELSysJSONValue wide;
  EXPECT_EQ(document.Load(wide, vek::test::Wide(u"{\"k\u00e9\":\"\u20ac\"}")), S_OK);
  EXPECT_EQ(Narrow(wide["k\xc3\xa9"].ToString()), "\xe2\x82\xac");
  QELSysJSON fresh;
  EXPECT_EQ(Narrow(fresh.ToString(true)), "null");
}

TEST(JsonReader, TokenizerForms) {
  QELSysJSON document;
  QELSysJSONTokenizer t;
  EXPECT_EQ(document.Parse(t, static_cast<const char*>(nullptr)), E_INVALIDARG);
  EXPECT_EQ(document.Parse(t, static_cast<const char*>(nullptr), 3), E_INVALIDARG);
  EXPECT_EQ(document.Parse(t, "{\"a\":[5]}xxxx", 9), S_OK);
  EXPECT_TRUE(t["a"].IsArray());
  EXPECT_EQ(document.Parse(t, "{\"a\":1", 6), E_FAIL);
  EXPECT_TRUE(t["a"].IsNull());
  {
    VEKUnicodeString text("{\"b\":7}");
    EXPECT_EQ(document.Parse(t, text), S_OK);
  }
  EXPECT_EQ(t["b"].ToInteger(), 7);  // the tokenizer keeps its own copy
  QELSysJSONWalker walker;
  char good[] = "[1,[2,3]]";
  EXPECT_EQ(document.Walk(walker, good), S_OK);
  EXPECT_EQ(walker.count, 5u);
  EXPECT_EQ(walker.tokens[3].parent, 2);
  char bad[] = "[1,";
  EXPECT_EQ(document.Walk(walker, bad), E_FAIL);
  EXPECT_EQ(walker.tokens, nullptr);
  EXPECT_EQ(document.Walk(walker, nullptr), E_INVALIDARG);
  for (const char* text : {"{\"a\" b}", "{\"a\" \"b\"}", "{\"x\", null}", "{\"x\":{\"a\" \"b\"},\"y\":2}"}) {
    std::string copy = text;
    EXPECT_EQ(document.Walk(walker, copy.data()), E_POINTER) << text;
    EXPECT_EQ(walker.tokens, nullptr) << text;
    EXPECT_EQ(walker.count, 0u) << text;
  }
}

TEST(JsonReader, DeepNestingIsRefused) {
  struct Case {
    size_t depth;
    HRESULT load;
  } cases[] = {{512, S_OK}, {513, E_POINTER}, {100000, E_POINTER}};
  for (const auto& c : cases) {
    const std::string text = std::string(c.depth, '[') + std::string(c.depth, ']');
    QELSysJSON document;
    QELSysJSONValue v;
    EXPECT_EQ(document.Load(v, text.c_str()), c.load) << c.depth;
    QELSysJSONTraverse check;
    EXPECT_EQ(document.Parse(text.c_str(), check), c.load) << c.depth;
    QELSysJSONTokenizer t;
    EXPECT_EQ(document.Parse(t, text.c_str()), S_OK) << c.depth;
  }
  const std::string open(100000, '{');
  QELSysJSON document;
  QELSysJSONValue v;
  EXPECT_EQ(document.Load(v, open.c_str()), E_FAIL);
}

// A random tree whose strings and keys are already in their escaped form.
QELSysJSONValue RandomTree(std::mt19937& rng, int depth) {
  static const char* const texts[] = {"", "plain", "tab\\there", "q\\\"uote", "back\\\\slash", "\xc3\xa9t\xc3\xa9",
                                      "sl\\/ash", "nl\\n"};
  QELSysJSONValue v;
  const int kind = depth > 3 ? int(rng() % 5) : int(rng() % 7);
  switch (kind) {
    case 0: break;
    case 1: v.Set(rng() % 2 == 0); break;
    case 2: v.Set(__int64(rng()) - (__int64(1) << 31)); break;
    case 3: v.Set(double(rng() % 100000) / 64.0); break;
    case 4: v.Set(texts[rng() % 8]); break;
    case 5: {
      QELSysJSONArray a;
      for (unsigned i = rng() % 4; i > 0; i--) a.Add(RandomTree(rng, depth + 1));
      v.Set(std::move(a));
      break;
    }
    default: {
      QELSysJSONObject o;
      for (unsigned i = rng() % 4; i > 0; i--) o.Add(QELSysJSONPair(texts[rng() % 8], RandomTree(rng, depth + 1)));
      v.Set(std::move(o));
      break;
    }
  }
  return v;
}

TEST(JsonReader, RoundTripsThroughTheWriter) {
  std::mt19937 rng(20261226);
  for (int i = 0; i < 300; i++) {
    QELSysJSON document;
    ASSERT_EQ(document.Set(RandomTree(rng, 0)), S_OK);
    for (bool compact : {true, false}) {
      const VEKUnicodeString text = document.ToString(compact);
      QELSysJSONValue back;
      QELSysJSON reader;
      ASSERT_EQ(reader.Load(back, text), S_OK) << Narrow(text);
      QELSysJSONValue original = document.GetValue();
      EXPECT_EQ(Compact(back), Compact(original)) << Narrow(text);
    }
  }
}

}  // namespace
