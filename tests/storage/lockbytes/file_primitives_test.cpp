// The file primitives on their own: positions, positioned reads and writes, resizing, closing,
// moves that never replace, deletion, and the copies of rights and times between files.
#include <veksys/lockbytes.h>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs/path_text.h"
#include "platform/system/errors.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::u16string Wide(const std::string& text) { return vek::platform::PathUtf8ToUtf16(text); }

// Reads through the native path with the standard library, not the primitives, so it checks
// independently what reached the disk. A file that can't be opened reads as an empty string.
std::string ReadAll(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The test framework builds a new fixture for each test, so each one gets its own dir_. A leaf has
// two spellings: Name gives the Windows form that the primitives take, and dir_.Native gives the
// host path for the POSIX calls and streams.
class FilePrimitives : public ::testing::Test {
 protected:
  std::u16string Name(const std::string& leaf) const { return Wide(dir_.Windows(leaf)); }
  // A failure is recorded but doesn't stop the test, since a fatal assertion can't be used in a
  // function that returns a value. The caller has to close the handle.
  HANDLE Open(const std::string& leaf, DWORD mode, DWORD creation) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(FileOpen(Name(leaf).c_str(), nullptr, mode, creation, &handle), S_OK) << leaf;
    return handle;
  }
  vektest::FsTempDir dir_;
};

