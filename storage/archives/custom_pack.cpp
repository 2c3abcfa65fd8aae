// The custom pack record: [L][type][p+1][path NUL][d][data], values little-endian.
#include <veksys/archivepack.h>

#include <cstdlib>
#include <cstring>

#include "storage/archives/pack_record.h"
#include "storage/bundles/bundle_bytes.h"

namespace {

// Allocates with malloc to match the std::free in ReleaseMembers, and returns null when memory
// runs out. A NUL among the n bytes is copied like any other.
char* CopyText(const char* text, size_t n) {
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy) {
    std::memcpy(copy, text, n);
    copy[n] = '\0';
  }
  return copy;
}

unsigned char* CopyBytes(const unsigned char* data, size_t n) {
  auto* copy = static_cast<unsigned char*>(std::malloc(n));
  if (copy) std::memcpy(copy, data, n);
  return copy;
}

}  // namespace

// Relies on path_ and data_ already being null here, because the assignment frees both before it
// copies.
QELSysArchiveCustomPack::QELSysArchiveCustomPack(const QELSysArchiveCustomPack& other)
    : QELSysArchiveSerialBase(other) {
  *this = other;
}

QELSysArchiveCustomPack& QELSysArchiveCustomPack::operator=(const QELSysArchiveCustomPack& other) {
  if (this == &other) return *this;
  QELSysArchiveSerialBase::operator=(other);
  ReleaseMembers();
  // The zeroed lengths matter below: each is set again only once its copy succeeded, so a failed
  // allocation leaves a null pointer with length 0.
  ClearMembers();
  recordLength_ = other.recordLength_;
  type_ = other.type_;
  if (other.path_) {
    path_ = CopyText(other.path_, other.pathLength_);
    if (path_) pathLength_ = other.pathLength_;
  }
  if (other.data_ && other.dataLength_) {
    data_ = CopyBytes(other.data_, other.dataLength_);
    if (data_) dataLength_ = other.dataLength_;
  }
  return *this;
}

QELSysArchiveCustomPack::~QELSysArchiveCustomPack() { ReleaseMembers(); }

void QELSysArchiveCustomPack::ClearMembers() {
  path_ = nullptr;
  data_ = nullptr;
  type_ = -1;
  recordLength_ = pathLength_ = dataLength_ = 0;
}

// Leaves the lengths and the type as they were. ClearMembers frees nothing, so it has to run after
// this, or the buffers leak.
void QELSysArchiveCustomPack::ReleaseMembers() {
  std::free(path_);
  std::free(data_);
  path_ = nullptr;
  data_ = nullptr;
}

void QELSysArchiveCustomPack::SetType(int type) { type_ = type == 0 || type == 1 ? type : -1; }

void QELSysArchiveCustomPack::SetRelativePath(const char* path) {
  std::free(path_);
  path_ = nullptr;
  pathLength_ = 0;
  if (!path) return;
  size_t n = std::strlen(path);
  // The record stores p + 1 in 32 bits, so the longest path accepted is 0xFFFFFFFE bytes.
  if (n >= 0xFFFFFFFFu) return;
  path_ = CopyText(path, n);
  if (!path_) return;
  vek::storage::ForwardSlashes(path_, n);
  pathLength_ = static_cast<uint32_t>(n);
}

// With copy false the object takes over the buffer itself, which must then come from malloc. A
// null, empty or oversized buffer stays the caller's, but the old data is gone either way.
void QELSysArchiveCustomPack::SetData(unsigned char* data, size_t length, bool copy) {
  std::free(data_);
  data_ = nullptr;
  dataLength_ = 0;
  if (!data || !length || length > 0xFFFFFFFFu) return;
  data_ = copy ? CopyBytes(data, length) : data;
  if (data_) dataLength_ = static_cast<uint32_t>(length);
}

// The pointer is lent, and dies with the next SetData, BuildFromData, assignment or destruction.
size_t QELSysArchiveCustomPack::GetData(unsigned char** data) const {
  if (data) *data = data_;
  return dataLength_;
}

int QELSysArchiveCustomPack::SaveToData(size_t* length, unsigned char* buffer) {
  if (!path_) return -1;
  // Summed in 64 bits so that the limit check sees the true total: path "a/b" with 5 data bytes
  // gives 3 + 17 + 5 = 25.
  uint64_t total = uint64_t{pathLength_} + vek::storage::kPackRecordFixed + dataLength_;
  if (total > 0xFFFFFFFFu) return -1;
  recordLength_ = static_cast<uint32_t>(total);
  int result = -1;
  if (buffer) {
    size_t at = vek::storage::StorePackRecordHead(buffer, recordLength_, static_cast<uint32_t>(type_), path_,
                                                  pathLength_, dataLength_);
    if (dataLength_) std::memcpy(buffer + at, data_, dataLength_);
    at += dataLength_;
    result = at == recordLength_ ? 0 : -1;
  }
  // A null buffer with length given is a size query.
  if (length) {
    *length = recordLength_;
    return 0;
  }
  return result;
}

int QELSysArchiveCustomPack::BuildFromData(unsigned char* buffer, size_t length) {
  using vek::storage::LoadLe32;
  ReleaseMembers();
  ClearMembers();
  if (!buffer) return -1;
  size_t at = 0;
  auto fail = [this] {
    ReleaseMembers();
    ClearMembers();
    return -1;
  };
  // at never passes length, so these subtractions cannot wrap. In a 25-byte record with path
  // "a/b", at goes 4, 8, 12, 16, 20, 25.
  if (length - at < 4) return fail();
  uint32_t record = LoadLe32(buffer + at);
  at += 4;
  if (record < 1 || length - at < 4) return fail();
  uint32_t type = LoadLe32(buffer + at);
  at += 4;
  if (type > 1 || length - at < 4) return fail();
  uint32_t field = LoadLe32(buffer + at);
  at += 4;
  if (field > length - at) return fail();
  // A field of 1 gives an empty path, while 0 leaves path_ null, which SaveToData refuses.
  if (field > 0) {
    // The field holds the text and its NUL.
    path_ = CopyText(reinterpret_cast<const char*>(buffer + at), field - 1);
    if (!path_) return fail();
    pathLength_ = field - 1;
  }
  at += field;
  if (length - at < 4) return fail();
  uint32_t d = LoadLe32(buffer + at);
  at += 4;
  if (d > length - at) return fail();
  if (d > 0) {
    data_ = CopyBytes(buffer + at, d);
    if (!data_) return fail();
    dataLength_ = d;
  }
  at += d;
  // Bytes left over after the data fail the whole record.
  if (at != length) return fail();
  recordLength_ = record;
  type_ = static_cast<int32_t>(type);
  return 0;
}
