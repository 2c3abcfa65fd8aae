// The sign-in's text readers: form encoding, login ticket, address normalisation, CAS reason,
// cookie quotes, status keys and masking.
#include <gtest/gtest.h>

#include <string>

#include <veksys/cassignin.h>

#include "cloud/cas/cas_text.h"

namespace {

using namespace vek::cas;

// Letters, digits and - . _ ~ stay as they are, and other bytes become a percent sign with two
// upper-case hex digits. A space becomes %20 and not +, and a two-byte UTF-8 character is encoded
// byte by byte.
TEST(CasFormEncoding, SeparatorsInCredentialsAreEncodedPlainValuesStay) {
  struct Case {
    const char* value;
    const char* sent;
  } cases[] = {{"a&b+c%", "a%26b%2Bc%25"}, {"u", "u"}, {"Az09-._~", "Az09-._~"}, {"x=y", "x%3Dy"},
               {"a b", "a%20b"},          {"", ""},   {"\xC3\xA9", "%C3%A9"}};
  for (const Case& c : cases) EXPECT_EQ(FormEncode(c.value), c.sent) << c.value;
  EXPECT_EQ(LoginFormBody("u", "p", "LT-1"), "username=u&password=p&lt=LT-1&_eventId=submit");
  // A user name that contains &password=x must stay inside its own field, so the body still has a
  // single password field.
  EXPECT_EQ(LoginFormBody("u&password=x", "p", "LT-1"), "username=u%26password%3Dx&password=p&lt=LT-1&_eventId=submit");
}

// The patterns are tried in a fixed order and not by position: where a page holds both the plain
// and the escaped JSON form, the escaped one gives the ticket although it stands later. An empty
// value in closed quotes counts as found; a value whose quote never closes does not.
TEST(CasLoginTicket, PatternsInOrderAndTheirEnds) {
  struct Case {
    const char* body;
    bool found;
    const char* ticket;
  } cases[] = {
      {R"(var f = "{\"lt\":\"LT-1\",\"x\":1}";)", true, "LT-1"},  // escaped JSON: no trailing backslash
      {R"({"lt":"LT-3"})", true, "LT-3"},
      {R"(<input type="hidden" name="lt" value="LT-2"/>)", true, "LT-2"},
      {R"(<input name="lt" id="x" value="LT-4">)", true, "LT-4"},
      {R"({"lt":"LT-3"} \"lt\":\"LT-1\")", true, "LT-1"},  // the escaped form wins
      {R"({"lt":"")", true, ""},
      {R"({"lt":"unclosed)", false, ""},
      {R"(name="lt" no value)", false, ""},
      {R"(\"lt\":\")", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string ticket = "unset";
    EXPECT_EQ(FindLoginTicket(c.body, &ticket), c.found) << c.body;
    // The ticket is compared only after a find, so the test sets no rule for what a failed search
    // leaves in the output.
    if (c.found) { EXPECT_EQ(ticket, c.ticket) << c.body; }
  }
}

// A port is dropped only if it is the default of its own scheme: 443 goes from https and 80 from
// http, but https with 80 keeps it. The host is put in lower case, while path and query keep
// theirs. The suffix goes at the very end, after a query too, so /A/B?X=Y with /k9 gives
// /A/B?X=Y/k9. An address in square brackets needs its closing bracket.
TEST(CasServiceAddress, NormalisedSchemeHostPortAndSuffix) {
  struct Case {
    const char* address;
    const char* suffix;
    bool ok;
    const char* out;
  } cases[] = {
      {"https://Host:443/app", nullptr, true, "https://host/app"},
      {"http://HOST:80/app", nullptr, true, "http://host/app"},
      {"http://host:8080/app", nullptr, true, "http://host:8080/app"},
      {"https://host:8443", nullptr, true, "https://host:8443"},
      {"https://host:80/a", nullptr, true, "https://host:80/a"},
      {"http://host:443/a", nullptr, true, "http://host:443/a"},
      {"https://host/A/B?X=Y", "/k9", true, "https://host/A/B?X=Y/k9"},
      {"https://[::1]:443/a", nullptr, true, "https://[::1]/a"},
      {"https://[::1]:9000", nullptr, true, "https://[::1]:9000"},
      {"http://a", nullptr, true, "http://a"},  // eight characters: the bound
      {"http://", nullptr, false, ""},          // seven
      {"ftp://host/x", nullptr, false, ""},
      {"httpx://host/x", nullptr, false, ""},
      {"https:/host/xyz", nullptr, false, ""},
      {"https://:443/x", nullptr, false, ""},
      {"https://[::1/x", nullptr, false, ""},
      {nullptr, nullptr, false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(NormaliseServiceAddress(c.address, c.suffix, &out), c.ok) << (c.address ? c.address : "null");
    // The output text is compared for accepted addresses only.
    if (c.ok) { EXPECT_EQ(out, c.out); }
  }
}

// The code must stand inside the errorMsgs object; spaces around the colons and other keys before
// it do not matter.
TEST(CasReason, CodeOfErrorMessagesBoundedAndHostileBodies) {
  std::string reason;
  EXPECT_TRUE(FindCasReason(R"({"errorMsgs":{"code":"BAD_PW"}})", &reason));
  EXPECT_EQ(reason, "BAD_PW");
  EXPECT_TRUE(FindCasReason(R"({"errorMsgs" : { "text":"x", "code" : "LOCKED" }})", &reason));
  EXPECT_EQ(reason, "LOCKED");
  // A code of 1500 characters is cut to 1023 and still counts as found, so a long body cannot make
  // the reported reason grow without limit.
  const std::string longCode(1500, 'c');
  EXPECT_TRUE(FindCasReason("{\"errorMsgs\":{\"code\":\"" + longCode + "\"}}", &reason));
  EXPECT_EQ(reason.size(), 1023u);
  // Bodies cut off at different points, a code without errorMsgs around it, and errorMsgs without
  // an object. The search must give false for each and stay within the text.
  for (const char* hostile : {R"({"errorMsgs")", R"({"errorMsgs":{"code")", R"({"errorMsgs":{"code":"open)",
                              R"({"code":"X"})", R"("errorMsgs" "code":"X")", ""})
    EXPECT_FALSE(FindCasReason(hostile, &reason)) << hostile;
}

// Plain and escaped quotes are removed from both ends, and a text without them stays as it is. The
// short inputs check the edges: a lone quote, a lone backslash and an escaped quote with one
// character after it all become empty.
TEST(CasCookieQuotes, EnclosingQuotesAndEscapedQuotesGo) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"\"CASTGC=abc\"", "CASTGC=abc"}, {"\\\"CASTGC=abc\\\"", "CASTGC=abc"}, {"CASTGC=abc", "CASTGC=abc"},
               {"\"", ""},                       {"\\\"", ""},                       {"\\", ""},
               {"\"\"", ""},                     {"\\\"x", ""}};
  for (const Case& c : cases) EXPECT_EQ(StripCookieQuotes(c.in), c.out) << c.in;
}

