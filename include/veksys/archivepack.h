// Packed file trees ("CU0"): custom pack records of files and directories relative to the directory
// common to the packed paths, the path lists that feed the packer, the unpacker, and binary opens.
// Paths are UTF-8; results are 0 or -1.
#pragma once

#include <cstddef>
#include <cstdint>

#include <veksys/archiveserial.h>
#include <veksys/export.h>

class QELSysListPtr;

class VEK_API QELSysArchiveCustomPack : public QELSysArchiveSerialBase {
 public:
  QELSysArchiveCustomPack() = default;
  QELSysArchiveCustomPack(const QELSysArchiveCustomPack& other);
  QELSysArchiveCustomPack& operator=(const QELSysArchiveCustomPack& other);
  ~QELSysArchiveCustomPack() override;

  // 0 file, 1 directory; anything else stores -1.
  void SetType(int type);
  int GetType() const { return type_; }
  // A copy with every '\' made '/'; none for null.
  void SetRelativePath(const char* path);
  const char* GetRelativePath() const { return path_; }
  // copy false: the pack takes the caller's malloc'd buffer and frees it.
  void SetData(unsigned char* data, size_t length, bool copy);
  size_t GetData(unsigned char** data) const;

  // With buffer: the record written into it; with length: the record length stored (a null buffer
  // asks for it). -1 without a relative path, or with neither argument.
  int SaveToData(size_t* length, unsigned char* buffer);
  // 0 when the record's fields add up exactly to length; otherwise -1 and the pack is empty.
  int BuildFromData(unsigned char* buffer, size_t length);

 protected:
  void ClearMembers();
  void ReleaseMembers();

 private:
  uint32_t recordLength_ = 0;
  int32_t type_ = -1;
  uint32_t pathLength_ = 0;
  char* path_ = nullptr;
  uint32_t dataLength_ = 0;
  unsigned char* data_ = nullptr;
};

struct QELSysArchivePathEntry {
  uint32_t index = 0;
  uint32_t reserved = 0xFFFFFFFFu;
  char* path = nullptr;
  uint32_t size = 0;
  unsigned char flag = 0xFF;
  unsigned char extension = 0;
  unsigned char baseLength = 0;
  char* name = nullptr;    // the last path component, in path
  char* parent = nullptr;  // the component before it, in path
};
static_assert(sizeof(QELSysArchivePathEntry) == 40, "the path entry is 40 bytes");

struct QELSysArchivePathList {
  uint64_t prefixLength = 260;
  uint64_t totalSize = 0;
  QELSysArchivePathEntry* array = nullptr;
  QELSysListPtr* entries = nullptr;
};

extern "C" {
VEK_API int QELSysArchiveBinaryOpenReadOnlyA(int* fd, const char* path);
// An existing file is opened as it is, not emptied; a new one is made 0666 under the umask.
VEK_API int QELSysArchiveBinaryOpenWriteOnlyA(int* fd, const char* path);
VEK_API int QELSysArchiveBinaryClose(int* fd);

VEK_API int QELSysArchivePathListCreateA(QELSysArchivePathList** list);
VEK_API int QELSysArchivePathListAddA(QELSysArchivePathList* list, const char* path);
// The entry array (made once, at the first call) and the number of entries; sets the common prefix.
VEK_API int QELSysArchivePathListAttachToArrayA(QELSysArchivePathEntry** array, size_t* count,
                                                 QELSysArchivePathList* list);
VEK_API int QELSysArchivePathListDeleteA(QELSysArchivePathList** list);

// -1 also when a record could not be written whole.
VEK_API int QELSysArchivePathPackFileTreeCustomA(const char* packedFile, QELSysArchivePathList* list);
VEK_API int QELSysArchivePathPackExpandableSectionCustomA(void* unused, QELSysArchivePathEntry* array, size_t count);
VEK_API int QELSysArchivePathPackArchivedSectionA(void* unused, QELSysArchivePathEntry* array, size_t count);

// Stops with -1 at the first name that would leave targetDirectory (the frames before it stay
// applied) or at a frame longer than the rest of the file; a frame that could not be written makes
// the result -1 at the end. A missing target creates nothing and gives 0.
VEK_API int QELSysArchiveUnpackA(const char* targetDirectory, const char* packedFile);
}

namespace vek::storage {
// The base name the progress library loads by ("QELSysProgressHandler"); tests name a stand-in
// before the first pack.
VEK_API void SetProgressLibraryName(const char* baseName);
}  // namespace vek::storage
