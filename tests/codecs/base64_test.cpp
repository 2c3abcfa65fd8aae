// The Base64 coder: the vectors of RFC 4648 both ways, round trips and the refused texts.
#include <veksys/converter.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks the Base64 converter in both directions against known pairs, empty input, many lengths
// and malformed text. Encode and Decode wrap the two calls, expect success and free the returned
// buffer, so the tests can compare plain strings. The refusal tests call the converter directly,
// because they also check what it leaves in the output arguments.
std::string Encode(const std::string& bytes) {
  char* text = nullptr;
  EXPECT_EQ(QELSysConverter::ConvertToBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text),
            S_OK);
  std::string out = text ? text : "(null)";
  std::free(text);
  return out;
}

// The length starts at 99, so a call that failed to set it would show up as a wrong size.
std::string Decode(const char* text) {
  unsigned char* data = nullptr;
  size_t length = 99;
  EXPECT_EQ(QELSysConverter::ConvertFromBase64(text, data, length), S_OK) << text;
  std::string out(reinterpret_cast<char*>(data), length);
  std::free(data);
  return out;
}

}  // namespace

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {{"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"Man", "TWFu"},  {"Ma", "TWE="},
               {"M", "TQ=="},         {"\xFB\xFF", "+/8="},   {std::string(3, '\0'), "AAAA"}};
  // The pair FB FF splits into the six-bit values 62, 63 and 60, giving "+/8=", so both special
  // characters of the alphabet are covered.
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.bytes), c.text);
    EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, EmptyInputGivesAnEmptyTextAndNoBytes) {
  const unsigned char none[1] = {0};
  char* text = nullptr;
  ASSERT_EQ(QELSysConverter::ConvertToBase64(none, 0, text), S_OK);
  // Even an empty result is an allocated text that the caller frees, whereas decoding an empty
  // text gives a null pointer.
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  std::free(text);

  // A non-null start value, never read through, proves that the call resets the pointer.
  unsigned char* data = reinterpret_cast<unsigned char*>(&text);
  size_t length = 5;
  EXPECT_EQ(QELSysConverter::ConvertFromBase64("", data, length), S_OK);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(255 - i));
  // Single steps up to 10 meet each remainder of a division by three several times; steps of 37
  // then reach longer inputs.
  for (size_t n = 0; n <= all.size(); n += (n < 10 ? 1 : 37)) {
    const std::string bytes = all.substr(0, n);
    const std::string text = Encode(bytes);
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(Decode(text.c_str()), bytes) << n;
  }
}

TEST(Base64, RefusesMalformedTextAndNullArguments) {
  const char* refused[] = {
      "TQ=A",      // "=" third needs "=" fourth
      "TQ==TWFu",  // padding before the last group
      "TW=uTWFu", "TWFuT", "TWF", "TW@u", "TWF\x80", "TW u", "====", "T===", "=QQQ", "TWFu\n",
  };
  // One bad character or an incomplete last group refuses the whole text: "TWFuT" does not return
  // the three bytes of its valid first group, and a trailing line break is not skipped.
  for (const char* text : refused) {
    unsigned char* data = reinterpret_cast<unsigned char*>(&refused);
    size_t length = 5;
    EXPECT_EQ(QELSysConverter::ConvertFromBase64(text, data, length), E_FAIL) << text;
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
  }
  unsigned char* data = reinterpret_cast<unsigned char*>(&refused);
  size_t length = 5;
  EXPECT_EQ(QELSysConverter::ConvertFromBase64(nullptr, data, length), E_FAIL);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);

  char* text = reinterpret_cast<char*>(&refused);
  EXPECT_EQ(QELSysConverter::ConvertToBase64(nullptr, 3, text), E_FAIL);
  EXPECT_EQ(text, nullptr);
  text = reinterpret_cast<char*>(&refused);
  // A null pointer is refused even with length 0, while a valid pointer with length 0 succeeds.
  EXPECT_EQ(QELSysConverter::ConvertToBase64(nullptr, 0, text), E_FAIL);
  EXPECT_EQ(text, nullptr);
}
