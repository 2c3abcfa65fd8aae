// The token scanner, the typed value of primitives, the tokenizer's Init and key search, token
// handles and token iterators.
#include <veksys/jsonreader.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/json/json_text.h"
#include "codecs/json/json_token_scan.h"
#include "tests/codecs/json/json_test_support.h"

using vek::test::Narrow;

namespace {

// Scans with a fresh scanner into room for 64 tokens and cuts the vector to the count returned. A
// refusal gives a negative result and an empty vector, so callers check the result before
// indexing. A text needing more than 64 tokens ends as too little room.
std::vector<jsmntok> Scan(const std::string& text, int& result) {
  QELSysJSONScanner scanner{0, 0, -1};
  std::vector<jsmntok> tokens(64);
  result = vek::json::ScanJsonTokens(scanner, text.data(), text.size(), tokens.data(), uint32_t(tokens.size()));
  tokens.resize(result > 0 ? size_t(result) : 0);
  return tokens;
}

// Reaches the protected lookups and the private Init.
class Tokenizer : public QELSysJSONTokenizer {
 public:
  using QELSysJSONTokenizer::FindMember;
  using QELSysJSONTokenizer::GetByKey;
};

// The document lives just for this call, so whatever a test reads from t afterwards must come from
// the tokenizer itself.
HRESULT Tokenize(QELSysJSONTokenizer& t, const char* text) {
  QELSysJSON document;
  return document.Parse(t, text);
}

TEST(JsonScan, RecordsKindsSpansSizesAndParents) {
  struct Case {
    const char* text;
    // Each record is type, start, end, size and parent. Offsets count bytes with the end
    // exclusive, and the parent is an index into the same array, -1 at the root. In {"k":[true]}
    // the key spans 2 to 3, without its quotes, and has size 1 because the array hangs from it.
    // The array spans 5 to 11, brackets included, and names record 1 as its parent.
    std::vector<jsmntok> tokens;
  } cases[] = {
      {"[1 2]", {{2, 0, 5, 2, -1}, {4, 1, 2, 0, 0}, {4, 3, 4, 0, 0}}},
      {"{a:1}", {{1, 0, 5, 1, -1}, {4, 1, 2, 1, 0}, {4, 3, 4, 0, 1}}},
      {"{\"k\":[true]}", {{1, 0, 12, 1, -1}, {3, 2, 3, 1, 0}, {2, 5, 11, 1, 1}, {4, 6, 10, 0, 2}}},
      {"\"\\u00e9\xc3\xa9\"", {{3, 1, 9, 0, -1}}},
  };
  for (const auto& c : cases) {
    int r = 0;
    const auto tokens = Scan(c.text, r);
    ASSERT_EQ(r, int(c.tokens.size())) << c.text;
    for (size_t i = 0; i < tokens.size(); i++) {
      // Comparing the raw bytes checks all the fields of a record at once.
      EXPECT_EQ(std::memcmp(&tokens[i], &c.tokens[i], sizeof(jsmntok)), 0) << c.text << " token " << i;
    }
  }
}

TEST(JsonScan, Refusals) {
  struct Case {
    const char* text;
    int result;
    // Where the scanner stands after refusing. A bad or unfinished string or primitive puts it
    // back at its first byte: "[a\x01]" stops at 1 although the bad byte is at 2. A container left
    // open stops at the end of the text, and a wrong bracket at that bracket.
    uint32_t position;
  } cases[] = {
      {"\"abc", vek::json::kScanPartial, 0},       {"[1, 2", vek::json::kScanPartial, 5},
      {"{\"a\":1", vek::json::kScanPartial, 6},     {"[}", vek::json::kScanInvalid, 1},
      {"]", vek::json::kScanInvalid, 0},            {"[1] ]", vek::json::kScanInvalid, 4},
      {"[\"\\x\"]", vek::json::kScanInvalid, 1},    {"[\"\\u12G4\"]", vek::json::kScanInvalid, 1},
      {"[\xc3\xa9]", vek::json::kScanInvalid, 1},   {"[a\x01]", vek::json::kScanInvalid, 1},
  };
  for (const auto& c : cases) {
    QELSysJSONScanner scanner{0, 0, -1};
    jsmntok tokens[16];
    EXPECT_EQ(vek::json::ScanJsonTokens(scanner, c.text, std::strlen(c.text), tokens, 16), c.result) << c.text;
    EXPECT_EQ(scanner.pos, c.position) << c.text;
  }
}

// Primitives are passed 16 bytes at a time: each delimiter ends one, and each invalid byte refuses
// the text, at every place of a chunk and past it, and at the end of the text.
TEST(JsonScan, PrimitivesEndAtEveryDelimiterAndPlace) {
  struct Around {
    const char* before;  // the primitive is the second record
    const char* after;
  } arounds[] = {{"[", ":0]"}, {"[", "\t0]"}, {"[", "\r0]"}, {"[", "\n0]"}, {"[", " 0]"},
                 {"[", ",0]"}, {"[", "]"},    {"{\"k\":", "}"}};
  const char invalid[] = {'\x01', '\x1F', '\x7F', '\x80', '\xC3', '\xFF'};
  // Lengths up to 40 cover a primitive shorter than one chunk, exactly one or two chunks, and two
  // chunks with 8 bytes left over.
  for (size_t length = 1; length <= 40; ++length) {
    const std::string primitive(length, '7');
    for (const Around& a : arounds) {
      const std::string text = a.before + primitive + a.after;
      const int start = int(std::strlen(a.before));
      int r = 0;
      const auto tokens = Scan(text, r);
      ASSERT_GE(r, 2) << text;
      // After "[" the primitive is record 1. After {"k": it starts at byte 5, and the object and
      // the key take records 0 and 1, so it is record 2.
      const jsmntok& t = tokens[start == 1 ? 1 : 2];
      EXPECT_EQ(t.start, start) << text;
      EXPECT_EQ(t.end, start + int(length)) << text;
    }
    int r = 0;
    const auto atEnd = Scan(primitive, r);  // no delimiter: the text's end ends it
    ASSERT_EQ(r, 1);
    EXPECT_EQ(atEnd[0].end, int(length));
    for (size_t at = 0; at < length; ++at) {
      for (char bad : invalid) {
        std::string text = "[" + primitive + "]";
        // Index 0 is the bracket, so the primitive's byte number at stands one further. The rest
        // of the text stays well formed, which leaves the replaced byte as the sole cause of a
        // refusal.
        text[1 + at] = bad;
        QELSysJSONScanner scanner{0, 0, -1};
        jsmntok records[16];
        EXPECT_EQ(vek::json::ScanJsonTokens(scanner, text.data(), text.size(), records, 16), vek::json::kScanInvalid)
            << "length " << length << " at " << at << " byte " << int(bad);
      }
    }
  }
}

TEST(JsonScan, CountingFormAndResumption) {
  const std::string text = "{\"a\":[1,2,{\"b\":null}],\"c\":\"d\"}";
  QELSysJSONScanner counter{0, 0, -1};
  // With no token array the scan just counts. The ten are two objects, one array, the keys a, b
  // and c, and the values 1, 2, null and "d".
  const int counted = vek::json::ScanJsonTokens(counter, text.data(), text.size(), nullptr, 0);
  EXPECT_EQ(counted, 10);
  // Too little room stops with -1 and resumes where it stopped, keeping the records made.
  QELSysJSONScanner scanner{0, 0, -1};
  // Room for the outer object, the key a and the array; the value 1 is the first token that finds
  // none.
  std::vector<jsmntok> tokens(3);
  EXPECT_EQ(vek::json::ScanJsonTokens(scanner, text.data(), text.size(), tokens.data(), 3), vek::json::kScanNoRoom);
  tokens.resize(16);
  // The same scanner is passed again because it carries the position and the open container. The
  // array must keep its first three records, which resize does, since later tokens refer to them
  // by index. The result is the total of 10, not the 7 records added by this call.
  EXPECT_EQ(vek::json::ScanJsonTokens(scanner, text.data(), text.size(), tokens.data(), 16), counted);
  int r = 0;
  const auto whole = Scan(text, r);
  for (int i = 0; i < counted; i++) EXPECT_EQ(std::memcmp(&tokens[size_t(i)], &whole[size_t(i)], sizeof(jsmntok)), 0);
}

// A document's own scan gives the records of the plain scan, with the numbers it reads valued as
// PrimitiveValue reads their bytes, wherever they stand and whatever follows them.
TEST(JsonScan, DocumentRecordsHoldTheirNumbersValues) {
  const std::string pad(40, ' ');  // away from the text's first and last bytes
  // Plain numbers stand beside forms at the edge of what can be read directly: 16 and 17 digits,
  // powers of ten around 22 and 23, an exponent out of range, and malformed texts such as "1e+" or
  // "1.5.3". The test doesn't fix which of them get a value; it demands that those which do agree
  // with PrimitiveValue.
  const std::string numbers[] = {
      "12345678", "0.318300", "42e3", "-7.5E-2", "1e+2", "0", "-0", "-0.0", "007", "9999999999999999",
      "-999999999999999", "12345678901234567", "12345678901234.5", "123456789012345.6", "0.000000000000001",
      "2e22", "2e23", "-4e-22", "1e-23", "1e0001", "5e999", "1.", "1e", "1e+", "-", "--1", "1-2", "1.5.3",
      "12ab", "0x10", "-40000", "-4294967296", "4294967295", "-1",
  };
  std::vector<std::string> documents;
  for (const char* delimiter : {",", " ", "\t", "\n", "\r"}) {
    std::string d = "[" + pad;
    for (const std::string& n : numbers) d += n + delimiter;
    documents.push_back(d + "true" + pad + "]");
  }
  documents.push_back("{" + pad + "\"a\":-4294967296,\"b\":[0.5,7]}" + pad);
  // A number made the super token by a colon, then a bracket that closes below it.
  documents.push_back("[" + pad + "-40000:" + pad + "]");
  documents.push_back("{" + pad + "\"a\":-1:" + pad + "}");
  // A number at the root, with and without a bracket after it.
  documents.push_back(pad + "-40000" + pad + pad);
  // The bracket closes nothing, so both scans refuse the text. The result is negative, the record
  // loop doesn't run, and the comparison rests on the result and the position.
  documents.push_back(pad + "-40000" + pad + "]" + pad);
  int valued = 0;
  for (const std::string& text : documents) {
    QELSysJSONScanner plainScanner{0, 0, -1}, documentScanner{0, 0, -1};
    std::vector<jsmntok> plain(64), records(64);
    const int expected = vek::json::ScanJsonTokens(plainScanner, text.c_str(), text.size(), plain.data(), 64);
    ASSERT_EQ(vek::json::ScanJsonDocument(documentScanner, text.c_str(), text.size(), records.data(), 64), expected)
        << text;
    EXPECT_EQ(documentScanner.pos, plainScanner.pos) << text;
    for (int i = 0; i < expected; i++) {
      const jsmntok& a = plain[size_t(i)];
      const jsmntok& b = records[size_t(i)];
      EXPECT_EQ(b.parent, a.parent) << text << " record " << i;
      EXPECT_EQ(b.size, a.size) << text << " record " << i;
      // A record without a value must equal the plain one byte for byte. For a valued record just
      // the parent and size are compared directly, and its text is located through the plain
      // record's start and end.
      if (!vek::json::IsValuedNumber(b.type)) {
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << text << " record " << i;
        continue;
      }
      valued++;
      ASSERT_EQ(a.type, QELSysJSONTokenPrimitive) << text << " record " << i;
      int32_t type = 0;
      int64_t scalar = 0;
      vek::json::PrimitiveValue(text.data() + a.start, size_t(a.end - a.start), type, scalar);
      const std::string bytes = text.substr(size_t(a.start), size_t(a.end - a.start));
      EXPECT_EQ(vek::json::ValuedType(b.type), type) << bytes;
      EXPECT_EQ(vek::json::ValuedScalar(b), scalar) << bytes;
    }
  }
  // Keeps the test from passing with hardly any valued records, in which case the checks above
  // would prove little. The five delimiter documents alone hold 170 number texts.
  EXPECT_GT(valued, 80);
}

// A document's scan stopped for room resumes as the plain scan does, its valued records kept.
TEST(JsonScan, DocumentScanResumesWithItsValues) {
  // Eight records: the outer array, 1, 2.5, 3e1, the inner array, 4, -5 and 6.
  const std::string text = "[" + std::string(20, ' ') + "1,2.5,3e1,[4,-5],6" + std::string(40, ' ') + "]";
  QELSysJSONScanner whole{0, 0, -1}, parts{0, 0, -1};
  std::vector<jsmntok> all(16), grown(3);
  const int count = vek::json::ScanJsonDocument(whole, text.c_str(), text.size(), all.data(), 16);
  ASSERT_EQ(count, 8);
  // The room ends after the outer array, 1 and 2.5, so the scan has to resume at 3e1 with numbers
  // already recorded before the stop.
  EXPECT_EQ(vek::json::ScanJsonDocument(parts, text.c_str(), text.size(), grown.data(), 3), vek::json::kScanNoRoom);
  grown.resize(16);
  EXPECT_EQ(vek::json::ScanJsonDocument(parts, text.c_str(), text.size(), grown.data(), 16), count);
  for (int i = 0; i < count; i++) EXPECT_EQ(std::memcmp(&grown[size_t(i)], &all[size_t(i)], sizeof(jsmntok)), 0) << i;
  EXPECT_TRUE(vek::json::IsValuedNumber(all[2].type));
  // A double's value comes back as its 64 bits in an integer, so it is copied into a double rather
  // than converted. Record 3 is 3e1, which reads as 30.
  const int64_t bits = vek::json::ValuedScalar(all[3]);
  double third;
  std::memcpy(&third, &bits, sizeof third);
  EXPECT_EQ(third, 30.0);
}

// The type follows from the form of the text, and the value from the part that can be read. A
// comma counts as a decimal point, "1.5.3" stops at its second point, and 0x1.8p1 is 1.5 times 2.
// Unknown words are integers of value 0. An integer too large saturates, but at 64 characters the
// text becomes null whatever it holds.
TEST(JsonPrimitive, TypedValues) {
  struct Case {
    std::string text;
    int32_t type;
    double value;  // the integer or double value
  } cases[] = {
      {"12", QELSysJSONTypeInteger, 12},      {"-7", QELSysJSONTypeInteger, -7},
      {"1.5", QELSysJSONTypeDouble, 1.5},     {"+1.5", QELSysJSONTypeDouble, 1.5},
      {"1,5", QELSysJSONTypeDouble, 1.5},     {"1e3", QELSysJSONTypeDouble, 1000},
      {"1E3", QELSysJSONTypeDouble, 1000},    {"1e5", QELSysJSONTypeDouble, 100000},
      {"1e999", QELSysJSONTypeDouble, HUGE_VAL}, {"-1e999", QELSysJSONTypeDouble, -HUGE_VAL},
      {"1e-400", QELSysJSONTypeDouble, 0},    {".5", QELSysJSONTypeDouble, 0.5},
      {"-.25e1", QELSysJSONTypeDouble, -2.5}, {"1e", QELSysJSONTypeDouble, 1},
      {"1.5.3", QELSysJSONTypeDouble, 1.5},   {"0x1.8p1", QELSysJSONTypeDouble, 3},
      {"-", QELSysJSONTypeInteger, 0},        {"-.", QELSysJSONTypeDouble, 0},
      {"true", QELSysJSONTypeBoolean, 1},     {"false", QELSysJSONTypeBoolean, 0},
      {"null", QELSysJSONTypeNull, 0},        {"nul", QELSysJSONTypeInteger, 0},
      {"word", QELSysJSONTypeInteger, 0},     {std::string(63, '7'), QELSysJSONTypeInteger, 9223372036854775807.0},
      {std::string(64, '1'), QELSysJSONTypeNull, 0},
  };
  for (const auto& c : cases) {
    // Both start at -1, a value no case expects, so an output left unwritten shows up, for null as
    // well, whose scalar must be 0.
    int32_t type = -1;
    int64_t scalar = -1;
    vek::json::PrimitiveValue(c.text.data(), c.text.size(), type, scalar);
    EXPECT_EQ(type, c.type) << c.text;
    if (type == QELSysJSONTypeDouble) {
      double d;
      std::memcpy(&d, &scalar, sizeof d);
      EXPECT_EQ(d, c.value) << c.text;
    } else {
      // Compared as doubles, so the saturated maximum and its nearest neighbours below round to
      // the same number.
      EXPECT_EQ(double(scalar), c.value) << c.text;
    }
  }
}

// Decimal texts of every length and exponent, rounded bit for bit as the C runtime reads them.
TEST(JsonPrimitive, DoublesRoundAsTheRuntimeDoes) {
  std::mt19937_64 random(20261226);
  for (int i = 0; i < 20000; i++) {
    // The random shift varies the length from 1 to 20 digits; without it nearly all numbers would
    // have 18 to 20.
    const uint64_t digits = random() >> (random() % 64);
    const int scale = int(random() % 40) - 20;
    // From -350 to 349, which passes the range of a double at both ends and so includes
    // infinities, zeros and subnormal results.
    const int exponent = int(random() % 700) - 350;
    std::string text = (random() & 1 ? "-" : "") + std::to_string(digits);
    // Puts the point scale places from the end: "-123" with 2 becomes "-1.23", and with 3 "-.123".
    // A scale of zero or less, or one reaching past the text, adds no point.
    if (scale > 0 && size_t(scale) < text.size()) text.insert(text.size() - size_t(scale), ".");
    if (random() & 1) text += "e" + std::to_string(exponent);
    // Without a point or an exponent the text would be read as an integer and fail the type check
    // below.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    if (text.size() >= 64) continue;
    int32_t type = 0;
    int64_t scalar = 0;
    vek::json::PrimitiveValue(text.data(), text.size(), type, scalar);
    const double expected = std::strtod(text.c_str(), nullptr);
    int64_t bits;
    std::memcpy(&bits, &expected, sizeof bits);
    ASSERT_EQ(type, QELSysJSONTypeDouble) << text;
    // Comparing bits also tells -0.0 from 0.0 and catches an error in the last place.
    ASSERT_EQ(scalar, bits) << text;
  }
}

TEST(JsonPrimitive, DoublesIgnoreTheProcessLocale) {
  const char* names[] = {"de_DE.UTF-8", "fr_FR.UTF-8"};
  for (const char* name : names) {
    // Copied into a string because a later setlocale call may overwrite the text the pointer
    // refers to.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // A locale that isn't installed is skipped, and the failed call leaves the current one in
    // place. Where neither exists, the test passes without checking anything.
    if (std::setlocale(LC_NUMERIC, name) == nullptr) continue;
    int32_t type = 0;
    int64_t scalar = 0;
    vek::json::PrimitiveValue("2.25", 4, type, scalar);
    // Restored before the check, so the rest of the process runs in its former locale whatever the
    // outcome.
    std::setlocale(LC_NUMERIC, before.c_str());
    double d;
    std::memcpy(&d, &scalar, sizeof d);
    EXPECT_EQ(d, 2.25) << name;
  }
}

TEST(JsonTrace, LineTexts) {
  EXPECT_EQ(vek::json::FormatTraceLine(vek::json::kTraceParseError, 17u), "JSON parsing error at position 17");
  EXPECT_EQ(vek::json::FormatTraceLine(vek::json::kTraceDouble, 2.5), "JSON Double primitive '2.500000'");
  EXPECT_EQ(vek::json::FormatTraceLine(vek::json::kTraceInteger, -5LL), "JSON Integer primitive '-5'");
  EXPECT_EQ(vek::json::FormatTraceLine(vek::json::kTracePair, "k"), "  JSON Pair string 'k'");
  EXPECT_EQ(vek::json::FormatTraceLine(vek::json::kTraceString, "s"), "JSON String 's'");
}

// The tokenizer accepts an empty text, bare words as keys and missing commas, which Load refuses
// in the reader tests. Partial and invalid scans both end as E_FAIL. A byte above 0x7F is refused
// outside a string but accepted within one.
TEST(JsonTokenizer, InitResults) {
  struct Case {
    const char* text;
    HRESULT result;
  } cases[] = {
      {"", S_OK},         {"1", S_OK},           {"[1 2]", S_OK},    {"{a:1}", S_OK},
      {"\"abc", E_FAIL},  {"{\"a\":[1}", E_FAIL}, {"[1,2", E_FAIL},   {"\x80", E_FAIL},
      {"[\"\xff\"]", S_OK},
  };
  for (const auto& c : cases) {
    Tokenizer t;
    EXPECT_EQ(Tokenize(t, c.text), c.result) << c.text;
  }
  Tokenizer t;
  EXPECT_EQ(Tokenize(t, nullptr), E_INVALIDARG);
}

TEST(JsonTokenizer, GrowsFromAShortTextsRoom) {
  // 2 bytes give a room of 1 by half the length; the minimum room and doubling take any count.
  std::string text = "[]";
  Tokenizer t;
  EXPECT_EQ(Tokenize(t, text.c_str()), S_OK);
  std::string many = "[";
  // With the outer array and the final 1 this makes 1002 tokens, read by a tokenizer that has just
  // held a single one.
  for (int i = 0; i < 1000; i++) many += "[],";
  many += "1]";
  EXPECT_EQ(Tokenize(t, many.c_str()), S_OK);
  // The key doesn't exist, so Begin receives a null token and must give an iterator that holds no
  // handle.
  QELSysJSONTokenIterator it = t.Begin(t.GetByKey("x", nullptr));
  EXPECT_EQ(*it, nullptr);
}

TEST(JsonTokenizer, FindsTheFirstMemberAtAnyDepth) {
  const char* text = "{\"x\":{\"a\":1},\"a\":2,\"l\":[{\"q\":\"v\\\"w\"}],\"e\\n\":true,\"d\":1.5}";
  Tokenizer t;
  ASSERT_EQ(Tokenize(t, text), S_OK);
  // The search goes through the text in order and enters nested objects, so the a inside x comes
  // before the root's own a, whose value is 2.
  EXPECT_EQ(t["a"].ToInteger(), 1);
  EXPECT_TRUE(t["a"].IsInteger());
  size_t n = 0;
  const char* q = t["q"].ToChar(n);
  EXPECT_EQ(std::string(q, n), "v\\\"w");
  EXPECT_EQ(Narrow(t["q"].ToString(true)), "v\"w");
  // Keys are compared as written in the text, so this one matches with a backslash and an n, and
  // not with a real newline.
  EXPECT_TRUE(t["e\\n"].ToBoolean());
  EXPECT_TRUE(t["e\n"].IsNull());
  EXPECT_EQ(t["d"].ToDouble(), 1.5);
  EXPECT_TRUE(t["l"].IsArray());
  EXPECT_TRUE(t["x"].IsObject());
  EXPECT_TRUE(t["missing"].IsNull());
  // From a handle: the search stays within its subtree.
  EXPECT_EQ(t["x"]["a"].ToInteger(), 1);
  // The document has two members named a, but neither lies below l.
  EXPECT_TRUE(t["l"]["a"].IsNull());
  EXPECT_EQ(Narrow(t["l"]["q"].ToString(false)), "v\\\"w");
  const jsmntok* value = t.GetByKey("a", nullptr);
  ASSERT_NE(value, nullptr);
  // The token holds byte offsets, which fit the caller's text as well as the tokenizer's own copy.
  EXPECT_EQ(std::string(text + value->start, size_t(value->end - value->start)), "1");
  EXPECT_EQ(t.GetByKey(nullptr, nullptr), nullptr);
}

TEST(JsonTokenizer, UnescapesASurrogatePairToTwoUnits) {
  Tokenizer t;
  ASSERT_EQ(Tokenize(t, "{\"s\":\"\\uD83D\\uDE00\"}"), S_OK);
  size_t n = 0;
  t["s"].ToChar(n);
  EXPECT_EQ(n, 12u);  // the scan leaves the escapes as written
  EXPECT_EQ(vek::test::Units(t["s"].ToString(true)), std::u16string(u"\xD83D\xDE00"));
}

TEST(JsonTokenizer, OneCacheEntryPerKey) {
  Tokenizer t;
  ASSERT_EQ(Tokenize(t, "{\"x\":{\"a\":1},\"y\":{\"a\":2}}"), S_OK);
  QELSysJSONToken& first = t["a"];
  EXPECT_EQ(first.ToInteger(), 1);
  // Lookups share one handle per key text, wherever the key was found. This one overwrites what
  // first refers to, so first reads 2 afterwards; a value needed later must be read before the
  // same key is looked up again.
  QELSysJSONToken& second = t["y"]["a"];
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.ToInteger(), 2);
  EXPECT_TRUE(t["zz"].IsNull());
  // A handle that belongs to no tokenizer gives null results instead of failing.
  QELSysJSONToken orphan;
  EXPECT_TRUE(orphan["a"].IsNull());
  EXPECT_EQ(*orphan.Begin(), nullptr);
}

