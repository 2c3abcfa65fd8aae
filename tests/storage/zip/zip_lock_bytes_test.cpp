// The zip I/O over lock bytes (minizip's file functions) and the zip entry lock bytes, driven
// through a small archive of the test's own over minizip's stdio functions.
#include <veksys/zipfile.h>

#include <gtest/gtest.h>
#include <ioapi.h>
#include <unzip.h>
#include <zip.h>

#include <string>
#include <vector>

#include <veksys/memlockbytes.h>
#include <veksys/path.h>
#include <veksys/unicodestring.h>
#include <veksys/zipentry.h>

#include "tests/storage/zip/zip_fixture.h"

using namespace ziptest;

namespace {

// An archive read with minizip directly: the slots the entry lock bytes uses, recording what it
// is asked.
class TestArchive : public QELSysZipFile {
 public:
  // Opens straight from disk with minizip's own stdio functions, so none of the lock bytes code
  // has a part in what the archive returns. The bool behind deleted must outlive the archive,
  // since the destructor writes to it.
  explicit TestArchive(const fs::path& path, bool* deleted = nullptr) : m_deleted(deleted) {
    m_handle = unzOpen64(path.c_str());
  }
  // Sets the caller's flag last; a test reads it to learn at which Release of the entry the
  // archive was deleted.
  ~TestArchive() override {
    if (m_handle != nullptr) unzClose(m_handle);
    if (m_deleted != nullptr) *m_deleted = true;
  }

