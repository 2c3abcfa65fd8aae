// Downloads on open and uploads on commit through an installed HTTP client: results, what is
// sent, and which files stay.
#include <veksys/httpclient.h>
#include <veksys/lockbytes.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "http/client/http_client_factory.h"
#include "http/drivers/driver_builders.h"
#include "platform/fs/path_text.h"
#include "platform/system/environ.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Local names reach the library as UTF-16, while the fixture builds its paths in UTF-8.
std::u16string Wide(const std::string& text) { return vek::platform::PathUtf8ToUtf16(text); }

// What the fake client answers, and what it was asked.
struct Script {
  // A value other than 0 refuses the URL, so the download ends before Get is called.
  int connection = 0;
  // Returned by Get whether or not a body was stored, so a case can pair a failure such as -404
  // with the text "not found".
  int getResult = 0;
  std::string body;
  // Tells "no body pointer" from "a body of length 0": with an empty body the client still hands
  // out a block holding a single NUL.
  bool nullBody = false;
  int putResult = 0;
  int puts = 0, gets = 0;
  std::string putUrl, putData, getUrl, connectedUrl;
  // The starting -1 differs from the values the tests expect (1 and 0 for flags, 2 for the
  // format), so a field no call has set cannot pass a check.
  int putFlags = -1, putFormat = -1, getFlags = -1;
};
// This is global because the factory is a plain function without arguments, leaving no other way
// to pass a script to the client. Tests replace the whole object to start a new phase with zeroed
// counters.
Script g_script;

// A builder that gives no driver stands for a build in which the library's own client has nothing
// to connect with.
VEKHttpDriverBase* NoDriver(const char*, short, short) { return nullptr; }

// The client holds no state of its own. Answers come from g_script and requests are recorded
// there, so a test can still read them after the library has finished with the client object.
class FakeClient : public VEKHttpClient {
 public:
  int Connection(const char* url) override {
    // Recorded before the answer, so a refused URL is on record too.
    g_script.connectedUrl = url;
    return g_script.connection;
  }
  int Get(const char* url, int flags, char** body, int* length, int*) override {
    ++g_script.gets;
    g_script.getUrl = url;
    g_script.getFlags = flags;
    *body = nullptr;
    *length = 0;
    if (!g_script.nullBody) {
      *body = static_cast<char*>(std::malloc(g_script.body.size() + 1));
      // The extra byte copies the terminating NUL, and it makes the block at least one byte long
      // when the body is empty. The length reported below leaves that byte out.
      std::memcpy(*body, g_script.body.c_str(), g_script.body.size() + 1);
      *length = int(g_script.body.size());
    }
    return g_script.getResult;
  }
  int Put(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
          char** body, int* length) override {
    ++g_script.puts;
    g_script.putUrl = url;
    g_script.putFlags = flags;
    g_script.putFormat = format;
    // The explicit size keeps NUL bytes inside the data. The substituted empty string serves a
    // null pointer that comes with size 0.
    g_script.putData.assign(data != nullptr ? data : "", size_t(size));
    // An upload must pass a place for the keep-alive answer, but it asks for no response body, so
    // the last two pointers have to be null.
    EXPECT_NE(keepAlive, nullptr);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(length, nullptr);
    return g_script.putResult;
  }
};

VEKHttpClient* MakeFake() { return new FakeClient; }

ULARGE_INTEGER At(unsigned long long value) {
  ULARGE_INTEGER v;
  v.QuadPart = value;
  return v;
}

// The fixture directory is the temporary directory, so leftovers of downloads are seen.
class Transfers : public ::testing::Test {
 protected:
  // Runs after dir_ has been constructed, so the fixture directory is made under the original
  // TMPDIR and becomes the temporary directory afterwards. The old value is read before it is
  // overwritten, since TearDown needs it.
  void SetUp() override {
    g_script = Script{};
    hadTmp_ = vek::platform::GetEnvironmentValue("TMPDIR", &oldTmp_);
    vek::platform::SetEnvironmentValue("TMPDIR", dir_.Native().c_str());
    vek::SetFileStreamHttpClientFactory(MakeFake);
  }
  // Both settings are process-wide and would reach later tests. Null is passed when TMPDIR had no
  // value, so it does not come back as an empty string.
  void TearDown() override {
    vek::SetFileStreamHttpClientFactory(nullptr);
    vek::platform::SetEnvironmentValue("TMPDIR", hadTmp_ ? oldTmp_.c_str() : nullptr);
  }
  // Counts the direct entries of the directory, source files made by WriteFile included. The tests
  // that expect 0 therefore create no files themselves.
  size_t Entries() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.Native())) ++n;
    return n;
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before an upload opens it.
  void WriteFile(const std::string& leaf, const std::string& data) {
    std::ofstream(dir_.Native(leaf), std::ios::binary) << data;
  }

  vektest::FsTempDir dir_;
  std::string oldTmp_;
  // Keeps an unset TMPDIR apart from one set to an empty string; oldTmp_ alone could not tell them
  // apart.
  bool hadTmp_ = false;
};

