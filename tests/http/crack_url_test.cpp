// The URL cracker: parts by copy and by pointer, its refusals at and past each bound, and the
// coded form of a non-zero mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <veksys/httptools.h>

namespace {

// Feeds URLs to VEKSysCrackUrl and checks the parts it hands back in a URL_COMPONENTSA. The length
// fields work in both directions: going in, they and the text pointers choose between copying,
// pointing into the URL and only reporting; coming out, they hold the length of the part. The
// tables go through CrackCopies, which asks for copies of all six parts, while the later tests
// fill the structure by hand to mix the ways of asking or to use tight buffers.
constexpr int kInvalidUrl = static_cast<int>(0x80072EE5u);
// As a signed int this is -1, a result apart from the HRESULT that other bad URLs give.
constexpr int kPortTooLong = static_cast<int>(0xFFFFFFFFu);

// The defaults stay in place when cracking fails, so only result means anything then.
struct Cracked {
  int result = 0;
  int scheme = 0;
  int port = 0;
  std::string schemeText, host, user, password, path, extra;
};

// Every part asked into a buffer of 64 bytes.
Cracked CrackCopies(const std::string& url, DWORD mode = 0) {
  char buffers[6][64];
  // The filler holds no NUL, so the strlen check further down can only match if the cracker wrote
  // the terminator itself, right behind the part.
  std::memset(buffers, 'x', sizeof buffers);
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  // This order is shared with the lengths below and with outs: index i must mean the same part in
  // all three arrays.
  char** texts[] = {&parts.lpszScheme, &parts.lpszHostName, &parts.lpszUserName,
                    &parts.lpszPassword, &parts.lpszUrlPath, &parts.lpszExtraInfo};
  DWORD* lengths[] = {&parts.dwSchemeLength, &parts.dwHostNameLength, &parts.dwUserNameLength,
                      &parts.dwPasswordLength, &parts.dwUrlPathLength, &parts.dwExtraInfoLength};
  for (int i = 0; i < 6; ++i) {
    *texts[i] = buffers[i];
    *lengths[i] = sizeof buffers[i];
  }
  Cracked c;
  // The length excludes the NUL, and size() also counts a NUL inside the text, which one of the
  // refusal cases relies on.
  c.result = VEKSysCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), mode, &parts);
  if (c.result != 0) return c;
  c.scheme = parts.nScheme;
  c.port = parts.nPort;
  std::string* outs[] = {&c.schemeText, &c.host, &c.user, &c.password, &c.path, &c.extra};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(std::strlen(buffers[i]), *lengths[i]) << i;  // copied, NUL-terminated, length set
    *outs[i] = buffers[i];
  }
  return c;
}

TEST(CrackUrl, SplitsEveryPart) {
  struct Case {
    const char* url;
    int scheme;
    const char* schemeText;
    const char* user;
    const char* password;
    const char* host;
    int port;
    const char* path;
    const char* extra;
  };
  // The port column shows the rules for odd ports: 70000 does not fit 16 bits and gives the
  // default 80, a colon with no digits gives 0, and seven characters with leading zeros still read
  // as 81. A scheme that is not recognised gives -1 and port 80, yet its text and the other parts
  // are still split.
  const Case cases[] = {
      {"https://u:p@[::1]:8443/x?y", 4, "https://", "u", "p", "[::1]", 8443, "/x", "?y"},
      {"http://h/p", 3, "http://", "", "", "h", 80, "/p", ""},
      {"https://h/p", 4, "https://", "", "", "h", 443, "/p", ""},
      {"ftp://h/p", -1, "ftp://", "", "", "h", 80, "/p", ""},
      {"HTTP://h/p", -1, "HTTP://", "", "", "h", 80, "/p", ""},  // the scheme matches with its case
      {"http://h:70000/", 3, "http://", "", "", "h", 80, "/", ""},
      {"http://h:65535/", 3, "http://", "", "", "h", 65535, "/", ""},
      {"http://h:0000081/", 3, "http://", "", "", "h", 81, "/", ""},  // seven characters
      {"http://h:/", 3, "http://", "", "", "h", 0, "/", ""},
      {"http://u:p@ss@h/", 3, "http://", "u", "p@ss", "h", 80, "/", ""},  // the last '@' ends them
      {"http://u:@h/", 3, "http://", "u", "", "h", 80, "/", ""},
      {"http://h?q=1", 3, "http://", "", "", "h", 80, "", "?q=1"},
      {"http://h/p?q#f", 3, "http://", "", "", "h", 80, "/p", "?q#f"},
      {"http://h/p#f", 3, "http://", "", "", "h", 80, "/p", "#f"},
      {"http://h", 3, "http://", "", "", "h", 80, "", ""},
      {"http://[fe80::1]/", 3, "http://", "", "", "[fe80::1]", 80, "/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Cracked got = CrackCopies(c.url);
    ASSERT_EQ(got.result, 0);
    EXPECT_EQ(got.scheme, c.scheme);
    EXPECT_EQ(got.schemeText, c.schemeText);
    EXPECT_EQ(got.user, c.user);
    EXPECT_EQ(got.password, c.password);
    EXPECT_EQ(got.host, c.host);
    EXPECT_EQ(got.port, c.port);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.extra, c.extra);
  }
}

