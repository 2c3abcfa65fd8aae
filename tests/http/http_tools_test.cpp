// The error returns, the predicates, header-name lower-casing, and the tools' trace lines and
// once-per-process values in probe processes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <veksys/httptools.h>

#include "tests/support/probe.h"

namespace {

using vek::test::ProbeResult;
using vek::test::RunProbe;

TEST(ErrorReturns, TurnCodesIntoHResults) {
  struct Case {
    LONG code;
    HRESULT result;
  };
  // 12002 is 0x2EE2 and goes into the low word under 0x8007; codes that are already negative pass
  // unchanged. 0 becomes 0x80070000, still a failure, so calling this never reports success by
  // accident.
  const Case cases[] = {{12002, static_cast<HRESULT>(0x80072EE2u)},
                        {static_cast<LONG>(0x80004005u), E_FAIL},
                        {0, static_cast<HRESULT>(0x80070000u)},
                        {-1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ReturnHR(0, nullptr, "w", "x", c.code, true), c.result);
  }
  QELSysTrace* empty = nullptr;
  // Unlike ReturnHR, this one rewrites a code that is already an HRESULT: the low word 0x4005 is
  // kept and the upper half becomes 0x8007. 12029 is 0x2EFD.
  EXPECT_EQ(ReturnGetLastError(&empty, true, "[%08u] %x", 0, 0x80004005u), static_cast<HRESULT>(0x80074005u));
  EXPECT_EQ(ReturnGetLastError(&empty, false, nullptr, 0, 12029), static_cast<HRESULT>(0x80072EFDu));
  EXPECT_EQ(ReturnOUTOFMEMORY(0, &empty, "w", "x", true), E_OUTOFMEMORY);
  int handle = 0;
  // The handle comes back untouched, so a caller can trace and return it in one statement.
  EXPECT_EQ(ReturnSession(0, &empty, "w", "x", &handle, true), &handle);
}

TEST(WebServiceAnswered, TellsAnswersFromFailures) {
  struct Case {
    int result;
    bool answered;
  };
  // The cases sit on the edges: 0 and above count as answered, and so do -200 to -499, such as
  // -404, while -199 and -500 fall just outside.
  const Case cases[] = {{0, true},     {5, true},     {-1, false},  {-199, false}, {-200, true},
                        {-404, true},  {-499, true},  {-500, false}, {static_cast<int>(0x80004005u), false}};
  for (const Case& c : cases) EXPECT_EQ(HasWebServiceAnswered(c.result), c.answered) << c.result;
}

TEST(LowerHeaderNames, LowersNamesAfterTheStatusLineOnly) {
  struct Case {
    const char* block;
    const char* lowered;
  };
  // The first line counts as the status line only if it has a line end. A line that begins with a
  // space continues the one before and has no name to lower, and values keep their case
  // throughout.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: Text/HTML\r\n", "HTTP/1.1 200 OK\r\ncontent-type: Text/HTML\r\n"},
      {"HTTP/1.1 200 OK\nX-A: B\nX-B: C", "HTTP/1.1 200 OK\nx-a: B\nx-b: C"},
      {"Content-Type: Text/HTML", "content-type: Text/HTML"},  // one line without a line end
      {"Status: Moved\r\n", "Status: Moved\r\n"},              // one line ended: the status line
      {"HTTP/1.1 200 OK\r\n Folded Value\r\nA-B: C", "HTTP/1.1 200 OK\r\n Folded Value\r\na-b: C"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    std::string block = c.block;
    // Changes the letters in place, so the length stays the same and the buffer must be writable.
    VEKHttpLowerHeaderNames(block.data());
    EXPECT_EQ(block, c.lowered);
  }
  // Null is allowed and does nothing; the test is that the call returns.
  VEKHttpLowerHeaderNames(nullptr);
}

TEST(RequestIds, StartAtOneInEachProcess) {
  // Run twice because a number kept anywhere outside the process would make the second run print 3
  // and 4.
  for (int run = 0; run < 2; ++run) {
    const ProbeResult r = RunProbe("http_probe", {"ids"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "ids:1 2\n");
  }
}

TEST(ExitFlags, AreSetOnceAndStaySet) {
  const ProbeResult r = RunProbe("http_probe", {"flags"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "exit:0 callbacks:0\nset:0 on-exit:0\nexit:1 callbacks:1\n");
}

TEST(DlgWebView, IsSetWhateverItsValue) {
  // The variable's presence counts: empty and "0" both turn it on, and just its removal turns it
  // off.
  EXPECT_EQ(RunProbe("http_probe", {"webview"}, {"QELSysDlgWebView="}).out, "webview:1\n");
  EXPECT_EQ(RunProbe("http_probe", {"webview"}, {"QELSysDlgWebView=0"}).out, "webview:1\n");
  EXPECT_EQ(RunProbe("http_probe", {"webview"}, {}, {"QELSysDlgWebView"}).out, "webview:0\n");
}

TEST(ToolsTrace, NumbersLinesAndMasksEveryCredential) {
  const ProbeResult r = RunProbe("http_probe", {"trace"}, {"QELSysTrace=-E HTTP"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "hr:80072EE2\nhr:80074005\nhr:8007000E\ncode:80004005\ncode:80070057\nclosed:1\n");
  const std::string& err = r.err;
  // Looked for as pieces of the output, without the closing parenthesis where the masked part runs
  // to the end of the text. The line numbered 7 shows the converted code 0x80074005, not the
  // 0x80004005 passed in.
  for (const char* line : {
           "[00000042]\tVEKHttpWDriver::Connect (InternetConnect Error 0x80072ee2)",
           "[00000007]\tVEKHttpWDriver::Connect (InternetAttemptConnect Error 0x80074005)",
           "[00000003]\tWhere (E_OUTOFMEMORY on buffer)",
           "[00000004]\tVEKHttpSessionCache::Get (Found Session 0x0000000000ABCDEF)",
           "[00000005]\tVEKHttpWDriver::Open (http://u:***@h/?ticket=*** Error 0x80004005)",
           "[00000006]\tRequest (http://u:***@h/?ticket=***",
           "[00000006]\tRequest (Authorization: ***",
           "[00000006]\tRequest (cookie: ***",
           "[00000006]\tRequest (Set-Cookie: ***",
           "Host: h\r\nAuthorization: ***\r\ncookie: ***\r\nSet-Cookie: ***",
           "[00000000]\tVEKSysCodeUrl (Corrupted Url Error 0x80004005)",
           "[00000000]\tVEKSysCodeUrl (E_INVALIDARG Error 0x80070057)",
           "[00000008]\tClosing (done Error 0x80070001)",
       }) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
  // "Path=/" is in the list because the whole value of a Set-Cookie header is masked, its
  // attributes too.
  for (const char* secret : {"s3cret", "dTpw", "ST-1", "a=1", "s=2", "Path=/"})
    EXPECT_EQ(err.find(secret), std::string::npos) << secret << "\n" << err;
  // Error lines carry their source position, warnings none.
  const size_t error = err.find("[00000042]");
  ASSERT_NE(error, std::string::npos);
  // On the first line rfind finds nothing, and npos + 1 wraps to 0, so the text still starts at
  // the beginning.
  const size_t lineStart = err.rfind('\n', error);
  EXPECT_NE(err.substr(lineStart + 1, error - lineStart).find("http_tools.cpp"), std::string::npos) << err;
}

}  // namespace
