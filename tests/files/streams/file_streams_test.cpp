// The file streams: result codes of reading, writing and closing, URL downloads through an
// installed client, delete-on-close opens, standard streams, copies, 64-bit sizes, truncation.
#include <veksys/filestreams.h>
#include <veksys/httpclient.h>
#include <veksys/path.h>

#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/streams/file_streams_internal.h"
#include "http/drivers/driver_builders.h"
#include "platform/system/environ.h"
#include "platform/fs/file_ops.h"
#include "tests/platform/fs/fs_temp_dir.h"
#include "tests/support/probe.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check for __has_feature stands in an #if of its own, because a compiler without that macro
// could not parse its use in one joined condition. The second block covers compilers that define
// __SANITIZE_ADDRESS__ instead.
#define VEK_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEK_TEST_ASAN 1
#endif
#ifdef VEK_TEST_ASAN
// Declared by hand so that no sanitizer header is needed. The sanitizer brings its own allocator,
// which the C library's mallinfo2 does not describe.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so an empty result does not prove that
// the file exists.
std::string ReadAll(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& native, const std::string& data) {
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the function returns.
  std::ofstream(native, std::ios::binary) << data;
}

// Counts the direct entries of the directory and does not go down into subdirectories.
size_t EntriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// Bytes the heap holds for the process now.
size_t LiveHeapBytes() {
#ifdef VEK_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  // Large blocks may come from mmap and are counted in hblkhd, smaller ones in uordblks. The sum
  // sees the 8 MiB bodies whichever way malloc serves them.
  return info.uordblks + info.hblkhd;
#endif
}