// 404, 408 and 503 have keys of their own, whatever name is passed. Any other status builds the
// key from the name: CAS_AUTH gives ERR_CAS_AUTH_FAILED.
TEST(CasStatusTable, KeysAndTheExportedAnalysis) {
  EXPECT_EQ(StatusKey(-404, "X"), "CASLogon_SERVICE_NOT_FOUND");
  EXPECT_EQ(StatusKey(-408, "X"), "CASLogon_SERVICE_TIMEOUT");
  EXPECT_EQ(StatusKey(-503, "X"), "CASLogon_SERVICE_UNAVAILABLE");
  EXPECT_EQ(StatusKey(-500, "CAS_AUTH"), "ERR_CAS_AUTH_FAILED");

  QELCASLoginError error;
  HRESULT result = -408;
  // The exported form tells the two kinds apart: S_OK for a status with its own key, S_FALSE for a
  // key built from the name. A missing record or name gives E_FAIL.
  EXPECT_EQ(QELAnalyzeHttpResponseStatusError(result, nullptr, &error, "AUMBREL", "X"), S_OK);
  EXPECT_STREQ(error.getKey(), "CASLogon_SERVICE_TIMEOUT");
  EXPECT_STREQ(error.getCatalog(), "VEKPLMxProviderLoginMsg");
  EXPECT_STREQ(error.getParam1(), "AUMBREL");
  QELCASLoginError second;
  result = -500;
  EXPECT_EQ(QELAnalyzeHttpResponseStatusError(result, nullptr, &second, nullptr, "X"), S_FALSE);
  EXPECT_STREQ(second.getKey(), "ERR_X_FAILED");
  EXPECT_EQ(second.getParam1(), nullptr);
  result = 200;
  // Even 200 sets a failure key, so the function does not test for success itself; the caller has
  // to do that first.
  EXPECT_EQ(QELAnalyzeHttpResponseStatusError(result, nullptr, &second, nullptr, "Y"), S_FALSE);
  EXPECT_STREQ(second.getKey(), "ERR_Y_FAILED");
  result = -404;
  EXPECT_EQ(QELAnalyzeHttpResponseStatusError(result, nullptr, nullptr, nullptr, "X"), E_FAIL);
  result = -500;
  EXPECT_EQ(QELAnalyzeHttpResponseStatusError(result, nullptr, &second, nullptr, nullptr), E_FAIL);
}