TEST(CrackUrl, RefusesBadUrlsWithTheirCodes) {
  struct Case {
    std::string url;
    int result;
  };
  const Case cases[] = {
      {"http://u@h/", kInvalidUrl},
      {"h/p", E_INVALIDARG},
      {"", E_INVALIDARG},
      {"http://h:123456789/", kPortTooLong},
      {"http://h:00000081/", kPortTooLong},  // eight characters
      {"http://a\r\nX: y/", kInvalidUrl},    // a host that would split the Host line
      {"http://a b/", kInvalidUrl},
      {"http://a\tb/", kInvalidUrl},
      {"http://a\x7f/", kInvalidUrl},
      {std::string("http://a\0b/", 11), kInvalidUrl},
      {"http://u:p@a\nb/", kInvalidUrl},
      {"http://[::1/", kInvalidUrl},
      {"http://[::1]x/", kInvalidUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(CrackCopies(c.url).result, c.result);
  }
  URL_COMPONENTSA parts{};
  EXPECT_EQ(VEKSysCrackUrl(nullptr, 0, 0, &parts), E_INVALIDARG);
  EXPECT_EQ(VEKSysCrackUrl("http://h/", 9, 0, nullptr), E_INVALIDARG);
}

TEST(CrackUrl, PointsIntoTheUrlReportsOnlyOrLeavesShortBuffers) {
  const char url[] = "https://u:p@h:8443/x?y";
  URL_COMPONENTSA parts{};
  // A length other than 0 with a null text pointer asks for a pointer into the URL. The value 1 is
  // only a switch here, since the scheme comes back with length 8.
  parts.dwSchemeLength = 1;  // pointer mode
  parts.dwHostNameLength = 1;
  parts.dwUrlPathLength = 1;
  parts.dwExtraInfoLength = 1;
  char user[2] = "z";  // too short for "u" and its NUL: left as given
  parts.lpszUserName = user;
  parts.dwUserNameLength = 1;
  // password: length 0, only reported
  ASSERT_EQ(VEKSysCrackUrl(url, sizeof url - 1, 0, &parts), 0);
  EXPECT_EQ(parts.lpszScheme, url);
  EXPECT_EQ(parts.dwSchemeLength, 8u);
  EXPECT_EQ(parts.lpszHostName, url + 12);
  EXPECT_EQ(parts.dwHostNameLength, 1u);
  EXPECT_EQ(parts.lpszUrlPath, url + 18);
  EXPECT_EQ(parts.dwUrlPathLength, 2u);
  EXPECT_EQ(parts.lpszExtraInfo, url + 20);
  EXPECT_EQ(parts.dwExtraInfoLength, 2u);
  EXPECT_STREQ(user, "z");
  // The length is reported even though the buffer was too short to receive the text, and the call
  // as a whole still succeeds.
  EXPECT_EQ(parts.dwUserNameLength, 1u);
  EXPECT_EQ(parts.lpszPassword, nullptr);
  EXPECT_EQ(parts.dwPasswordLength, 1u);
  EXPECT_EQ(parts.nPort, 8443);
}

TEST(CrackUrl, ReadsOnlyTheGivenLength) {
  const std::string url = "http://h/path?query";
  const Cracked got = CrackCopies(url.substr(0, 12));
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.path, "/pat");
  EXPECT_EQ(got.extra, "");
  URL_COMPONENTSA parts{};
  parts.dwUrlPathLength = 1;
  parts.dwExtraInfoLength = 1;
  // Here the whole string lies behind the pointer, so only the length argument keeps the cracker
  // from reading on to "h?query"; in the copy above the text itself ended there.
  ASSERT_EQ(VEKSysCrackUrl(url.c_str(), 12, 0, &parts), 0);
  EXPECT_EQ(parts.dwUrlPathLength, 4u);
  EXPECT_EQ(parts.dwExtraInfoLength, 0u);
}

