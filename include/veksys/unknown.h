// The COM shapes of the library's interfaces: the IUnknown-style base with its atomic reference
// count, the STATSTG status record and the COM task allocator that owns the records' names.
#pragma once

#include <atomic>
#include <cstddef>

#include <veksys/export.h>
#include <veksys/wintypes.h>

// {00000000-0000-0000-C000-000000000046}
VEK_API extern const IID IID_IUnknown;

// Slots 0 to 2 of every interface of the library: QueryInterface answers S_OK with a counted
// reference for the identifiers the object implements, else E_NOINTERFACE and a null pointer;
// AddRef and Release return the new count, and the Release that reaches 0 destroys the object.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go through Release, never through a base pointer's delete
};

// The reference count of an IUnknown-style object: 1 at construction; Add and Drop are atomic and
// return the new count, so references may be taken and dropped on any thread. The caller that
// sees Drop return 0 destroys the object.
class VEKReferenceCount {
 public:
  ULONG Add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The release ordering makes every earlier write of the object visible to the destroying thread.
  ULONG Drop() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  ULONG Value() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<ULONG> count_{1};
};

// Stat flags: no name in the record (STATFLAG_NONAME).
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STATFLAG_NOOPEN = 2;

// Storage element types of STATSTG.type.
constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STGTY_LOCKBYTES = 3;

// The Windows status record: times are FILETIMEs, the name a CoTaskMemAlloc block that the
// receiver of a record frees with CoTaskMemFree (null when the record carries none).
struct STATSTG {
  char16_t* pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

// The COM task allocator: a block of size bytes (null without memory; a size of 0 still gives a
// block) and its release (nothing for null). Thread-safe.
VEK_API void* CoTaskMemAlloc(size_t size);
VEK_API void CoTaskMemFree(void* block);