TEST(JsonTokenIterator, WalksArrayElements) {
  Tokenizer t;
  ASSERT_EQ(Tokenize(t, "{\"k\":[10,\"a\",[1,[2]],2.5],\"o\":{\"z\":1}}"), S_OK);
  QELSysJSONTokenIterator it = t["k"].Begin();
  ASSERT_NE(*it, nullptr);
  EXPECT_EQ(it->GetType(), QELSysJSONTypeInteger);
  EXPECT_EQ(it->ToInteger(), 10);
  ++it;
  EXPECT_EQ(it->GetType(), QELSysJSONTypeString);
  size_t n = 0;
  const char* bytes = it->ToChar(n);
  EXPECT_EQ(std::string(bytes, n), "a");
  EXPECT_EQ(it->ToInteger(), 10);  // fields a string does not name keep their content
  QELSysJSONTokenIterator before = it++;
  EXPECT_EQ(before->GetType(), QELSysJSONTypeString);
  EXPECT_EQ(it->GetType(), QELSysJSONTypeArray);
  // Steps over the whole of [1,[2]] to the next element of the outer array, without visiting the
  // values inside it.
  ++it;
  EXPECT_EQ(it->ToDouble(), 2.5);
  // This step goes beyond the last element, and the handle still reads 2.5, so the value doesn't
  // show that the end was passed.
  ++it;
  EXPECT_EQ(it->ToDouble(), 2.5);
  // Copies own their handles.
  QELSysJSONTokenIterator copy;
  copy = it;
  EXPECT_NE(*copy, *it);
  EXPECT_EQ(copy->ToDouble(), 2.5);
  QELSysJSONTokenIterator object = t["o"].Begin();
  ASSERT_NE(*object, nullptr);
  // Begin on an object still gives a handle, but one of type null: the iterator walks array
  // elements, not members.
  EXPECT_EQ(object->GetType(), QELSysJSONTypeNull);
  EXPECT_EQ(*t.End(), nullptr);
}

}  // namespace
