// Extended attributes of the "user.veksys." namespace: named values and the hidden/system bits.
#include "platform/fs/xattr.h"

#include <sys/xattr.h>

#include <cerrno>
#include <charconv>

#include "platform/system/errors.h"
#include "platform/fs/fs_seam.h"
#include "platform/fs/path_map.h"

namespace vek::platform {

namespace {

// Keeps named values and two attribute bits in a file's extended attributes. The stream calls map
// the caller's path with MapPath and prefix the name; the attribute pair takes a path that is
// already native. Reads of a value share one retry loop, ReadValue. No state is kept between
// calls, and each passes FsOp::Xattr first, where an injected errno can take the place of the
// system call. The stream calls report through the last error, the attribute pair through its
// return value.
constexpr std::string_view kStreamPrefix = "user.veksys.ads.";
constexpr const char* kAttributesName = "user.veksys.attributes";
// Linux's limit for a whole attribute name: the 16 bytes of kStreamPrefix leave 239 for the stream
// name.
constexpr size_t kXattrNameMax = 255;
// Applied on reading as well as writing, so other bits in a record never reach a caller.
constexpr DWORD kStoredBits = 0x2 | 0x4;  // FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

bool FailErrno(int err) {
  if (err == ENODATA) return Fail(ERROR_FILE_NOT_FOUND);
  SetLastErrorFromErrno(err);
  return false;
}

// The attribute name of a stream name, with the file's Linux path; false with the last error.
bool Prepare(const PathText& file, std::string_view name, std::string& native, std::string& attribute) {
  // The explicit length 4 keeps the NUL in the set; built from the bare literal, the view would
  // end before it.
  if (name.empty() || name.find_first_of(std::string_view(":/\\\0", 4)) != std::string_view::npos)
    return Fail(ERROR_INVALID_NAME);
  if (kStreamPrefix.size() + name.size() > kXattrNameMax) return Fail(ERROR_FILENAME_EXCED_RANGE);
  NativePath mapped;
  if (MapPath(file, mapped) != ERROR_SUCCESS) return false;
  native = std::move(mapped.path);
  attribute.assign(kStreamPrefix).append(name);
  return true;
}

// getxattr into value, growing it while the value grows under us. Answers 0 or the errno.
int ReadValue(const std::string& native, const char* attribute, std::string& value) {
  for (;;) {
    if (const int injected = FsSeamEnter(FsOp::Xattr)) return injected;
    const ssize_t size = ::getxattr(native.c_str(), attribute, nullptr, 0);
    if (size < 0) return errno;
    value.resize(static_cast<size_t>(size));
    // The value may have grown since its size was asked. The kernel then answers ERANGE and the
    // loop asks again; any other error ends it.
    const ssize_t got = ::getxattr(native.c_str(), attribute, value.data(), value.size());
    if (got >= 0) {
      // A value that shrank in between is cut to what was read: 10 bytes announced and 6 read
      // leave 6.
      value.resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

}  // namespace

bool SetNamedStream(const PathText& file, std::string_view name, std::string_view value) {
  std::string native, attribute;
  if (!Prepare(file, name, native, attribute)) return false;
  if (const int injected = FsSeamEnter(FsOp::Xattr)) return FailErrno(injected);
  if (::setxattr(native.c_str(), attribute.c_str(), value.data(), value.size(), 0) != 0) return FailErrno(errno);
  return true;
}

bool GetNamedStream(const PathText& file, std::string_view name, std::string& value) {
  std::string native, attribute;
  if (!Prepare(file, name, native, attribute)) return false;
  // Read into a local first, so the caller's value is unchanged on failure.
  std::string read;
  if (const int err = ReadValue(native, attribute.c_str(), read)) return FailErrno(err);
  value = std::move(read);
  return true;
}

bool RemoveNamedStream(const PathText& file, std::string_view name) {
  std::string native, attribute;
  if (!Prepare(file, name, native, attribute)) return false;
  if (const int injected = FsSeamEnter(FsOp::Xattr)) return FailErrno(injected);
  if (::removexattr(native.c_str(), attribute.c_str()) != 0) return FailErrno(errno);
  return true;
}

bool ListNamedStreams(const PathText& file, std::vector<std::string>& names) {
  NativePath mapped;
  if (MapPath(file, mapped) != ERROR_SUCCESS) return false;
  std::string list;
  for (;;) {
    if (const int injected = FsSeamEnter(FsOp::Xattr)) return FailErrno(injected);
    const ssize_t size = ::listxattr(mapped.path.c_str(), nullptr, 0);
    if (size < 0) return FailErrno(errno);
    list.resize(static_cast<size_t>(size));
    const ssize_t got = ::listxattr(mapped.path.c_str(), list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return FailErrno(errno);
  }
  std::vector<std::string> found;
  // The list is a run of NUL-terminated names. Of "user.a" and "user.veksys.ads.x" only "x" is
  // kept; the attribute record's name does not match the prefix either.
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find('\0', start);
    if (end == std::string::npos) end = list.size();
    const std::string_view entry(list.data() + start, end - start);
    if (entry.size() > kStreamPrefix.size() && entry.substr(0, kStreamPrefix.size()) == kStreamPrefix)
      found.emplace_back(entry.substr(kStreamPrefix.size()));
    start = end + 1;
  }
  names = std::move(found);
  return true;
}

DWORD ReadStoredAttributes(const std::string& native) {
  std::string text;
  if (ReadValue(native, kAttributesName, text) != 0) return 0;
  DWORD bits = 0;
  // The record is decimal text, "6" for both bits. Text that does not parse leaves bits at 0.
  std::from_chars(text.data(), text.data() + text.size(), bits);
  return bits & kStoredBits;
}

int WriteStoredAttributes(const std::string& native, DWORD bits) {
  bits &= kStoredBits;
  if (const int injected = FsSeamEnter(FsOp::Xattr)) return injected;
  if (bits == 0) {
    if (::removexattr(native.c_str(), kAttributesName) == 0) return 0;
    // Nothing stored, or nowhere to store it: either way no bit is set.
    return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
  }
  // Room enough for the ten digits of the largest DWORD; no terminator is written, the length
  // comes from end.
  char text[16];
  const auto end = std::to_chars(text, text + sizeof text, bits).ptr;
  if (::setxattr(native.c_str(), kAttributesName, text, static_cast<size_t>(end - text), 0) != 0)
    return errno;
  return 0;
}

}  // namespace vek::platform