// A fixture directory that is also the temporary directory, so leftovers are seen.
class FileStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    // The returned flag tells a variable that was not set from one that was set to empty text, so
    // that TearDown can restore either state.
    hadTmp_ = vek::platform::GetEnvironmentValue("TMPDIR", &oldTmp_);
    vek::platform::SetEnvironmentValue("TMPDIR", dir_.Native().c_str());
  }
  void TearDown() override {
    vek::platform::SetEnvironmentValue("TMPDIR", hadTmp_ ? oldTmp_.c_str() : nullptr);
    // The factory is process-wide. Left in place, it would hand fake clients to tests that did not
    // ask for them.
    vek::SetFileStreamHttpClientFactory(nullptr);
  }

  // Members are destroyed after TearDown, so TMPDIR points away from this directory before the
  // directory object goes.
  vektest::FsTempDir dir_;
  std::string oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(FileStreams, ReadWriteGetcAndCloseGiveTheirResultCodes) {
  const std::string name = dir_.Windows("codes.bin");
  QELSysFileDescriptor d;
  ASSERT_EQ(QELSysFOpen(name.c_str(), "w+b", d, 0), S_OK);
  ASSERT_NE(d.m_pFile, nullptr);
  // The odd start value shows that the call writes the count itself, even when it transfers
  // nothing.
  unsigned n = 99;
  EXPECT_EQ(QELSysFWrite(d, "abc", 0, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(QELSysFWrite(d, "abcdef", 6, &n), S_OK);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(QELSysFPutc(d, '\n'), S_OK);
  EXPECT_EQ(QELSysFPuts("line two\n", d), S_OK);
  // C streams opened for update need a seek or a flush between writing and reading. Without this
  // step the reads below would be undefined.
  ASSERT_EQ(QELSysFSeek(d, 0, SEEK_SET), S_OK);

  char buf[16] = {};
  n = 99;
  EXPECT_EQ(QELSysFRead(d, buf, 0, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(QELSysFRead(d, buf, 3, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "abc");
  int c = 0;
  EXPECT_EQ(QELSysFGetc(d, &c), S_OK);
  EXPECT_EQ(c, 'd');
  // The reads above took abc and d from abcdef, so the rest of the first line is ef with its line
  // break, which FGets keeps.
  EXPECT_EQ(QELSysFGets(buf, sizeof buf, d), S_OK);
  EXPECT_STREQ(buf, "ef\n");
  // A short read at the end that read something is complete; the next one reads nothing.
  EXPECT_EQ(QELSysFRead(d, buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "line two\n");
  // The read before asked for 16 bytes and got the 9 that were left, which set the end-of-file
  // mark.
  EXPECT_TRUE(QELSysFEof(d));
  EXPECT_EQ(QELSysFRead(d, buf, sizeof buf, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(QELSysFGetc(d, &c), S_FALSE);
  EXPECT_EQ(c, EOF);
  EXPECT_EQ(QELSysFGets(buf, sizeof buf, d), S_FALSE);

  EXPECT_EQ(QELSysFClose(d), S_OK);
  EXPECT_EQ(d.m_pFile, nullptr);
  // The first close set m_pFile to null, so a second close is harmless and says S_FALSE instead of
  // an error.
  EXPECT_EQ(QELSysFClose(d), S_FALSE);
  // A closed descriptor reads and writes nothing.
  EXPECT_EQ(QELSysFRead(d, buf, 1, &n), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  EXPECT_EQ(QELSysFWrite(d, "x", 1, &n), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  // A closed descriptor counts as being at its end, so a loop that runs until end of file stops.
  EXPECT_TRUE(QELSysFEof(d));
}

TEST_F(FileStreams, StreamErrorsAreSystemErrors) {
  WriteAll(dir_.Native("ro.txt"), "data");
  QELSysFileDescriptor d;
  ASSERT_EQ(QELSysFOpen(dir_.Windows("ro.txt").c_str(), "rb", d, 0), S_OK);
  unsigned n = 0;
  // Writing a stream opened for reading: EBADF, the invalid-handle error.
  EXPECT_EQ(QELSysFWrite(d, "x", 1, &n), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  // 99 is no valid origin for a seek, and the stream's error for it is turned into the matching
  // Windows code. The stream can still be closed normally afterwards.
  EXPECT_EQ(QELSysFSeek(d, 0, 99), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(QELSysFClose(d), S_OK);

  const struct {
    const char* name;
    const char* mode;
    HRESULT expected;
  } cases[] = {
      {"missing.txt", "rb", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"nodir\\missing.txt", "rb", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {"ro.txt", "rq", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
      {"", "rb", HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)},
  };
  for (const auto& c : cases) {
    // The empty name is passed on as it is. Joined with the directory it would name the directory
    // and test something else.
    const std::string name = *c.name != 0 ? dir_.Windows(c.name) : std::string();
    QELSysFileDescriptor e;
    EXPECT_EQ(QELSysFOpen(name.c_str(), c.mode, e, 0), c.expected) << c.name << " " << c.mode;
    EXPECT_EQ(e.m_pFile, nullptr);
  }
}

TEST_F(FileStreams, UrlsOpenedForWritingAreRefused) {
  // The mode is searched beyond its first letter: r+w starts as a read mode but is refused because
  // of its w. Both the Unicode and the narrow overload are tried.
  for (const char* mode : {"w", "wb", "a", "r+w", "ab+"}) {
    QELSysFileDescriptor d;
    EXPECT_EQ(QELSysFOpen(VEKUnicodeString("https://example.invalid/x"), mode, d, 0), E_ACCESSDENIED) << mode;
    EXPECT_EQ(QELSysFOpen("http://example.invalid/x", mode, d, 0), E_ACCESSDENIED) << mode;
    EXPECT_EQ(d.m_pFile, nullptr);
  }
}

// A client of the download tests: answers what the test set, records what it was asked.
struct FakeGet {
  // What Get returns: 0 for success, a negated HTTP status such as -404, or a failed HRESULT
  // stored as an int.
  int result = 0;
  std::string body;
  // When set, Get leaves the caller's body pointer untouched, which imitates a request that
  // brought no data.
  bool nullBody = false;
  std::string url;
  // Starts at a value that no test expects, so finding 1 later proves that Get was called.
  // keepAliveGiven starts as true for the same reason.
  int option = -1;
  bool keepAliveGiven = true;
  int made = 0, deleted = 0;
};
// The factory is a plain function without a context argument, so the fake's settings and records
// have to be global. Tests assign a new FakeGet before they rely on the counters.
FakeGet g_fake;

class FakeClient : public VEKHttpClient {
 public:
  // Counting here shows whether the stream code deletes the client it got from the factory.
  ~FakeClient() override { ++g_fake.deleted; }
  int Get(const char* url, int flags, char** body, int* length, int* keepAlive) override {
    g_fake.url = url;
    g_fake.option = flags;
    g_fake.keepAliveGiven = keepAlive != nullptr;
    if (!g_fake.nullBody) {
      *body = static_cast<char*>(std::malloc(g_fake.body.size() + 1));
      // The block comes from malloc and passes to the caller, who has to free it. It is one byte
      // longer than the reported length, for a closing zero.
      std::memcpy(*body, g_fake.body.data(), g_fake.body.size());
      (*body)[g_fake.body.size()] = 0;
    }
    *length = int(g_fake.body.size());
    return g_fake.result;
  }
};

// Stands for a platform on which no HTTP driver can be built.
VEKHttpDriverBase* NoDriver(const char*, short, short) { return nullptr; }

VEKHttpClient* MakeFake() {
  ++g_fake.made;
  return new FakeClient;
}
// A factory that fails to make a client, which the open reports as out of memory.
VEKHttpClient* MakeNone() { return nullptr; }

TEST_F(FileStreams, DownloadReadsTheBodyFromItsFirstByte) {
  g_fake = FakeGet{};
  g_fake.body = "downloaded content\nsecond line";
  vek::SetFileStreamHttpClientFactory(MakeFake);
  // The query names another URL: the name is still a URL.
  const char* url = "http://h.invalid/get?u=http://x.invalid/y";
  QELSysFileDescriptor d;
  ASSERT_EQ(QELSysFOpen(VEKUnicodeString(url), "rb", d, 0), S_OK);
  // The URL reaches the client unchanged, including the second URL inside its query.
  EXPECT_EQ(g_fake.url, url);
  EXPECT_EQ(g_fake.option, 1);
  EXPECT_FALSE(g_fake.keepAliveGiven);
  EXPECT_EQ(g_fake.made, 1);
  // The client is already deleted when the open returns, so the stream cannot depend on it for
  // later reads.
  EXPECT_EQ(g_fake.deleted, 1);
  __int64 at = -1;
  EXPECT_EQ(QELSysFTell(d, &at), S_OK);
  // The body was written through this same file, so the position has to be put back to the start
  // before the caller gets the stream.
  EXPECT_EQ(at, 0);
  char buf[64] = {};
  unsigned n = 0;
  EXPECT_EQ(QELSysFRead(d, buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), g_fake.body);
  // The copy is a temporary file that is already gone from the directory.
  EXPECT_EQ(EntriesIn(dir_.Native()), 0u);
  EXPECT_EQ(QELSysFClose(d), S_OK);

  // The path form takes the path's URL type.
  QELSysPath path;
  ASSERT_EQ(path.Set("https://h.invalid/file.bin"), S_OK);
  ASSERT_EQ(QELSysFOpen(path, "r", d, 0), S_OK);
  EXPECT_EQ(g_fake.url, "https://h.invalid/file.bin");
  EXPECT_EQ(QELSysFClose(d), S_OK);
}

TEST_F(FileStreams, FailedDownloadsLeaveNoFileAndFreeTheBody) {
  vek::SetFileStreamHttpClientFactory(MakeFake);
  const struct {
    const char* what;
    int result;
    const char* body;
    bool nullBody;
    HRESULT expected;
  } cases[] = {
      {"empty body", 0, "", false, E_FAIL},
      {"no body", 0, "", true, E_FAIL},
      {"HTTP 404 with a body", -404, "<html>not found</html>", false, E_FAIL},
      {"failed before an answer", static_cast<int>(0x80072EE7u), "", true, static_cast<HRESULT>(0x80072EE7u)},
  };
  for (const auto& c : cases) {
    // A new record for each case sets the counters back to zero. Without it the check for one
    // deletion would fail from the second case on.
    g_fake = FakeGet{};
    g_fake.result = c.result;
    g_fake.body = c.body;
    g_fake.nullBody = c.nullBody;
    QELSysFileDescriptor d;
    // A negated HTTP status becomes E_FAIL even when a body came with it, and so does a success
    // without data. A result that is already a failed HRESULT, such as 0x80072EE7, is passed on
    // unchanged.
    EXPECT_EQ(QELSysFOpen("https://h.invalid/a", "rb", d, 0), c.expected) << c.what;
    EXPECT_EQ(d.m_pFile, nullptr) << c.what;
    EXPECT_EQ(g_fake.deleted, 1) << c.what;
    EXPECT_EQ(EntriesIn(dir_.Native()), 0u) << c.what;
  }

  // A large body, refused: its block is freed all the same.
  g_fake = FakeGet{};
  g_fake.result = -500;
  g_fake.body.assign(8 << 20, 'b');
  // Measured after the 8 MiB body was built, so the fake's own copy is in both readings and
  // cancels out.
  const size_t before = LiveHeapBytes();
  for (int i = 0; i < 4; ++i) {
    QELSysFileDescriptor d;
    EXPECT_EQ(QELSysFOpen("http://h.invalid/big", "rb", d, 0), E_FAIL);
  }
  // One leaked body would add 8 MiB and four would add 32 MiB. The 4 MiB margin lets small
  // allocations pass but not a single leak.
  EXPECT_LT(LiveHeapBytes(), before + (4u << 20));
  // And after a successful download.
  g_fake.result = 0;
  for (int i = 0; i < 4; ++i) {
    QELSysFileDescriptor d;
    ASSERT_EQ(QELSysFOpen("http://h.invalid/big", "rb", d, 0), S_OK);
    ULONGLONG size = 0;
    EXPECT_EQ(QELSysFSize(d, &size), S_OK);
    // The size is checked so that the memory comparison below is about complete downloads and not
    // about opens that stopped early.
    EXPECT_EQ(size, 8u << 20);
    EXPECT_EQ(QELSysFClose(d), S_OK);
  }
  EXPECT_LT(LiveHeapBytes(), before + (4u << 20));
}

TEST_F(FileStreams, FailedWriteOfTheBodyGivesCannotMake) {
  g_fake = FakeGet{};
  // 64 KiB against the 4096 byte limit below, so the write has to fail even if part of it gets
  // through.
  g_fake.body.assign(64 << 10, 'w');
  vek::SetFileStreamHttpClientFactory(MakeFake);
  // A file-size limit below the body makes the write fail (EFBIG instead of the signal).
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore{}, previous{};
  // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error that
  // the open can report.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit small = old;
  // Lowering just the soft limit keeps the hard one as it was, so a process without special rights
  // can raise the soft limit again.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  QELSysFileDescriptor d;
  const HRESULT hr = QELSysFOpen("https://h.invalid/w", "rb", d, 0);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  // Checked after the limit and the signal handler are restored, so that the test's own output is
  // not cut. 0x80070052 is the HRESULT of Windows error 82, cannot make.
  EXPECT_EQ(hr, static_cast<HRESULT>(0x80070052u));
  EXPECT_EQ(d.m_pFile, nullptr);
  EXPECT_EQ(g_fake.deleted, 1);
  EXPECT_EQ(EntriesIn(dir_.Native()), 0u);
}

TEST_F(FileStreams, UrlWithoutAClientFailsCleanly) {
  QELSysFileDescriptor d;
  // The library's own client without a driver answers -1: the open fails with E_FAIL.
  const vek::http::DriverBuilder previous = vek::http::SetDriverBuilderForTest('W', NoDriver);
  EXPECT_EQ(QELSysFOpen("https://h.invalid/a", "rb", d, 0), E_FAIL);
  // The builder is process-wide, so it is put back right after the one open that needs it gone.
  vek::http::SetDriverBuilderForTest('W', previous);
  EXPECT_EQ(d.m_pFile, nullptr);
  vek::SetFileStreamHttpClientFactory(MakeNone);
  EXPECT_EQ(QELSysFOpen("http://h.invalid/a", "rb", d, 0), E_OUTOFMEMORY);
  EXPECT_EQ(d.m_pFile, nullptr);
  EXPECT_EQ(EntriesIn(dir_.Native()), 0u);
}

TEST_F(FileStreams, FlagsMakeADeleteOnCloseFile) {
  const std::string native = dir_.Native("kept.txt");
  WriteAll(native, "old content");
  QELSysFileDescriptor d;
  // The mode is not used: the file opens for reading and writing, truncated.
  ASSERT_EQ(QELSysFOpen(dir_.Windows("kept.txt").c_str(), "rb", d, 1), S_OK);
  // Starts at 99 so that the 0 below must come from the call. It shows that the old content was
  // cut although the mode said rb.
  ULONGLONG size = 99;
  EXPECT_EQ(QELSysFSize(d, &size), S_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(QELSysFWrite(d, "new", 3), S_OK);
  ASSERT_EQ(QELSysFSeek(d, 0, SEEK_SET), S_OK);
  char buf[4] = {};
  unsigned n = 0;
  EXPECT_EQ(QELSysFRead(d, buf, 3, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "new");
  EXPECT_EQ(QELSysFClose(d), S_OK);
  // The file existed before the open and is still removed at close: the flag applies to the file
  // of that name, not just to new ones.
  EXPECT_FALSE(fs::exists(native));

  // An empty name gives a new temporary file.
  ASSERT_EQ(QELSysFOpen(VEKUnicodeString(), nullptr, d, 7), S_OK);
  EXPECT_EQ(QELSysFWrite(d, "tmp", 3), S_OK);
  // The stream is still open here, yet the directory is empty. The temporary file has no name
  // left, so nothing remains even if the process ends early.
  EXPECT_EQ(EntriesIn(dir_.Native()), 0u);
  EXPECT_EQ(QELSysFClose(d), S_OK);
}

TEST_F(FileStreams, CreateTempFileNamesAFileInTheDirectory) {
  QELSysFileDescriptor d;
  QELSysPath dir;
  ASSERT_EQ(dir.Set(dir_.Windows().c_str()), S_OK);
  const VEKUnicodeString prefix("ABCDE");
  ASSERT_EQ(QELSysCreateTempFile(d, dir, &prefix), S_OK);
  VEKUnicodeString name;
  // The path argument is input and output: it went in as the directory and now names the new file.
  ASSERT_EQ(dir.GetAsString(name), S_OK);
  const std::string text = name.ConvertToChar();
  // Just the last part of the directory name is searched for, because the path is in Windows form
  // and the native name is not.
  EXPECT_NE(text.find(fs::path(dir_.Native()).filename().string()), std::string::npos) << text;
  EXPECT_NE(text.find("\\ABC"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 4), ".TMP");
  // "a+": reads anywhere, writes at the end.
  EXPECT_EQ(QELSysFWrite(d, "0123", 4), S_OK);
  ASSERT_EQ(QELSysFSeek(d, 1, SEEK_SET), S_OK);
  // The seek to 1 does not matter for writing. An overwrite would give 0453, while appending gives
  // the 012345 expected below.
  EXPECT_EQ(QELSysFWrite(d, "45", 2), S_OK);
  ASSERT_EQ(QELSysFSeek(d, 0, SEEK_SET), S_OK);
  char buf[8] = {};
  unsigned n = 0;
  EXPECT_EQ(QELSysFRead(d, buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "012345");
  EXPECT_EQ(QELSysFClose(d), S_OK);
  EXPECT_EQ(EntriesIn(dir_.Native()), 0u);

  // A path that is no directory is replaced by the temporary directory.
  QELSysPath none;
  // The path was never set, so it names no directory, and after the call it holds the name of the
  // file in the temporary directory.
  ASSERT_EQ(QELSysCreateTempFile(d, none), S_OK);
  ASSERT_EQ(none.GetAsString(name), S_OK);
  EXPECT_NE(std::string(name.ConvertToChar()).find(fs::path(dir_.Native()).filename().string()), std::string::npos);
  EXPECT_EQ(QELSysFClose(d), S_OK);
}

TEST_F(FileStreams, StandardStreamsReachTheDescriptorAndStayOpen) {
  for (const char* name : {"VEKSysSTDOUT", "VEKSysSTDERR"}) {
    // A child process is used so that its real descriptors 1 and 2 can be captured.
    const vek::test::ProbeResult r = vek::test::RunProbe("file_stream_probe", {name});
    ASSERT_EQ(r.exitCode, 0) << name;
    const std::string& got = std::strcmp(name, "VEKSysSTDOUT") == 0 ? r.out : r.err;
    // The order proves two things. The close flushed the stream, or its text would come second or
    // be missing, and it left the descriptor open, or the last write would fail.
    EXPECT_EQ(got, "through the stream;after the close") << name;
  }
}

TEST_F(FileStreams, CopiesFilesWithTheirTimes) {
  std::string big(200 * 1024, '\0');
  // The product alone repeats after 256 bytes. The slow second term shifts the pattern, so a block
  // that is copied twice or out of place changes the content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 251);
  WriteAll(dir_.Native("big.bin"), big);
  WriteAll(dir_.Native("empty.bin"), "");
  // The access and write times differ on purpose: a copy that swaps them fails the two checks
  // below.
  ASSERT_TRUE(vek::platform::SetFileTimes(dir_.Windows("big.bin"), 1000000000, 1200000000));
  const struct {
    const char* from;
    const char* to;
    int flags;
    size_t size;
  } cases[] = {{"empty.bin", "empty.copy", 0, 0}, {"big.bin", "big.copy", 1, big.size()}};
  for (const auto& c : cases) {
    QELSysPath from, to;
    ASSERT_EQ(from.Set(dir_.Windows(c.from).c_str()), S_OK);
    ASSERT_EQ(to.Set(dir_.Windows(c.to).c_str()), S_OK);
    EXPECT_EQ(QELSysFCopy(from, to, c.flags), S_OK) << c.from;
    // Bit 1 of the flags asks for the times to be copied, so they are checked for big.bin alone.
    if (c.flags & 1) {
      // Before the content is read back, which may move the access time.
      vek::platform::FileInformation info;
      ASSERT_TRUE(vek::platform::GetFileInformation(dir_.Windows(c.to), info));
      EXPECT_EQ(info.lastWriteTime, vek::platform::FileTimeFromUnix(1200000000, 0));
      EXPECT_EQ(info.lastAccessTime, vek::platform::FileTimeFromUnix(1000000000, 0));
    }
    EXPECT_EQ(ReadAll(dir_.Native(c.to)), c.size == 0 ? std::string() : big) << c.from;
  }
  // Onto itself the source is not emptied.
  QELSysPath same;
  ASSERT_EQ(same.Set(dir_.Windows("big.bin").c_str()), S_OK);
  // Opening the target for writing would cut the file before it is read, so the call has to notice
  // that both paths name one file before that.
  EXPECT_EQ(QELSysFCopy(same, same, 0), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(ReadAll(dir_.Native("big.bin")), big);

  // The descriptor form: S_FALSE when the source is at its end.
  QELSysFileDescriptor in, out;
  ASSERT_EQ(QELSysFOpen(dir_.Windows("big.bin").c_str(), "rb", in, 0), S_OK);
  ASSERT_EQ(QELSysFOpen(VEKUnicodeString(), nullptr, out, 1), S_OK);
  EXPECT_EQ(QELSysFCopy(in, out), S_OK);
  // The copy starts at the current position of in, which the first call left at the end. S_FALSE
  // therefore means that nothing was copied, not that something failed.
  EXPECT_EQ(QELSysFCopy(in, out), S_FALSE);
  __int64 at = 0;
  EXPECT_EQ(QELSysFTell(out, &at), S_OK);
  // The output is left standing after the last byte written and is not rewound.
  EXPECT_EQ(at, __int64(big.size()));
  EXPECT_EQ(QELSysFClose(in), S_OK);
  EXPECT_EQ(QELSysFClose(out), S_OK);
}

TEST_F(FileStreams, SizesAre64BitOnASparseFile) {
  QELSysFileDescriptor d;
  ASSERT_EQ(QELSysFOpen(dir_.Windows("sparse.bin").c_str(), "w+b", d, 0), S_OK);
  // 5 GiB is 0x140000000, which needs more than 32 bits. Its low 32 bits are the 0x40000000
  // expected from the 32-bit size below.
  const __int64 fiveGiB = 5ll << 30;
  const HRESULT grown = QELSysFTruncate(d, fiveGiB);
  // Some file systems do not support sparse files or files of this size. That says nothing about
  // the stream code, so the test is skipped after closing the file.
  if (FAILED(grown)) {
    QELSysFClose(d);
    GTEST_SKIP() << "the file system refuses a sparse 5 GiB file: 0x" << std::hex << grown;
  }
  ULONGLONG size64 = 0;
  unsigned size32 = 0;
  EXPECT_EQ(QELSysFSize(d, &size64), S_OK);
  EXPECT_EQ(size64, ULONGLONG(fiveGiB));
  EXPECT_EQ(QELSysFSize(d, &size32), S_OK);
  EXPECT_EQ(size32, 0x40000000u);  // the low part

  ASSERT_EQ(QELSysFSeek(d, fiveGiB - 1, SEEK_SET), S_OK);
  __int64 at64 = 0;
  LONG at32 = 0;
  EXPECT_EQ(QELSysFTell(d, &at64), S_OK);
  EXPECT_EQ(at64, fiveGiB - 1);
  // 5 GiB - 1 does not fit into a LONG. The position form reports this as an error, unlike the
  // 32-bit size form, which gives the low part.
  EXPECT_EQ(QELSysFTell(d, &at32), HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW));
  EXPECT_EQ(QELSysFPutc(d, 'z'), S_OK);
  // The z overwrote the last byte without growing the file, so one byte back from the end lands on
  // it. The seek also allows the change from writing to reading.
  ASSERT_EQ(QELSysFSeek(d, -1ll, SEEK_END), S_OK);
  EXPECT_EQ(QELSysFFlush(d), S_OK);
  int c = 0;
  EXPECT_EQ(QELSysFGetc(d, &c), S_OK);
  EXPECT_EQ(c, 'z');

  // A low part of 0xFFFFFFFF is a size, not a failure.
  ASSERT_EQ(QELSysFTruncate(d, 0x1FFFFFFFFll), S_OK);
  // The file is 0x1FFFFFFFF bytes long. Its low part has the value with which the Windows size
  // function reports failure, so the value alone must not be taken for an error.
  EXPECT_EQ(QELSysFSize(d, &size32), S_OK);
  EXPECT_EQ(size32, 0xFFFFFFFFu);
  EXPECT_EQ(QELSysFClose(d), S_OK);
}

TEST_F(FileStreams, TruncateAfterBufferedWritesKeepsTheNewEnd) {
  QELSysFileDescriptor d;
  ASSERT_EQ(QELSysFOpen(dir_.Windows("t.txt").c_str(), "w+b", d, 0), S_OK);
  EXPECT_EQ(QELSysFWrite(d, "hello world", 11), S_OK);  // still in the stream's buffer
  ULONGLONG size = 99;
  EXPECT_EQ(QELSysFSize(d, &size), S_OK);
  // The size is that of the system's file. The 11 bytes are still in the stream's buffer and do
  // not count yet.
  EXPECT_EQ(size, 0u);
  // The buffered text has to be written out before the cut. Otherwise it would reach the file
  // later and bring back what was cut off.
  EXPECT_EQ(QELSysFTruncate(d, 5), S_OK);
  EXPECT_EQ(QELSysFSize(d, &size), S_OK);
  EXPECT_EQ(size, 5u);
  // Later writes go on at the new end.
  EXPECT_EQ(QELSysFPuts("!", d), S_OK);
  EXPECT_EQ(QELSysFClose(d), S_OK);
  // The position moves to the new end along with the cut. Left at 11, the exclamation mark would
  // land behind a gap of zero bytes.
  EXPECT_EQ(ReadAll(dir_.Native("t.txt")), "hello!");

  EXPECT_EQ(QELSysFTruncate(d, 0), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  // A memory stream has no system file.
  char mem[8];
  QELSysFileDescriptor m;
  // fmemopen gives a stream without a file descriptor, so calls that need the system's file have
  // nothing to work on, while closing works as usual.
  m.m_pFile = ::fmemopen(mem, sizeof mem, "w+");
  ASSERT_NE(m.m_pFile, nullptr);
  EXPECT_EQ(QELSysFSize(m, &size), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  EXPECT_EQ(QELSysFTruncate(m, 1), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  EXPECT_EQ(QELSysFClose(m), S_OK);
}

}  // namespace