TEST(CrackUrl, EmptiesMissingPartsAndReadsAnEmptyPathAsSlashInTwoBytes) {
  URL_COMPONENTSA parts{};
  // The old contents show whether a missing part is written as an empty string or left alone. The
  // path buffer has exactly room for "/" and its NUL.
  char user[8] = "old", password[8] = "old", path[2] = {'x', 'x'}, extra[8] = "old";
  parts.lpszUserName = user;
  parts.dwUserNameLength = sizeof user;
  parts.lpszPassword = password;
  parts.dwPasswordLength = sizeof password;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = sizeof path;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = sizeof extra;
  ASSERT_EQ(VEKSysCrackUrl("http://h?q", 10, 0, &parts), 0);
  EXPECT_STREQ(user, "");
  EXPECT_EQ(parts.dwUserNameLength, 0u);
  EXPECT_STREQ(password, "");
  // The URL has no path, only a query. With the 64-byte buffer of CrackCopies the same shape gives
  // an empty path; the slash belongs to the two-byte buffer.
  EXPECT_STREQ(path, "/");
  EXPECT_EQ(parts.dwUrlPathLength, 1u);
  EXPECT_STREQ(extra, "?q");

  std::strcpy(extra, "old");
  // The first call overwrote the lengths with those of the parts, 2 and 1, so the buffer sizes
  // must be put back before the structure is used again.
  parts.dwExtraInfoLength = sizeof extra;
  parts.dwUrlPathLength = sizeof path;
  ASSERT_EQ(VEKSysCrackUrl("http://h", 8, 0, &parts), 0);  // no path at all
  EXPECT_EQ(parts.dwUrlPathLength, 0u);
  EXPECT_EQ(path[0], '\0');
  EXPECT_EQ(parts.dwExtraInfoLength, 0u);
  EXPECT_STREQ(extra, "");
}

TEST(CrackUrl, CracksTheCodedFormOfAModeAndRefusesPointersIntoIt) {
  // In this mode each space becomes "%20" before the split, in the path, the query and the
  // fragment alike.
  const Cracked coded = CrackCopies("http://h/a b?c d#e f", 0x80000007);
  ASSERT_EQ(coded.result, 0);
  EXPECT_EQ(coded.path, "/a%20b");
  EXPECT_EQ(coded.extra, "?c%20d#e%20f");
  // This scheme is split under mode 0 but refused once a coded form is asked for.
  EXPECT_EQ(CrackCopies("ftp://h/a b", 0x80000007).result, E_INVALIDARG);
  EXPECT_EQ(CrackCopies("http://h/a", 0x00000004).result, E_FAIL);
  // Coding does not rescue a bad host: the line break is refused here as it is under mode 0.
  EXPECT_EQ(CrackCopies("http://a\r\nX: y/", 0x80000007).result, kInvalidUrl);

  struct PointerCase {
    const char* url;
    int part;  // which part is asked by pointer
  };
  // Each entry asks for one part by pointer, so each of the six is refused on its own. The first
  // one also has a bad host, and its expected result shows that the refused pointer is reported
  // ahead of the invalid URL.
  for (const PointerCase& c : {PointerCase{"http://a\r\nX: y/", 0}, PointerCase{"http://u:p@h/p?q", 1},
                               PointerCase{"http://u:p@h/p?q", 2}, PointerCase{"http://u:p@h/p?q", 3},
                               PointerCase{"http://u:p@h/p?q", 4}, PointerCase{"http://u:p@h/p?q", 5}}) {
    SCOPED_TRACE(c.part);
    URL_COMPONENTSA parts{};
    DWORD* lengths[] = {&parts.dwSchemeLength, &parts.dwHostNameLength, &parts.dwUserNameLength,
                        &parts.dwPasswordLength, &parts.dwUrlPathLength, &parts.dwExtraInfoLength};
    *lengths[c.part] = 1;
    EXPECT_EQ(VEKSysCrackUrl(c.url, static_cast<DWORD>(std::strlen(c.url)), 0x80000007, &parts), E_INVALIDARG);
    // After a refusal no pointer may have been stored, not even for a part that was not asked for.
    EXPECT_EQ(parts.lpszScheme, nullptr);
    EXPECT_EQ(parts.lpszHostName, nullptr);
    EXPECT_EQ(parts.lpszUrlPath, nullptr);
  }
  URL_COMPONENTSA reportOnly{};
  EXPECT_EQ(VEKSysCrackUrl("http://h/a b", 12, 0x80000007, &reportOnly), 0);  // lengths only: allowed
  // "/a%20b" has 6 characters, so the reported length is that of the coded path, not the 4 of the
  // path as given.
  EXPECT_EQ(reportOnly.dwUrlPathLength, 6u);
}

}  // namespace