TEST_F(FilePrimitives, SequentialAndPositionedTransfers) {
  HANDLE h = Open("p", STGM_READWRITE, VEKSTG_CREATE);
  EXPECT_EQ(FileWrite(h, "0123456789", 10), 10u);
  EXPECT_EQ(FileSeek(h, FILE_CURRENT, 0), 10);
  // Overwrites the digits 3 and 4, so the file holds "012AB56789" from here on.
  EXPECT_EQ(FileWriteEx(h, "AB", 2, 3), 2u);
  EXPECT_EQ(FileSeek(h, FILE_CURRENT, 0), 10);  // positioned calls leave the position alone
  EXPECT_EQ(FileSeek(h, FILE_BEGIN, 1), 1);
  char buffer[16] = {};
  EXPECT_EQ(FileRead(h, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "12AB");
  // Offset 8 of 10 leaves two bytes. Reading at or past the end gives 0, which stays distinct from
  // the 0xFFFFFFFF of a failed read.
  EXPECT_EQ(FileReadEx(h, buffer, sizeof buffer, 8), 2u);  // short at the end
  EXPECT_EQ(FileReadEx(h, buffer, sizeof buffer, 10), 0u);
  EXPECT_EQ(FileReadEx(h, buffer, sizeof buffer, 1000), 0u);
  // 10 - 2 = 8, the position that each refused seek in the loop has to preserve.
  EXPECT_EQ(FileSeek(h, FILE_END, -2), 8);
  // A move before the start fails and leaves the position where it was.
  for (const DWORD method : {FILE_BEGIN, FILE_CURRENT, FILE_END}) {
    // The targets are -100 from the start, 8 - 100 = -92 from the position and 10 - 100 = -90 from
    // the end, so all three origins land before the start.
    EXPECT_EQ(FileSeek(h, method, -100), -1) << method;
    EXPECT_EQ(vek::platform::GetLastError(), 131u) << method;  // ERROR_NEGATIVE_SEEK
    EXPECT_EQ(FileSeek(h, FILE_CURRENT, 0), 8) << method;
  }
  EXPECT_EQ(FileSeek(h, 7, 0), -1);
  EXPECT_EQ(vek::platform::GetLastError(), 87u);
  EXPECT_EQ(FileResize(h, 4), S_OK);
  EXPECT_EQ(FileSeek(h, FILE_CURRENT, 0), 4);  // the resize moved the position to the end
  // 2^63 is one more than a signed 64-bit offset can hold. The refusal must not touch the file,
  // which the final "012A" confirms.
  EXPECT_EQ(FileResize(h, 0x8000000000000000ull), STG_E_SEEKERROR);
  EXPECT_EQ(FileFlush(h), S_OK);
  EXPECT_EQ(FileClose(h, STGM_READWRITE), S_OK);
  EXPECT_EQ(ReadAll(dir_.Native("p")), "012A");
}

TEST_F(FilePrimitives, NoHandleIsRefusedEverywhere) {
  // Both the invalid value and null count as no handle. The error takes the form of each return
  // type: an HRESULT, an all-ones byte count or a position of -1.
  for (const HANDLE none : {INVALID_HANDLE_VALUE, HANDLE{nullptr}}) {
    char buffer[4];
    EXPECT_EQ(FileClose(none, 0), STG_E_INVALIDHANDLE);
    EXPECT_EQ(FileRead(none, buffer, 4), 0xFFFFFFFFu);
    EXPECT_EQ(FileReadEx(none, buffer, 4, 0), 0xFFFFFFFFu);
    EXPECT_EQ(FileWrite(none, buffer, 4), 0xFFFFFFFFu);
    EXPECT_EQ(FileWriteEx(none, buffer, 4, 0), 0xFFFFFFFFu);
    EXPECT_EQ(FileSeek(none, FILE_BEGIN, 0), -1);
    EXPECT_EQ(FileResize(none, 0), STG_E_SEEKERROR);
    EXPECT_EQ(FileFlush(none), STG_E_INVALIDHANDLE);
    EXPECT_EQ(FileSetTimes(none, none), E_FAIL);
  }
  // The test never creates "x", yet the answer is about the null place for the handle and not
  // about a missing file.
  EXPECT_EQ(FileOpen(Name("x").c_str(), nullptr, STGM_READ, VEKSTG_OPEN, nullptr), STG_E_INVALIDPOINTER);
}

TEST_F(FilePrimitives, RenameNeverReplacesAndDeleteFailsAsEFail) {
  // The temporary stream closes at the end of the statement, so the content is written before the
  // rename.
  std::ofstream(dir_.Native("a")) << "a";
  std::ofstream(dir_.Native("b")) << "b";
  // The low word 0xB7 is 183, the Win32 code for a file that already exists, carried in a
  // storage-facility HRESULT.
  EXPECT_EQ(FileRename(Name("a").c_str(), Name("b").c_str()), static_cast<HRESULT>(0x800300B7));
  EXPECT_EQ(ReadAll(dir_.Native("b")), "b");
  EXPECT_EQ(FileRename(Name("missing").c_str(), Name("c").c_str()), STG_E_FILENOTFOUND);
  EXPECT_EQ(FileRename(Name("a").c_str(), Name("c").c_str()), S_OK);
  EXPECT_EQ(ReadAll(dir_.Native("c")), "a");
  EXPECT_EQ(FileDelete(Name("c").c_str()), S_OK);
  EXPECT_FALSE(fs::exists(dir_.Native("c")));
  EXPECT_EQ(FileDelete(Name("c").c_str()), E_FAIL);
  EXPECT_EQ(FileDelete(nullptr), E_FAIL);
}

TEST_F(FilePrimitives, TimesAndRightsCopyFromOneFileToAnother) {
  HANDLE from = Open("from", STGM_READWRITE, VEKSTG_CREATE);
  HANDLE to = Open("to", STGM_READWRITE, VEKSTG_CREATE);
  // Access time comes first, then modification time. The nanoseconds are multiples of 100, so
  // they'd survive a conversion to FILETIME ticks unchanged.
  const struct timespec old[2] = {{1000000000, 5000}, {1100000000, 7000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir_.Native("from").c_str(), old, 0), 0);
  EXPECT_EQ(FileSetTimes(from, to), S_OK);
  struct stat st{};
  ASSERT_EQ(::stat(dir_.Native("to").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 7000);
  FileClose(from, STGM_READWRITE);
  FileClose(to, STGM_READWRITE);

  ASSERT_EQ(::chmod(dir_.Native("from").c_str(), 0640), 0);
  // The two modes differ in both the group and the other bits, so the later 0640 can only come
  // from the copy.
  ASSERT_EQ(::chmod(dir_.Native("to").c_str(), 0606), 0);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(FileGetRights(Name("from").c_str(), &descriptor), S_OK);
  ASSERT_NE(descriptor, nullptr);
  const auto* rights = static_cast<const VEKFileRights*>(descriptor);
  EXPECT_EQ(rights->mode, 0640u);
  EXPECT_EQ(rights->owner, ::geteuid());
  EXPECT_EQ(rights->aclSize, 0u);
  // The descriptor is one block from the C heap that the caller frees. The variable keeps the old
  // address afterwards, so the null check after the failed call below proves that a failure clears
  // it.
  std::free(descriptor);
  EXPECT_EQ(FileSetRight(Name("from").c_str(), Name("to").c_str()), S_OK);
  ASSERT_EQ(::stat(dir_.Native("to").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(FileGetRights(Name("missing").c_str(), &descriptor), STG_E_FILENOTFOUND);
  EXPECT_EQ(descriptor, nullptr);
  EXPECT_EQ(FileSetRight(Name("missing").c_str(), Name("to").c_str()), STG_E_FILENOTFOUND);
}

TEST_F(FilePrimitives, AnAccessAclTravelsWithTheRights) {
  // An ACL with a named user entry: user::rw-, user:<uid>:r--, group::r--, mask::r--, other::---.
  struct Entry {
    // Matches the eight-byte entry of the kernel's extended attribute: a 16-bit tag, 16-bit
    // permissions and a 32-bit id, with no padding.
    uint16_t tag, perm;
    uint32_t id;
  };
  const uint32_t me = ::geteuid();
  // The kernel wants the entries in this tag order, and a named user entry requires a mask.
  // 0xFFFFFFFF marks entries that have no id.
  const Entry entries[] = {{1, 6, 0xFFFFFFFF}, {2, 4, me}, {4, 4, 0xFFFFFFFF}, {0x10, 4, 0xFFFFFFFF},
                           {0x20, 0, 0xFFFFFFFF}};
  // The header is a 32-bit little-endian version, so only its first byte is set. With five entries
  // of 8 bytes the value is 4 + 40 = 44 bytes long.
  std::string acl(4, '\0');
  acl[0] = 2;  // version
  acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
  std::ofstream(dir_.Native("acl")) << "x";
  std::ofstream(dir_.Native("plain")) << "y";
  if (::setxattr(dir_.Native("acl").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no POSIX ACLs here";
  EXPECT_EQ(FileSetRight(Name("acl").c_str(), Name("plain").c_str()), S_OK);
  char copied[128];
  const ssize_t n = ::getxattr(dir_.Native("plain").c_str(), "system.posix_acl_access", copied, sizeof copied);
  // Has to stop the test on a mismatch, because a failed call returns -1, which would become a
  // huge length in the next line.
  ASSERT_EQ(n, ssize_t(acl.size()));
  EXPECT_EQ(std::string(copied, size_t(n)), acl);
  // And a file without one takes the other's away.
  std::ofstream(dir_.Native("bare")) << "z";
  // The target still carries the ACL from the copy above, so this shows that the attribute is
  // removed and not just left unset.
  EXPECT_EQ(FileSetRight(Name("bare").c_str(), Name("plain").c_str()), S_OK);
  EXPECT_LT(::getxattr(dir_.Native("plain").c_str(), "system.posix_acl_access", copied, sizeof copied), 0);
}

}  // namespace
