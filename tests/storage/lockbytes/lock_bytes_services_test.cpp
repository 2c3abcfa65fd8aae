// The lock-bytes services: the big-endian status record, unique names, the MD5 over a range,
// the byte search and the byte-order helpers, and the status-record helpers.
#include <veksys/lockbytes.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/fs/path_text.h"
#include "platform/system/clock.h"
#include "tests/support/probe.h"

namespace {

// Lock bytes over a vector that records the count of each read, and fails the read numbered
// failAt (from 0) with failure.
class RecordingLockBytes final : public VEKILockBytes {
 public:
  explicit RecordingLockBytes(std::vector<unsigned char> data) : data_(std::move(data)) {}
  // Offers no interface at all, so the code under test has to work through the pointer it's given.
  HRESULT QueryInterface(const IID&, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constant because the tests keep these objects on the stack, where no Release
  // may destroy them.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override {
    // Recorded before the failure and end checks, so reads that fail or find nothing appear in the
    // lists too.
    counts.push_back(count);
    offsets.push_back(offset.QuadPart);
    *read = 0;
    // The read was just recorded, so size - 1 is its number from 0. The default failAt of SIZE_MAX
    // is never reached.
    if (counts.size() - 1 == failAt) return failure;
    // Past the end is a success with zero bytes. The early return also keeps the subtraction below
    // from wrapping around.
    if (offset.QuadPart >= data_.size()) return S_OK;
    const size_t n = std::min<size_t>(count, data_.size() - offset.QuadPart);
    std::memcpy(buffer, data_.data() + offset.QuadPart, n);
    *read = ULONG(n);
    return S_OK;
  }
  HRESULT WriteAt(ULARGE_INTEGER, const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Flush() override { return S_OK; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_UNIMPLEMENTEDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_UNIMPLEMENTEDFUNCTION; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }

  std::vector<ULONG> counts;
  std::vector<unsigned long long> offsets;
  size_t failAt = SIZE_MAX;
  HRESULT failure = STG_E_READFAULT;

 private:
  std::vector<unsigned char> data_;
};

// The product alone repeats every 256 bytes; the shifted term changes the sequence every 512, so
// data[0] is 0 but data[512] is 1. Pieces that are skipped or taken out of order therefore hold
// different bytes and should change the digest.
std::vector<unsigned char> Pattern(size_t n) {
  std::vector<unsigned char> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
  return data;
}

// A reference digest computed in one call, to compare with the one built from pieces. The buffer
// starts at the library's maximum and is cut to the length reported, 16 for MD5.
std::vector<unsigned char> OpenSslMd5(const unsigned char* data, size_t n) {
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_Digest(data, n, digest.data(), &length, EVP_md5(), nullptr);
  digest.resize(length);
  return digest;
}

ULARGE_INTEGER At(unsigned long long value) {
  ULARGE_INTEGER v;
  v.QuadPart = value;
  return v;
}

// Every byte set here has a different value, so a swapped half, a wrong byte order or a misplaced
// field shows up in the hex text. The name isn't set; tests that need one add it.
STATSTG SampleRecord() {
  STATSTG st;
  InitStat(&st);
  st.type = 0x01020304;
  st.cbSize.QuadPart = 0x1112131415161718ull;
  st.mtime = {0x21222324, 0x25262728};
  st.ctime = {0x31323334, 0x35363738};
  st.atime = {0x41424344, 0x45464748};
  st.grfMode = 0x51525354;
  st.grfLocksSupported = 0x61626364;
  st.clsid = {0x71727374, 0x7576, 0x7778, {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88}};
  st.grfStateBits = 0x91929394;
  st.reserved = 0xA1A2A3A4;
  return st;
}

std::string Hex(const unsigned char* p, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

// Names are pointers that may differ between equal records, so they're cleared in local copies
// first. The raw comparison then includes any padding, so both records should start from InitStat.
bool SameRecord(const STATSTG& a, const STATSTG& b) {
  STATSTG x = a, y = b;
  x.pwcsName = y.pwcsName = nullptr;
  return std::memcmp(&x, &y, sizeof x) == 0;
}

TEST(StatStream, WritesTheBigEndianForms) {
  const STATSTG st = SampleRecord();
  unsigned char bytes[80];
  // The filler makes an overrun visible: the long form ends at byte 68, and byte 68 itself must
  // still be 0xEE.
  std::memset(bytes, 0xEE, sizeof bytes);
  ASSERT_EQ(Streamstat(bytes, &st, 0), S_OK);
  // Each 32-bit half is big-endian, but the low half comes first: the size 0x1112131415161718
  // becomes 15161718 11121314. The last eight bytes of the class id keep their order.
  EXPECT_EQ(Hex(bytes, 68),
            "01020304" "15161718" "11121314" "21222324" "25262728" "31323334" "35363738" "41424344" "45464748"
            "51525354" "61626364" "71727374" "7576" "7778" "8182838485868788" "91929394" "A1A2A3A4");
  EXPECT_EQ(bytes[68], 0xEE);
  std::memset(bytes, 0xEE, sizeof bytes);
  // STGM_SIMPLE selects the short form even with other mode bits set: 4 bytes of type, 8 of size
  // and 8 of modification time make 20.
  ASSERT_EQ(Streamstat(bytes, &st, STGM_SIMPLE | STGM_READWRITE), S_OK);
  EXPECT_EQ(Hex(bytes, 20), "01020304" "15161718" "11121314" "21222324" "25262728");
  EXPECT_EQ(bytes[20], 0xEE);
  EXPECT_EQ(Streamstat(nullptr, &st, 0), E_INVALIDARG);
  EXPECT_EQ(Streamstat(bytes, nullptr, 0), E_INVALIDARG);
}

TEST(StatStream, ReadsBackEveryFieldButTheName) {
  STATSTG st = SampleRecord();
  char16_t name[] = u"n";
  st.pwcsName = name;
  unsigned char bytes[68];
  ASSERT_EQ(Streamstat(bytes, &st, 0), S_OK);
  STATSTG back;
  InitStat(&back);
  // The name isn't part of the byte form, so reading must leave the target's own pointer in place.
  char16_t other[] = u"kept";
  back.pwcsName = other;
  ASSERT_EQ(UnstreamStat(bytes, &back, 0), S_OK);
  EXPECT_TRUE(SameRecord(back, st));
  EXPECT_EQ(back.pwcsName, other);

  ASSERT_EQ(Streamstat(bytes, &st, STGM_SIMPLE), S_OK);
  STATSTG shortForm = SampleRecord();
  ASSERT_EQ(UnstreamStat(bytes, &shortForm, STGM_SIMPLE), S_OK);
  EXPECT_EQ(shortForm.cbSize.QuadPart, st.cbSize.QuadPart);
  // The short form carries only the modification time, and the reader stores it in all three time
  // fields.
  for (const FILETIME& t : {shortForm.mtime, shortForm.ctime, shortForm.atime}) {
    EXPECT_EQ(t.dwLowDateTime, st.mtime.dwLowDateTime);
    EXPECT_EQ(t.dwHighDateTime, st.mtime.dwHighDateTime);
  }
  EXPECT_EQ(shortForm.grfMode, st.grfMode);  // beyond the short form: untouched
}

TEST(StatRecords, InitAndCopyOwnTheirNames) {
  STATSTG from = SampleRecord();
  char16_t name[] = u"name.bin";
  from.pwcsName = name;
  STATSTG to;
  InitStat(&to);
  EXPECT_EQ(to.pwcsName, nullptr);
  EXPECT_EQ(to.cbSize.QuadPart, 0u);
  CopyStat(&to, &from);
  ASSERT_NE(to.pwcsName, nullptr);
  // The copy must have its own allocation, or freeing one record's name would invalidate the
  // other's.
  EXPECT_NE(to.pwcsName, name);
  EXPECT_EQ(std::u16string(to.pwcsName), u"name.bin");
  EXPECT_TRUE(SameRecord(to, from));
  // The field keeps the freed address when the second copy runs, so CopyStat must overwrite the
  // old name without reading or freeing it. A caller that reuses a record has to release the name
  // first, as here.
  CoTaskMemFree(to.pwcsName);
  from.pwcsName = nullptr;
  CopyStat(&to, &from);
  EXPECT_EQ(to.pwcsName, nullptr);
}

TEST(UniqueNames, AreDotAnd32HexDigitsAndDiffer) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 50; ++i) {
    char16_t* name = nullptr;
    ASSERT_EQ(GiveUidName(&name), S_OK);
    const std::u16string text(name);
    std::free(name);
    ASSERT_EQ(text.size(), 33u);
    EXPECT_EQ(text[0], u'.');
    for (size_t k = 1; k < text.size(); ++k)
      EXPECT_TRUE((text[k] >= u'0' && text[k] <= u'9') || (text[k] >= u'a' && text[k] <= u'f')) << k;
    // Inserting reports false for a value already in the set, so a repeated name fails here.
    EXPECT_TRUE(seen.insert(text).second);
  }
  EXPECT_EQ(GiveUidName(nullptr), E_INVALIDARG);
}

TEST(UniqueNames, StartWithTheMachinePartAsLittleEndian) {
  // Runs in a child process so that the address setting applies to that process alone.
  const vek::test::ProbeResult r =
      vek::test::RunProbe("lock_bytes_probe", {"uid"}, {"VEKEthernetAddress=00:11:22:33:44:55"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.out.size(), std::string("probe:uid=").size() + 33 + 1) << r.out;
  // Ten characters of prefix, the dot and eight digits make 19. The last four bytes of the
  // address, 22 33 44 55, appear in reverse order.
  EXPECT_EQ(r.out.substr(0, 19), "probe:uid=.55443322");
}

TEST(LockBytesMd5, ReadsInPiecesOf65535) {
  const std::vector<unsigned char> data = Pattern(200000);
  RecordingLockBytes lb(data);
  ULARGE_INTEGER size = At(data.size());
  unsigned char digest[64];
  // On input this is the room in the digest buffer, on output the digest's length. That's why it's
  // set again before the second call: the 16 left by the first would be refused.
  ULONG length = 64;
  EXPECT_EQ(ComputeILockBytesMD5(&lb, At(0), &size, digest, &length), S_OK);
  // Three full pieces cover 196605 bytes, which leaves 3395 of the 200000. The size argument
  // counts down as pieces are read and ends at 0.
  EXPECT_EQ(lb.counts, (std::vector<ULONG>{65535, 65535, 65535, 3395}));
  EXPECT_EQ(lb.offsets, (std::vector<unsigned long long>{0, 65535, 131070, 196605}));
  EXPECT_EQ(size.QuadPart, 0u);
  ASSERT_EQ(length, 16u);
  EXPECT_EQ(std::vector<unsigned char>(digest, digest + 16), OpenSslMd5(data.data(), data.size()));

  // A range from an offset.
  RecordingLockBytes part(data);
  size = At(1000);
  length = 100;
  EXPECT_EQ(ComputeILockBytesMD5(&part, At(500), &size, digest, &length), S_OK);
  EXPECT_EQ(part.counts, std::vector<ULONG>{1000});
  EXPECT_EQ(std::vector<unsigned char>(digest, digest + 16), OpenSslMd5(data.data() + 500, 1000));
}

TEST(LockBytesMd5, RefusesShortDigestsAndReportsWhatWasLeft) {
  const std::vector<unsigned char> data = Pattern(200000);
  unsigned char digest[64];
  // Even 16, the real length of an MD5, is refused: the call asks for 64 bytes of room. The check
  // comes before any read and leaves the length as it was.
  for (const ULONG small : {ULONG{0}, ULONG{16}, ULONG{63}}) {
    RecordingLockBytes lb(data);
    ULARGE_INTEGER size = At(10);
    ULONG length = small;
    EXPECT_EQ(ComputeILockBytesMD5(&lb, At(0), &size, digest, &length), E_INVALIDARG);
    EXPECT_EQ(length, small);
    EXPECT_TRUE(lb.counts.empty());
  }
  {
    RecordingLockBytes lb(data);
    ULARGE_INTEGER size = At(0);
    ULONG length = 64;
    // An empty range is reported as S_FALSE, but the digest of no data is still delivered and no
    // read is made.
    EXPECT_EQ(ComputeILockBytesMD5(&lb, At(0), &size, digest, &length), S_FALSE);
    EXPECT_TRUE(lb.counts.empty());
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(std::vector<unsigned char>(digest, digest + 16), OpenSslMd5(nullptr, 0));
  }
  {
    // The third read fails: its code, and the digest of the two pieces before it.
    RecordingLockBytes lb(data);
    lb.failAt = 2;
    ULARGE_INTEGER size = At(data.size());
    ULONG length = 64;
    EXPECT_EQ(ComputeILockBytesMD5(&lb, At(0), &size, digest, &length), STG_E_READFAULT);
    // 200000 - 131070 = 68930 bytes remain, so the caller can tell how much the digest covers.
    EXPECT_EQ(size.QuadPart, data.size() - 2 * 65535u);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(std::vector<unsigned char>(digest, digest + 16), OpenSslMd5(data.data(), 2 * 65535));
  }
  {
    // The data ends before the size asked for: the read that finds nothing ends the digest.
    RecordingLockBytes lb(Pattern(100));
    ULARGE_INTEGER size = At(300);
    ULONG length = 64;
    EXPECT_EQ(ComputeILockBytesMD5(&lb, At(0), &size, digest, &length), S_OK);
    EXPECT_EQ(size.QuadPart, 200u);
    // The first read asks for 300 and gets 100; the second asks for the remaining 200 at offset
    // 100 and gets none. The result is still S_OK, so only the 200 left in size reveals the
    // shortfall.
    EXPECT_EQ(lb.counts, (std::vector<ULONG>{300, 200}));
  }
}

TEST(ByteSearch, FindsTheNeedleWithItsNul) {
  const char data[] = {'a', 'b', 'c', '\0', 'a', 'b', '\0', 'x', 'a', 'b'};
  EXPECT_EQ(Memstr(data, sizeof data, "ab"), data + 4);  // "abc" has no NUL after "ab"
  EXPECT_EQ(Memstr(data, sizeof data, "abc"), data);
  // An empty needle is just its NUL, so it matches the first zero byte, at index 3.
  EXPECT_EQ(Memstr(data, sizeof data, ""), data + 3);
  EXPECT_EQ(Memstr(data, sizeof data, "x"), nullptr);     // no NUL after it
  EXPECT_EQ(Memstr(data, 6, "ab"), nullptr);              // the NUL lies outside the range
  EXPECT_EQ(Memstr(data, 7, "ab"), data + 4);
  EXPECT_EQ(Memstr(data, 0, ""), nullptr);
  EXPECT_EQ(Memstr(nullptr, 4, "a"), nullptr);
  EXPECT_EQ(Memstr(data, sizeof data, nullptr), nullptr);
}

TEST(ByteOrder, StoresBigEndianAndSwapsPairs) {
  unsigned char out[8] = {};
  const uint16_t shortValue = 0x1234;
  const uint32_t longValue = 0xA1B2C3D4;
  // The count is ignored: the width follows the type of the value, so 99 stores two bytes here and
  // 0 stores four below.
  EXPECT_EQ(Memcpy(out, &shortValue, 99), 0);
  EXPECT_EQ(Hex(out, 2), "1234");
  EXPECT_EQ(Memcpy(out, &longValue, 0), 0);
  EXPECT_EQ(Hex(out, 4), "A1B2C3D4");

  const unsigned char source[] = {1, 2, 3, 4, 5, 6};
  unsigned char copy[8];
  std::memset(copy, 0xEE, sizeof copy);
  // Bytes 1 2 and 3 4 trade places, and the odd fifth byte is copied alone. The sixth stays 0xEE,
  // so nothing is written past the count.
  EXPECT_EQ(WMemcpy(copy, source, 5), 0);
  EXPECT_EQ(Hex(copy, 8), "0201040305EEEEEE");
  std::memset(copy, 0xEE, sizeof copy);
  EXPECT_EQ(WMemcpy(copy, source, 0), 0);
  EXPECT_EQ(WMemcpy(copy, source, -3), 0);
  EXPECT_EQ(Hex(copy, 2), "EEEE");

  char16_t units[] = {0x1234, 0xABCD, 0x00FF};
  // The count is in 16-bit units, not bytes: 2 swaps the first two units in place and leaves the
  // third alone.
  EXPECT_EQ(TransWchar(units, 2), 0);
  EXPECT_EQ(units[0], 0x3412);
  EXPECT_EQ(units[1], 0xCDAB);
  EXPECT_EQ(units[2], 0x00FF);
  EXPECT_EQ(TransWchar(units, 0), 0);
  EXPECT_EQ(units[0], 0x3412);
}

TEST(CurrentTime, IsTheSystemTimeToTheMillisecond) {
  // Rounded down to a whole millisecond, 10000 ticks of 100 ns. TimeEval drops the same fraction,
  // so an unrounded lower bound could lie above a correct result from the same millisecond.
  const uint64_t before = vek::platform::SystemTimeAsFileTime() / 10000 * 10000;
  FILETIME now;
  ASSERT_EQ(TimeEval(&now), S_OK);
  const uint64_t after = vek::platform::SystemTimeAsFileTime();
  const uint64_t value = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
  EXPECT_EQ(value % 10000, 0u);
  EXPECT_EQ(TimeEval(nullptr), E_INVALIDARG);
}

}  // namespace