TEST_F(Transfers, ADownloadIsAnUnnamedTemporaryFile) {
  g_script.body = "downloaded body";
  HANDLE handle = INVALID_HANDLE_VALUE;
  ASSERT_EQ(FileDownloadToTemp("http://127.0.0.1/doc.txt", STGM_READ, &handle), S_OK);
  EXPECT_EQ(g_script.connectedUrl, "http://127.0.0.1/doc.txt");
  EXPECT_EQ(g_script.getFlags, 1);
  EXPECT_EQ(Entries(), 0u);  // deleted with its handle, so already without a name
  char buffer[32] = {};
  // The 32-byte request stops at the 15 bytes of the body. The zeroed buffer supplies the
  // terminator that the next line relies on.
  EXPECT_EQ(FileReadEx(handle, buffer, sizeof buffer, 0), 15u);
  EXPECT_EQ(std::string(buffer), "downloaded body");
  EXPECT_EQ(FileClose(handle, STGM_READ), S_OK);
}

TEST_F(Transfers, ALockBytesOpensAUrlThroughItsDownload) {
  g_script.body = "remote";
  HRESULT hr = E_FAIL;
  auto* lb = new VEKFileLockBytes(u"https://127.0.0.1/a/b.bin?x=1", STGM_READ, VEKSTG_OPEN, &hr, nullptr);
  ASSERT_EQ(hr, S_OK);
  // The query string must arrive unchanged, not be cut off as if the URL were a file name.
  EXPECT_EQ(g_script.getUrl, "https://127.0.0.1/a/b.bin?x=1");
  char buffer[16] = {};
  ULONG n = 0;
  // From offset 2 the six-byte body has four bytes left. A short read at the end still returns
  // S_OK, so the count is what tells the caller.
  EXPECT_EQ(lb->ReadAt(At(2), buffer, sizeof buffer, &n), S_OK);
  EXPECT_EQ(std::string(buffer, n), "mote");
  STATSTG st;
  EXPECT_EQ(lb->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 6u);
  lb->Release();
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(Transfers, FailedDownloadsLeaveNoFile) {
  const struct {
    int connection, getResult;
    const char* body;
    bool nullBody;
    HRESULT expected;
  } cases[] = {
      {0, 0, "", false, STG_E_INCOMPLETE},          // an empty body
      {0, 0, "", true, STG_E_INCOMPLETE},           // no body at all
      {0, -404, "not found", false, STG_E_INCOMPLETE},
      {0, E_NOTIMPL, "", true, STG_E_INCOMPLETE},
      {-1, 0, "body", false, static_cast<HRESULT>(0x800704C9)},  // the client refuses the URL
      {E_NOTIMPL, 0, "body", false, static_cast<HRESULT>(0x800704C9)},
  };
  for (const auto& c : cases) {
    // Starts the counters at zero again, so the check of gets below covers this case alone.
    g_script = Script{};
    g_script.connection = c.connection;
    g_script.getResult = c.getResult;
    g_script.body = c.body;
    g_script.nullBody = c.nullBody;
    // Starts as null so that finding INVALID_HANDLE_VALUE afterwards proves the failing call
    // stored it.
    HANDLE handle = nullptr;
    EXPECT_EQ(FileDownloadToTemp("http://127.0.0.1/x", STGM_READ, &handle), c.expected) << c.body;
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    // A refused connection must end the download before any Get; the other failures come after
    // exactly one.
    EXPECT_EQ(g_script.gets, c.connection == 0 ? 1 : 0);
    EXPECT_EQ(Entries(), 0u);
  }
}

TEST_F(Transfers, TheLibrarysOwnClientWithoutADriverRefusesUrls) {
  // Removes the fake that SetUp installed, so the library falls back to its own client.
  vek::SetFileStreamHttpClientFactory(nullptr);
  const vek::http::DriverBuilder previous = vek::http::SetDriverBuilderForTest('W', NoDriver);
  HRESULT hr = E_FAIL;
  auto* lb = new VEKFileLockBytes(u"http://127.0.0.1/doc", STGM_READ, VEKSTG_OPEN, &hr, nullptr);
  EXPECT_EQ(hr, static_cast<HRESULT>(0x800704C9));
  // A failed open still leaves an object with one reference, which the caller has to release.
  lb->Release();
  // The same refusal is reported differently by direction: an upload gives STG_E_CANTSAVE where
  // the open gave 0x800704C9.
  EXPECT_EQ(BufferUpload("x", 1, "http://127.0.0.1/doc"), STG_E_CANTSAVE);
  // The builder table outlives the test. The checks above are EXPECTs, which do not leave the
  // function on failure, so this restore is reached.
  vek::http::SetDriverBuilderForTest('W', previous);
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(Transfers, AnUploadDeletesTheFileOnlyWhenThePutSucceeded) {
  // The length is given because the literal holds a NUL: 9 bytes up to the newline, the NUL, then
  // 6 more make 16. Without it the string would end at the newline.
  const std::string content("line one\n\0binary", 16);
  WriteFile("doc", content);
  const std::u16string local = Wide(dir_.Windows("doc"));
  g_script.putResult = -500;
  EXPECT_EQ(FileUploadAndDelete(local.c_str(), "http://127.0.0.1/put"), STG_E_CANTSAVE);
  // After a failed put the local file may be the last copy of the data, so it must survive. The
  // second upload below also needs it.
  EXPECT_TRUE(fs::exists(dir_.Native("doc")));
  EXPECT_EQ(g_script.putData, content);

  g_script = Script{};
  EXPECT_EQ(FileUploadAndDelete(local.c_str(), "http://127.0.0.1/put"), S_OK);
  EXPECT_FALSE(fs::exists(dir_.Native("doc")));
  EXPECT_EQ(g_script.puts, 1);
  EXPECT_EQ(g_script.putUrl, "http://127.0.0.1/put");
  EXPECT_EQ(g_script.putData, content);
  EXPECT_EQ(g_script.putFlags, 0);
  EXPECT_EQ(g_script.putFormat, 2);

  // An empty file is sent as an empty body.
  WriteFile("empty", "");
  g_script = Script{};
  EXPECT_EQ(FileUploadAndDelete(Wide(dir_.Windows("empty")).c_str(), "http://127.0.0.1/put"), S_OK);
  // The count matters here: putData is empty in a fresh script too, so it could not show by itself
  // that a put took place.
  EXPECT_EQ(g_script.puts, 1);
  EXPECT_EQ(g_script.putData, "");
}

TEST_F(Transfers, AFileThatCannotBeReadIsNotSent) {
  g_script = Script{};
  const HRESULT missing = FileUploadAndDelete(Wide(dir_.Windows("missing")).c_str(), "http://127.0.0.1/put");
  EXPECT_TRUE(FAILED(missing)) << std::hex << missing;
  fs::create_directory(dir_.Native("folder"));
  EXPECT_TRUE(FAILED(FileUploadAndDelete(Wide(dir_.Windows("folder")).c_str(), "http://127.0.0.1/put")));
  EXPECT_TRUE(fs::exists(dir_.Native("folder")));
  // Root passes permission checks, so a file without permissions would still be readable and this
  // part would fail.
  if (::geteuid() != 0) {
    WriteFile("secret", "x");
    fs::permissions(dir_.Native("secret"), fs::perms::none);
    EXPECT_EQ(FileUploadAndDelete(Wide(dir_.Windows("secret")).c_str(), "http://127.0.0.1/put"),
              static_cast<HRESULT>(0x80030005));
    EXPECT_TRUE(fs::exists(dir_.Native("secret")));
  }
  // Covers the failures above together: none of them may reach the client, not even with an empty
  // body.
  EXPECT_EQ(g_script.puts, 0);
}

TEST_F(Transfers, BufferUploadsAndCommits) {
  EXPECT_EQ(BufferUpload("abc", 3, "https://127.0.0.1/b"), S_OK);
  EXPECT_EQ(g_script.putData, "abc");
  EXPECT_EQ(g_script.putFormat, 2);
  g_script.putResult = -403;
  EXPECT_EQ(BufferUpload("abc", 3, "https://127.0.0.1/b"), STG_E_CANTSAVE);

  // A local target is reached by a move that never replaces; a URL target by an upload.
  g_script = Script{};
  WriteFile("a", "first");
  WriteFile("taken", "other");
  const std::u16string a = Wide(dir_.Windows("a"));
  // The refused move must leave "a" in place, because the next commit moves that same file.
  EXPECT_EQ(FileCommitToTarget(a.c_str(), Wide(dir_.Windows("taken")).c_str()), static_cast<HRESULT>(0x800300B7));
  EXPECT_EQ(FileCommitToTarget(a.c_str(), Wide(dir_.Windows("b")).c_str()), S_OK);
  EXPECT_FALSE(fs::exists(dir_.Native("a")));
  EXPECT_TRUE(fs::exists(dir_.Native("b")));
  EXPECT_EQ(g_script.puts, 0);
  // "b" now holds the content of "a", so the put must carry "first". As with a direct upload, the
  // source is deleted once the put has succeeded.
  EXPECT_EQ(FileCommitToTarget(Wide(dir_.Windows("b")).c_str(), u"http://127.0.0.1/up"), S_OK);
  EXPECT_EQ(g_script.putUrl, "http://127.0.0.1/up");
  EXPECT_EQ(g_script.putData, "first");
  EXPECT_FALSE(fs::exists(dir_.Native("b")));
}

}  // namespace