// Null in setError means "leave this text alone". After the two calls the catalog, P1 and P3 come
// from the first, K2 and P2 from the second.
TEST(CasLoginErrorRecord, SetKeepsUnsetTextsAndCopiesOwnTheirTexts) {
  QELCASLoginError error;
  EXPECT_EQ(error.getCatalog(), nullptr);
  error.setError("C", "K", "P1", nullptr, "P3");
  error.setError(nullptr, "K2", nullptr, "P2", nullptr);
  EXPECT_STREQ(error.getCatalog(), "C");
  EXPECT_STREQ(error.getKey(), "K2");
  EXPECT_STREQ(error.getParam1(), "P1");
  EXPECT_STREQ(error.getParam2(), "P2");
  EXPECT_STREQ(error.getParam3(), "P3");
  QELCASLoginError copy(error);
  QELCASLoginError assigned;
  assigned = error;
  // Overwriting the source shows that the copy and the assigned record hold their own texts. If
  // they shared pointers, they would now show "other" or point to freed memory.
  error.setError("other", "other", "other", "other", "other");
  EXPECT_STREQ(copy.getKey(), "K2");
  EXPECT_STREQ(assigned.getParam3(), "P3");
  EXPECT_NE(copy.getKey(), assigned.getKey());
  // Self-assignment must not release the text before copying it.
  assigned = assigned;
  EXPECT_STREQ(assigned.getKey(), "K2");
}

// Cookie values are hidden while attributes such as Path and Secure stay readable, on every line
// of a header block. The ticket in an address is masked even when no secrets are given.
TEST(CasMasking, CookieValuesTicketsAndLearntSecretsShowAsStars) {
  EXPECT_EQ(MaskCookieValues("CASTGC=TGT-1; Path=/; Secure"), "CASTGC=***; Path=/; Secure");
  EXPECT_EQ(MaskCookieValues("Cookie: a=1\r\nCookie: CASTGC=x"), "Cookie: a=***\r\nCookie: CASTGC=***");
  EXPECT_EQ(MaskSecrets("https://h/app?ticket=ST-9", {}), "https://h/app?ticket=***");
  // Each occurrence of a learnt secret is replaced. The empty entry must be passed over, since an
  // empty text would match at every position.
  EXPECT_EQ(MaskSecrets("page LT-1 and LT-1", {"LT-1", ""}), "page *** and ***");
}

}  // namespace
