// Group archives: a header of seven records (magic, three lengths, three offsets) and the three
// sections copied behind it through a small stack buffer.
#include <veksys/archiveserial.h>

#include "platform/fs/file_io.h"
#include "storage/bundles/bundle_bytes.h"

namespace {

using vek::platform::kAtFilePosition;
using vek::platform::ReadFully;
using vek::platform::SeekFile;
using vek::platform::WriteFully;

// Packs up to three files into one archive and reads the header of such an archive back. The
// writer measures the sections, writes a provisional header, copies the sections behind it and
// then goes back to fill in their offsets. The reader checks the magic and loads the same six
// numbers, without touching the sections. In both classes Flush does the work, and the getters
// hand out the lengths and offsets it left.
constexpr uint32_t kGroupMagic = 0x00304141u;  // "AA0"
// Each record takes 8 bytes, so the magic and three lengths fill bytes 0 to 31.
constexpr int64_t kOffsetsRecord = 32;          // the fifth header record

// Writes the length 4 and then the value, the layout that QELSysArchiveSerialRead checks when it
// reads an int.
bool WriteRecord(int fd, uint32_t value) {
  unsigned char bytes[8];
  vek::storage::StoreLe32(bytes, 4);
  vek::storage::StoreLe32(bytes + 4, value);
  size_t done = 0;
  return WriteFully(fd, bytes, sizeof bytes, kAtFilePosition, &done) == 0;
}

// Leaves the descriptor at its end, so the copy has to rewind it. A missing section, -1, counts as
// empty.
uint32_t SectionLength(int fd) {
  if (fd == -1) return 0;
  int64_t end = SeekFile(fd, 0, SEEK_END);
  return end < 0 ? 0 : static_cast<uint32_t>(end);
}

// Copies the section behind fd's position: true when it arrived and was written whole.
bool CopySection(int out, int section, uint32_t length, uint32_t* offset) {
  // The offset is set for a missing section too: after the 56-byte header and a 100-byte index, an
  // absent second section gets 156, and so does the third.
  int64_t at = SeekFile(out, 0, SEEK_CUR);
  if (at < 0) return false;
  *offset = static_cast<uint32_t>(at);
  if (section == -1) return length == 0;
  if (SeekFile(section, 0, SEEK_SET) != 0) return false;
  unsigned char block[512];
  uint64_t count = 0;
  for (;;) {
    size_t got = 0;
    if (ReadFully(section, block, sizeof block, kAtFilePosition, &got) != 0) return false;
    if (got == 0) break;
    size_t done = 0;
    if (WriteFully(out, block, got, kAtFilePosition, &done) != 0) return false;
    count += got;
  }
  // Fails if the section changed size since it was measured. The 64-bit count also exposes a
  // length cut to 32 bits: 4 GiB would be recorded as 0 and not match.
  return count == length;
}

}  // namespace

QELSysArchiveGroupBase::~QELSysArchiveGroupBase() = default;
QELSysArchiveGroupRead::~QELSysArchiveGroupRead() = default;
QELSysArchiveGroupWrite::~QELSysArchiveGroupWrite() = default;

void QELSysArchiveGroupBase::GetIndexFileInfo(unsigned int* length, unsigned int* offset) const {
  if (length) *length = indexLength_;
  if (offset) *offset = indexOffset_;
}

void QELSysArchiveGroupBase::GetArchivedFileInfo(unsigned int* length, unsigned int* offset) const {
  if (length) *length = archivedLength_;
  if (offset) *offset = archivedOffset_;
}

void QELSysArchiveGroupBase::GetExpandableFileInfo(unsigned int* length, unsigned int* offset) const {
  if (length) *length = expandableLength_;
  if (offset) *offset = expandableOffset_;
}

int QELSysArchiveGroupWrite::Flush(int fd) {
  if (fd == -1) return -1;
  // Placeholders, since the offsets are known only after copying. A flush that fails during the
  // copy leaves them in the file.
  indexOffset_ = archivedOffset_ = expandableOffset_ = 0xFFFFFFFFu;
  indexLength_ = SectionLength(indexFd_);
  archivedLength_ = SectionLength(archivedFd_);
  expandableLength_ = SectionLength(expandableFd_);
  if (SeekFile(fd, 0, SEEK_SET) != 0) return -1;
  for (uint32_t value : {kGroupMagic, indexLength_, archivedLength_, expandableLength_, indexOffset_,
                         archivedOffset_, expandableOffset_})
    if (!WriteRecord(fd, value)) return -1;
  if (!CopySection(fd, indexFd_, indexLength_, &indexOffset_) ||
      !CopySection(fd, archivedFd_, archivedLength_, &archivedOffset_) ||
      !CopySection(fd, expandableFd_, expandableLength_, &expandableOffset_))
    return -1;
  // Only the three offset records are rewritten, which leaves fd at byte 56, where the first
  // section starts, and not at the end.
  if (SeekFile(fd, kOffsetsRecord, SEEK_SET) != kOffsetsRecord) return -1;
  for (uint32_t value : {indexOffset_, archivedOffset_, expandableOffset_})
    if (!WriteRecord(fd, value)) return -1;
  return 0;
}

int QELSysArchiveGroupRead::Flush(int fd) {
  if (fd == -1) return -1;
  QELSysArchiveSerialRead reader(fd);
  unsigned int first = 0, magic = 0;
  // The unsigned overload reads four bare bytes, so the record's length word and the magic are
  // checked separately.
  if (reader.Read(&first, 0) != 0 || first != 4 || reader.Read(&magic, 4) != 0 || magic != kGroupMagic) return -1;
  int values[6];
  // The int overload also demands a length word of 4. Records start at 8, 16 and 24 for the
  // lengths and at 32, 40 and 48 for the offsets. The members change only after all six were read.
  for (int i = 0; i < 6; ++i)
    if (reader.Read(&values[i], static_cast<unsigned long long>(8 + 8 * i)) != 0) return -1;
  indexLength_ = static_cast<uint32_t>(values[0]);
  archivedLength_ = static_cast<uint32_t>(values[1]);
  expandableLength_ = static_cast<uint32_t>(values[2]);
  indexOffset_ = static_cast<uint32_t>(values[3]);
  archivedOffset_ = static_cast<uint32_t>(values[4]);
  expandableOffset_ = static_cast<uint32_t>(values[5]);
  return 0;
}