  // Counts the attempt before looking for the name, so a failed open shows in opens too. The name
  // goes from UTF-16 to the UTF-8 minizip compares, and the last argument 1 makes the match
  // case-sensitive.
  HRESULT OpenFileInZip(const char16_t* name, int, DWORD) override {
    ++opens;
    VEKUnicodeString text;
    text.BuildFromWChar(name);
    if (unzLocateFile(m_handle, Utf8(text).c_str(), 1) != UNZ_OK) return ZIP_E_NOTFOUND;
    return unzOpenCurrentFile(m_handle) == UNZ_OK ? S_OK : ZIP_E_CANTOPENENTRY;
  }
  HRESULT GetCurrentInfo(fz_info_s* info) override {
    unz_file_info64 entry;
    if (unzGetCurrentFileInfo64(m_handle, &entry, info->name, sizeof info->name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return E_FAIL;
    }
    info->crc = entry.crc;
    // The field has 32 bits, so 0xFFFFFFFF stands for a size that does not fit. reportLarge gives
    // that answer for a small entry, which spares the tests a 4 GiB archive.
    info->uncompressedSize = reportLarge || entry.uncompressed_size >= 0xFFFFFFFFull
                                 ? 0xFFFFFFFFu
                                 : uint32_t(entry.uncompressed_size);
    info->compressedSize = uint32_t(entry.compressed_size);
    return S_OK;
  }
  // Records the length asked for, not the length delivered: a short read and the empty one at the
  // end of the entry both appear in reads at full size.
  HRESULT ReadBufferInZip(void* bytes, unsigned long long length, unsigned long long* count) override {
    reads.push_back(length);
    const int n = unzReadCurrentFile(m_handle, bytes, unsigned(length));
    *count = n > 0 ? unsigned(n) : 0;
    // minizip returns a byte count, 0 at the end and a negative code on failure, so only n < 0
    // becomes an error; the end is S_OK with a count of 0.
    return n < 0 ? ZipResultToHRESULT(n) : S_OK;
  }
  HRESULT CloseFileInZip() override { return ZipResultToHRESULT(unzCloseCurrentFile(m_handle)); }
  // Only notes the flags. The minizip handle stays open until the destructor closes it.
  HRESULT Close(DWORD flags) override {
    closeFlags.push_back(flags);
    return S_OK;
  }

  // From here on each override answers E_NOTIMPL, so an entry that came to depend on one of them
  // would meet a failed call instead of invented data.
  HRESULT OpenZip(QELSysMultiBuffer*, VEKSysZipOpenMode, int) override { return E_NOTIMPL; }
  HRESULT OpenZip(QELSysPath&, VEKSysZipOpenMode, int) override { return E_NOTIMPL; }
  HRESULT BrowseZip(char16_t**&, unsigned*, unsigned long long**, unsigned long long**, long long**) override {
    return E_NOTIMPL;
  }
  HRESULT BrowseZip(VEKUnicodeString**, unsigned*, unsigned long long**, unsigned long long**, long long**) override {
    return E_NOTIMPL;
  }
  HRESULT BrowseZip(VEKSysTSUnicodeString**, unsigned*, unsigned long long**, unsigned long long**,
                    long long**) override {
    return E_NOTIMPL;
  }
  HRESULT BrowseZip(unsigned short**&, unsigned*, unsigned long long**, unsigned long long**, long long**) override {
    return E_NOTIMPL;
  }
  HRESULT OpenFileInZip(const char16_t*, int, DWORD, VEKILockBytes2*&) override { return E_NOTIMPL; }
  HRESULT OpenFileInZip(const VEKUnicodeString&, int, DWORD, VEKILockBytes2*&) override { return E_NOTIMPL; }
  HRESULT OpenFileInZip(const VEKUnicodeString&, int, DWORD) override { return E_NOTIMPL; }
  HRESULT OpenFileInZip(VEKSysTSUnicodeString&, int, DWORD, VEKILockBytes2*&) override { return E_NOTIMPL; }
  HRESULT OpenFileInZip(const unsigned short*, int, DWORD, VEKILockBytes2*&) override { return E_NOTIMPL; }
  HRESULT OpenFileInZip(VEKSysTSUnicodeString&, int, DWORD) override { return E_NOTIMPL; }
  HRESULT OpenFileInZip(const unsigned short*, int, DWORD) override { return E_NOTIMPL; }
  HRESULT AddBufferInZip(const void*, unsigned long long) override { return E_NOTIMPL; }
  HRESULT AddFile(QELSysPath*, unsigned, int, QELSysPath*, DWORD) override { return E_NOTIMPL; }
  HRESULT AddDirectory(QELSysPath&, int, QELSysPath*, DWORD) override { return E_NOTIMPL; }
  HRESULT ExtractAll(QELSysPath&, DWORD, unsigned*) override { return E_NOTIMPL; }
  HRESULT ExtractFile(QELSysPath&, const VEKUnicodeString&, DWORD) override { return E_NOTIMPL; }
  HRESULT ExtractFile(QELSysPath&, VEKSysTSUnicodeString&, DWORD) override { return E_NOTIMPL; }
  HRESULT SwitchMode(VEKSysZipOpenMode) override { return E_NOTIMPL; }
  HRESULT Commit() override { return E_NOTIMPL; }

  std::vector<unsigned long long> reads;
  std::vector<DWORD> closeFlags;
  int opens = 0;
  // Set it before the entry's Open, which is when the size is asked for.
  bool reportLarge = false;

 private:
  unzFile m_handle = nullptr;
  // Not owned; null when the test does not care about deletion.
  bool* m_deleted;
};

// i * 31 alone repeats every 256 bytes, so two segments of 65,536 would look the same. The i / 977
// term shifts the pattern slowly: byte 0 is 0 and byte 65,536 is 67, which exposes swapped or
// repeated segments.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + i / 977) & 0xFF);
  return s;
}

class ZipLockBytes : public ZipTest {
 protected:
  void SetUp() override {
    // Must come first: it sets dir_ and empties the directory the archive is written to.
    ZipTest::SetUp();
    archive_ = dir_ / "e.zip";
    zipFile z = zipOpen64(archive_.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(z, nullptr);
    // Neither size is a multiple of 65,536, so both entries end in a partial segment: 200,000 = 3
    // * 65,536 + 3,392 and 150,000 = 2 * 65,536 + 18,928.
    for (auto& [name, size] : std::vector<std::pair<std::string, size_t>>{{"big.bin", 200000}, {"mid.bin", 150000}}) {
      ASSERT_EQ(zipOpenNewFileInZip64(z, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0), 0);
      const std::string data = Pattern(size);
      ASSERT_EQ(zipWriteInFileInZip(z, data.data(), unsigned(data.size())), 0);
      ASSERT_EQ(zipCloseFileInZip(z), 0);
    }
    ASSERT_EQ(zipClose(z, nullptr), 0);
  }
  fs::path archive_;
};

TEST_F(ZipLockBytes, LoadsTheEntryOnceInSegmentSizedReads) {
  bool deleted = false;
  auto* archive = new TestArchive(archive_, &deleted);
  auto* entry = new VEKSysZipLockBytes2(archive, u"big.bin");
  ASSERT_EQ(entry->Open(0, 0, 0, nullptr), S_OK);
  // The reported size bounds the last read at 3,392 bytes, and no further read is made to find the
  // end.
  EXPECT_EQ(archive->reads, (std::vector<unsigned long long>{65536, 65536, 65536, 3392}));
  STATSTG stat{};
  ASSERT_EQ(entry->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 200000u);
  const std::string data = Pattern(200000);
  // The offsets cover the start, a read across a segment boundary (6 bytes from the first segment
  // and 14 from the second), the exact start of the third, a tail of 10 bytes and the very end,
  // where S_OK comes with nothing read.
  for (unsigned long long at : {0ull, 65530ull, 131072ull, 199990ull, 200000ull}) {
    std::string got(20, '\0');
    ULONG read = 0;
    ULARGE_INTEGER offset;
    offset.QuadPart = at;
    ASSERT_EQ(entry->ReadAt(offset, got.data(), 20, &read), S_OK);
    // substr cuts its count at the end just as ReadAt should, and a start equal to the size gives
    // an empty string rather than an exception.
    EXPECT_EQ(got.substr(0, read), data.substr(at, 20)) << at;
  }
  // A second Open only counts.
  ASSERT_EQ(entry->Open(0, 0, 0, nullptr), S_OK);
  EXPECT_EQ(archive->opens, 1);
  EXPECT_EQ(archive->reads.size(), 4u);
  ULARGE_INTEGER zero;
  zero.QuadPart = 0;
  ULONG written = 9;
  // The entry is read-only even while it is open.
  EXPECT_EQ(entry->WriteAt(zero, "x", 1, &written), E_FAIL);
  EXPECT_EQ(entry->Flush(), E_FAIL);
  EXPECT_EQ(entry->SetSize(zero), E_FAIL);
  EXPECT_EQ(entry->LockRegion(zero, zero, 0), STG_E_UNIMPLEMENTEDFUNCTION);
  // Two Opens need two Closes; the loaded bytes remain readable after the first.
  EXPECT_EQ(entry->Close(0), S_OK);
  char byte = 0;
  EXPECT_EQ(entry->ReadAt(zero, &byte, 1, nullptr), S_OK);  // still open once
  EXPECT_EQ(entry->Close(0), S_OK);
  EXPECT_EQ(entry->ReadAt(zero, &byte, 1, nullptr), E_FAIL);
  EXPECT_EQ(entry->Stat(&stat, STATFLAG_NONAME), E_FAIL);
  // A Close beyond the last Open is accepted and changes nothing the caller can see.
  EXPECT_EQ(entry->Close(0), S_OK);

  void* object = nullptr;
  EXPECT_EQ(entry->QueryInterface(IID_VEKILockBytes, &object), S_OK);
  EXPECT_EQ(object, static_cast<VEKILockBytes*>(entry));
  EXPECT_EQ(entry->QueryInterface(IID_VEKILockBytes2, &object), S_OK);
  EXPECT_EQ(entry->QueryInterface(IID_VEKMemLockBytes, &object), E_NOINTERFACE);
  EXPECT_EQ(entry->QueryInterface(IID_VEKILockBytes, nullptr), E_INVALIDARG);
  // The new entry held one reference and the two successful queries added one each, while the
  // refused ones added none. Three Releases therefore return 2, 1 and 0, and only the last deletes
  // the archive.
  EXPECT_EQ(entry->Release(), 2u);
  EXPECT_EQ(entry->Release(), 1u);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(entry->Release(), 0u);
  EXPECT_TRUE(deleted);
}

TEST_F(ZipLockBytes, ReadsToTheEndWhenTheSizeIsTooLargeToReport) {
  bool deleted = false;
  auto* archive = new TestArchive(archive_, &deleted);
  archive->reportLarge = true;
  auto* entry = new VEKSysZipLockBytes2(archive, u"mid.bin");
  ASSERT_EQ(entry->Open(0, 0, 0, nullptr), S_OK);
  // Until a read brings nothing: 65,536 twice, then 18,928 and 0.
  EXPECT_EQ(archive->reads, (std::vector<unsigned long long>{65536, 65536, 65536, 65536}));
  STATSTG stat{};
  ASSERT_EQ(entry->Stat(&stat, STATFLAG_NONAME), S_OK);
  // The size comes from the bytes actually loaded, 2 * 65,536 + 18,928, not from the 0xFFFFFFFF
  // the archive reported.
  EXPECT_EQ(stat.cbSize.QuadPart, 150000u);
  std::string all(150000, '\0');
  ULONG read = 0;
  ULARGE_INTEGER zero;
  zero.QuadPart = 0;
  // One call gathers the bytes of all three segments.
  ASSERT_EQ(entry->ReadAt(zero, all.data(), ULONG(all.size()), &read), S_OK);
  EXPECT_EQ(all, Pattern(150000));
  entry->Close(0);
  entry->Release();
  EXPECT_TRUE(deleted);
}

TEST_F(ZipLockBytes, RefusesMissingEntriesAndArchives) {
  auto* archive = new TestArchive(archive_);
  auto* entry = new VEKSysZipLockBytes2(archive, u"none.bin");
  EXPECT_EQ(entry->Open(0, 0, 0, nullptr), ZIP_E_NOTFOUND);
  // The failed Open counted nothing: the next one tries again.
  EXPECT_EQ(entry->Open(0, 0, 0, nullptr), ZIP_E_NOTFOUND);
  // Both attempts reached the archive, so the failure was not remembered.
  EXPECT_EQ(archive->opens, 2);
  entry->Release();

  auto* detached = new VEKSysZipLockBytes2();
  // Without an archive, mode 0 has nothing to load from and fails.
  EXPECT_EQ(detached->Open(0, 0, 0, nullptr), STG_E_INVALIDHANDLE);
  // Modes 1 and 2 load nothing: the entry reads as empty.
  ASSERT_EQ(detached->Open(1, 0, 0, nullptr), S_OK);
  STATSTG stat{};
  ASSERT_EQ(detached->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 0u);
  detached->Release();
}

TEST_F(ZipLockBytes, DestructionClosesTheArchiveKeepingItsLockFile) {
  // The base class keeps its flags in a member that dies with the archive, and here the archive is
  // gone before the check. This one writes to a vector owned by the test, which must be set before
  // the entry is released because Close does not test for null.
  struct Recording : TestArchive {
    using TestArchive::TestArchive;
    std::vector<DWORD>* seen = nullptr;
    HRESULT Close(DWORD flags) override {
      seen->push_back(flags);
      return S_OK;
    }
  };
  std::vector<DWORD> seen;
  auto* archive = new Recording(archive_);
  archive->seen = &seen;
  auto* entry = new VEKSysZipLockBytes2(archive, u"big.bin");
  ASSERT_EQ(entry->Open(0, 0, 0, nullptr), S_OK);
  entry->Release();  // open at the last Release: the bytes go too (a leak under ASan otherwise)
  // Exactly one Close reaches the archive.
  EXPECT_EQ(seen, std::vector<DWORD>{kZipCloseKeepLockFile});
}

// The file functions over a memory lock bytes.
TEST(ZipIo, StreamsTransferSeekAndReportOverLockBytes) {
  std::string bytes = Pattern(100);
  VEKILockBytes* lockBytes = nullptr;
  ASSERT_EQ(QELCreateMemILockBytes(&lockBytes, nullptr, 0, 1), S_OK);
  ULONG written = 0;
  ULARGE_INTEGER zero;
  zero.QuadPart = 0;
  ASSERT_EQ(lockBytes->WriteAt(zero, bytes.data(), 100, &written), S_OK);
  zlib_filefunc64_def f;
  FillLockBytesFileFunctions(&f);
  // The functions keep their state in the stream alone, which is why the calls below pass null as
  // the first argument.
  EXPECT_EQ(f.opaque, nullptr);
  void* stream = f.zopen64_file(nullptr, lockBytes, ZLIB_FILEFUNC_MODE_READ);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(f.ztell64_file(nullptr, stream), 0u);
  // The offset is unsigned, so -22 wraps around; added to the end at 100 it wraps back to 78.
  EXPECT_EQ(f.zseek64_file(nullptr, stream, ZPOS64_T(-22), ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(f.ztell64_file(nullptr, stream), 78u);
  char got[40] = {};
  EXPECT_EQ(f.zread_file(nullptr, stream, got, 40), 22u);  // short at the end
  EXPECT_EQ(std::string(got, 22), bytes.substr(78));
  EXPECT_EQ(f.ztell64_file(nullptr, stream), 100u);
  EXPECT_EQ(f.zseek64_file(nullptr, stream, 10, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(f.zseek64_file(nullptr, stream, 5, ZLIB_FILEFUNC_SEEK_CUR), 0);
  EXPECT_EQ(f.ztell64_file(nullptr, stream), 15u);
  // An unknown origin is refused and leaves the position at 15, as the write below relies on.
  EXPECT_EQ(f.zseek64_file(nullptr, stream, 0, 7), -1);
  // The stream was opened for reading, yet the write goes through: the mode does not restrict it.
  EXPECT_EQ(f.zwrite_file(nullptr, stream, "XYZ", 3), 3u);
  EXPECT_EQ(f.ztell64_file(nullptr, stream), 18u);
  EXPECT_EQ(f.zerror_file(nullptr, stream), 0);
  char check[3];
  ULARGE_INTEGER at;
  at.QuadPart = 15;
  // Reads past the stream, from the lock bytes themselves, to show that the write landed at 15.
  lockBytes->ReadAt(at, check, 3, nullptr);
  EXPECT_EQ(std::string(check, 3), "XYZ");
  EXPECT_EQ(f.zclose_file(nullptr, stream), 0);
  EXPECT_EQ(lockBytes->Release(), 0u);  // the stream held no reference

  // Opening over no lock bytes still gives a stream; the failure shows at the first transfer. A
  // read of 0 could also mean the end, so zerror_file is what tells them apart.
  void* orphan = f.zopen64_file(nullptr, nullptr, ZLIB_FILEFUNC_MODE_READ);
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(f.zread_file(nullptr, orphan, got, 1), 0u);
  EXPECT_EQ(f.zerror_file(nullptr, orphan), STG_E_INVALIDHANDLE);
  EXPECT_EQ(f.ztell64_file(nullptr, orphan), 0u);
  f.zclose_file(nullptr, orphan);
  EXPECT_EQ(f.zread_file(nullptr, nullptr, got, 1), 0u);
}

TEST_F(ZipLockBytes, ArchiveLockBytesOpenAndClose) {
  VEKILockBytes* lockBytes = nullptr;
  STGErrorInfo* slot = nullptr;
  DWORD mode = 0, creation = 0;
  BuildModes(3, &mode, &creation);
  // A failed open leaves both outputs null, and closing that pair is then an error rather than a
  // crash.
  EXPECT_LT(ZipLockBytesOpen(lockBytes, slot, PathOf(dir_ / "missing.zip"), mode, creation), 0);
  EXPECT_EQ(lockBytes, nullptr);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(ZipLockBytesClose(lockBytes, slot, nullptr), E_FAIL);
  ASSERT_EQ(ZipLockBytesOpen(lockBytes, slot, PathOf(archive_), mode, creation), S_OK);
  ASSERT_NE(slot, nullptr);
  void* handle = nullptr;
  ASSERT_EQ(OpenForUnzip(&handle, lockBytes), S_OK);
  EXPECT_EQ(unzLocateFile(handle, "mid.bin", 1), UNZ_OK);
  // The unzip handle reads through the lock bytes, so it is closed before they are.
  EXPECT_EQ(CloseUnzFile(handle), S_OK);
  // Closing also resets both variables to null, so no stale pointer is left with the caller.
  EXPECT_EQ(ZipLockBytesClose(lockBytes, slot, nullptr), S_OK);
  EXPECT_EQ(lockBytes, nullptr);
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
