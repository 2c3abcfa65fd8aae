// The traversal visitor: event order, raw texts, and the stop rules of its callbacks.
#include <veksys/jsonreader.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Records every event; the event named in stopAt answers false.
class Recorder : public QELSysJSONTraverse {
 public:
  explicit Recorder(std::string stop = "") : stopAt(std::move(stop)) {}
  std::string events;
  // Matched against the whole event text, payload included: "k:b" lets key a pass and stops at key
  // b, while "[" already stops at the outermost array.
  std::string stopAt;

 protected:
  // Appends before comparing, so the event that stops a walk is still the last one in the log.
  bool Note(const std::string& e) {
    events += events.empty() ? e : " " + e;
    return e != stopAt;
  }
  bool ObjectEnter() override { return Note("{"); }
  bool ObjectString(const char* text, size_t length) override { return Note("k:" + std::string(text, length)); }
  // Note's answer is dropped and false returned every time, as in ArrayLeave. Nested cases still
  // end in S_OK with later events logged, so a false from a leave callback does not stop the walk.
  bool ObjectLeave() override { Note("}"); return false; }
  bool ArrayEnter() override { return Note("["); }
  bool ArrayItemBegin() override { return Note("<"); }
  bool ArrayItemEnd() override { return Note(">"); }
  bool ArrayLeave() override { Note("]"); return false; }
  bool Primitive(const char* text, size_t length) override { return Note("s:" + std::string(text, length)); }
  bool Primitive(__int64 value) override { return Note("i:" + std::to_string(value)); }
  // std::to_string prints six decimals, so 2.5 is logged as "d:2.500000".
  bool Primitive(double value) override { return Note("d:" + std::to_string(value)); }
  bool Primitive(bool value) override { return Note(value ? "true" : "false"); }
  bool Primitive() override { return Note("null"); }
};

TEST(JsonTraverse, EventSequences) {
  struct Case {
    const char* text;
    const char* stopAt;
    // E_POINTER stands both for a callback's stop and for some rejected texts, so only the events
    // column tells them apart: "[ < [ < i:1" shows a stop with no closing events after it, an
    // empty log a failure before the first callback.
    HRESULT result;
    const char* events;
  } cases[] = {
      {"[1,\"s\",true,null,2.5]", "", S_OK, "[ < i:1 > < s:s > < true > < null > < d:2.500000 > ]"},
      {"{\"k\":{\"x\":1}}", "", S_OK, "{ k:k { k:x i:1 } }"},
      {"{}", "", S_OK, "{ }"},
      {"[]", "", S_OK, "[ ]"},
      {"{\"a\\\"b\":\"c\\\"d\"}", "", S_OK, "{ k:a\\\"b s:c\\\"d }"},
      {"[\"" "0123456789012345678901234567890123456789012345678901234567890123" "\"]", "", S_OK,
       "[ < s:0123456789012345678901234567890123456789012345678901234567890123 > ]"},
      {"[0123456789012345678901234567890123456789012345678901234567890123]", "", S_OK, "[ < null > ]"},
      {"{\"k\":{\"x\":1}}", "{", E_POINTER, "{"},
      {"[[1],2]", "i:1", E_POINTER, "[ < [ < i:1"},
      {"[[1],2]", "[", E_POINTER, "["},
      {"{\"a\":1,\"b\":2}", "k:b", E_POINTER, "{ k:a i:1 k:b"},
      {"[[1,2],3]", "<", E_POINTER, "[ <"},
      {"[1,2]", ">", E_POINTER, "[ < i:1 >"},
      {"[1 2", "", E_FAIL, ""},
      {"", "", E_POINTER, ""},
      // A malformed member stops the walk before any callback.
      {"{\"x\":{\"a\" \"b\"},\"y\":2}", "", E_POINTER, ""},
      {"{\"x\", null}", "", E_POINTER, ""},
  };
  for (const auto& c : cases) {
    QELSysJSON document;
    // A new recorder for each case, since events only ever grows.
    Recorder r(c.stopAt);
    EXPECT_EQ(document.Parse(c.text, r), c.result) << c.text;
    EXPECT_EQ(r.events, c.events) << c.text;
  }
  QELSysJSON document;
  Recorder r;
  // Goes in as a VEKUnicodeString; the callback must still receive the same two UTF-8 bytes, C3
  // A9.
  EXPECT_EQ(document.Parse(VEKUnicodeString("[\"\xc3\xa9\"]"), r), S_OK);
  EXPECT_EQ(r.events, "[ < s:\xc3\xa9 > ]");
}

TEST(JsonTraverse, DefaultCallbacksAcceptWhatLoadAccepts) {
  const char* texts[] = {"{}", "[1,2]", "1 2", "[}", "{a:1}", "\"x", "{\"a\":{\"b\":[null]}}", "true", "{\"a\" b}"};
  for (const char* text : texts) {
    QELSysJSON document;
    QELSysJSONValue v;
    QELSysJSONTraverse defaults;
    // Compares the two results with each other, not with a fixed code, so malformed texts such as
    // "[}" only have to fail alike.
    EXPECT_EQ(document.Parse(text, defaults), document.Load(v, text)) << text;
  }
}

}  // namespace
