// Opening resources along a search path, install directory by install directory: the bundle, then
// the file-base fallbacks; the resource handle and its reading; the coverage hook.
#include <veksys/resourcehandle.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include <veksys/applicationframe.h>
#include <veksys/bundleindex.h>
#include <veksys/context.h>
#include <veksys/environ.h>
#include <veksys/lockbytes.h>
#include <veksys/memlockbytes.h>
#include <veksys/trace.h>

#include "platform/fs/path_map.h"
#include "platform/system/loader.h"
#include "storage/resources/resource_paths.h"

namespace vek::storage {
namespace {

constexpr unsigned long long kFileBlockSize = 4096;

// The kind decides how often a text is tried: a relative one is looked up in the bundle and below
// each install directory, while an absolute or http one names its place by itself and is tried
// just once, with the first entry.
enum class TextKind { Relative, Absolute, Http };

// An absent text is empty here.
TextKind KindOf(std::string_view t) {
  // The length check covers the reads at positions 4 and 5. "http:" matches by its fifth character
  // and "https:" by "s:", while "httpd/x" has "d/" there and ends up relative.
  if (t.size() >= 7 && t.starts_with("http") && (t.substr(4, 2) == "s:" || t[4] == ':')) return TextKind::Http;
  // A Linux path is absolute too: it is never a folder of the installation.
  if ((t.size() > 2 && t[1] == ':' && t[2] == '\\') || t.starts_with("\\\\") || t.starts_with("/"))
    return TextKind::Absolute;
  // What is left counts as a folder below the installation: the empty text, "fr", but also "C:"
  // and "C:fr", which have no backslash after the colon.
  return TextKind::Relative;
}

// The parts joined by separator, empty ones left out (an empty folder adds no separator).
std::string Joined(std::initializer_list<std::string_view> parts, char separator) {
  // With '\' as separator, "C:\app", "" and "a.txt" give "C:\app\a.txt": a separator goes in only
  // once something stands before it, so an empty first part adds none either.
  std::string out;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out.push_back(separator);
    out.append(part);
  }
  return out;
}

VEKUnicodeString FromUtf8(std::string_view text) {
  VEKUnicodeString out;
  out.BuildFromUTF8(text.data(), text.size());
  return out;
}

QELSysRscHandle* AsHandle(void* handle) { return static_cast<QELSysRscHandle*>(handle); }

// The slot is a plain pointer owned by the caller. Opening and closing may run on several threads,
// so the accesses here go through this wrapper; a plain read or write beside them would be a data
// race.
std::atomic_ref<void*> AtomicSlot(void** slot) { return std::atomic_ref<void*>(*slot); }

// One closed handle each thread keeps for its next open, so that opening and closing resources
// in turn allocates nothing.
struct SpareHandle {
  QELSysRscHandle* handle = nullptr;
  bool gone = false;  // the thread is ending: handles are freed from here on
  ~SpareHandle() {
    delete handle;
    handle = nullptr;
    gone = true;
  }
};
thread_local SpareHandle t_spare;

// The exchange empties the spare before handing it out, so a second open on the same thread, while
// the first handle is in use, allocates its own. A spare needs no clearing here, as DropHandle did
// it.
std::unique_ptr<QELSysRscHandle> TakeHandle() {
  if (QELSysRscHandle* spare = std::exchange(t_spare.handle, nullptr)) return std::unique_ptr<QELSysRscHandle>(spare);
  return std::make_unique<QELSysRscHandle>();
}

void DropHandle(void* released) {
  auto* handle = AsHandle(released);
  if (handle == nullptr) return;
  // One look-up of the thread's spare: each access of a library's thread-local costs a call.
  SpareHandle& spare = t_spare;
  // At most one spare is kept for each thread. A handle whose type is not exactly QELSysRscHandle
  // is freed too, as TakeHandle would later hand it out as a plain one.
  if (spare.handle != nullptr || spare.gone || typeid(*handle) != typeid(QELSysRscHandle)) {
    delete handle;
    return;
  }
  handle->Reset();
  // Reset leaves these three fields alone. A record kept here would make QELSysRscGetInfo answer
  // for the next resource with the data of the previous one.
  delete handle->m_info;
  handle->m_info = nullptr;
  handle->m_entry = nullptr;
  handle->m_handler = nullptr;
  spare.handle = handle;
}

using CoverageEntry = int (*)(const char*);

bool CoverageOn() {
  // The variable is read at the first bundle hit and the answer stays for the process, so a later
  // change of the environment has no effect.
  static const bool on = [] {
    VEKUnicodeString tool;
    return QELGetEnvInt("GXR_HBV_EXECTOOL", &tool) && tool == "QXCov";
  }();
  return on;
}

// Tells an outside coverage tool which installed file a bundle resource stands for.
void CoverageHook(const QELSysRscInstallPathEntry& entry, const char* text, const std::string& name) {
  QELSysTrace* trace = entry.GetTrace();
  const std::string path = Utf8Of(entry.GetInstallDirectory()) + "\\" + (text ? text : "") + "\\" + name;
  if (trace) trace->Info("QELSysRscPurifyFunction - Build path %s", path.c_str());
  void* function = nullptr;
  // A Linux program has no ".exe": the main program of either name is the batch tool.
  const std::string program = vek::platform::ExecutablePath();
  // Without any separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // kept. "/opt/QZBatch" gives "QZBatch".
  const std::string_view base = std::string_view(program).substr(program.find_last_of("\\/") + 1);
  if (base == "QZBatch.exe" || base == "QZBatch") function = vek::platform::LoaderMainProgramFunction("QZExecutionData");
  if (function == nullptr)
    if (void* runtime = vek::platform::LoaderFindLoaded("QZRuntime.dll"))
      function = vek::platform::LoaderGetFunction(runtime, "QZExecutionData");
  // Finding no function ends the hook quietly: the resource is already found, and its opening must
  // not depend on the tool.
  if (function == nullptr) return;
  if (trace) trace->Info("QELSysRscPurifyFunction - Call to QZExecutionData");
  reinterpret_cast<CoverageEntry>(function)(path.c_str());
}

bool OpenFileBase(QELSysRscHandle& handle, QELSysTrace* trace, const std::string& file, const char* found,
                  const char* failed) {
  // On success the handle takes over the descriptor and its m_kind stays as it was, which the
  // reading functions take as "not in a bundle" unless it is 0. On failure the handle is
  // untouched, so the search can go on with it. Both messages are formats with one %s for the
  // file.
  QELSysFileDescriptor descriptor;
  if (FAILED(QELSysFOpen(FromUtf8(file), "rb", descriptor, 0))) {
    if (trace) trace->Error(__FILE__, __LINE__, failed, file.c_str());
    return false;
  }
  if (trace) trace->Info(found, file.c_str());
  handle.m_file = descriptor;
  // The copy must come from the malloc family, as the destructor and Reset release it with
  // std::free. QELSysRscGetInfo and QELSysRscGetILB later work from this path.
  handle.m_filePath = strdup(file.c_str());
  return true;
}

// One install directory: every text in order, while nothing was found.
bool SearchEntry(QELSysRscHandle& handle, QELSysRscInstallPathEntry& entry, bool first,
                 QELSysRscListSearchPath* list, const VEKUnicodeString& name, std::string& nameUtf8,
                 HRESULT& lastLookup) {
  QELSysBundleHandlerImpl& handler = entry.GetHandler();
  QELSysTrace* trace = entry.GetTrace();
  const bool fallbacks = FileBaseFallbacksOn();
  auto utf8Name = [&]() -> const std::string& {
    // The name is converted only when a message or a file path needs it, and then kept for the
    // remaining entries. The empty string can mean "not yet converted" because QELSysRscOpenImpl
    // refuses empty names.
    if (nameUtf8.empty()) nameUtf8 = Utf8Of(name);
    return nameUtf8;
  };
  void* item = list->GetFirst();
  // An empty search path still gets one round, with no text: the name is then looked up without a
  // folder and directly in the install directory. The break at the end of the loop stops that
  // round from repeating.
  const bool noText = item == nullptr;
  for (; noText || item != nullptr; item = list->GetNext()) {
    const char* text = noText ? nullptr : static_cast<const char*>(item);
    // The text's length is taken once, for its kind and for its folder.
    const std::string_view textView = text ? std::string_view(text) : std::string_view();
    const TextKind kind = KindOf(textView);
    if (kind == TextKind::Relative && handler.GetIsOpen()) {
      QELSysIndexEntry* found = nullptr;
      if (text != nullptr) {
        lastLookup = handler.GetIndexForName(found, name, &FolderOfItem(text, textView.size()));
      } else {
        lastLookup = handler.GetIndexForName(found, name, nullptr);
      }
      // Only S_OK counts as found; another success code goes on to the fallbacks like a failure.
      // The code is kept because the caller returns it when nothing is found at all.
      if (lastLookup == S_OK) {
        if (trace) trace->Info("  Open in bundle : %s in %s", utf8Name().c_str(), text ? text : "");
        // Kind 0 marks a bundle resource for the reading functions. The entry and the handler are
        // borrowed from the install-path array, so the handle must not be read after that array is
        // freed.
        handle.m_kind = 0;
        handle.m_entry = found;
        handle.m_handler = &handler;
        if (CoverageOn()) CoverageHook(entry, text, utf8Name());
        return true;
      }
      if (trace)
        trace->Error(__FILE__, __LINE__, "  Open FAILED in bundle : %s in %s for bundle : %s", utf8Name().c_str(),
                     text ? text : "", Utf8Of(entry.GetPath().ToString()).c_str());
    }
    // An absolute or http text gives the same file whatever the install directory is, so trying it
    // with later entries would only repeat the failed open.
    if (fallbacks && (kind == TextKind::Relative || first)) {
      const std::string_view folder = textView;
      std::string file;
      // For the install directory "C:\app", the text "fr" and the name "a.txt" this tries
      // "C:\app\fr\a.txt". An absolute "D:\res" gives "D:\res\a.txt".
      if (kind == TextKind::Relative) file = Joined({Utf8Of(entry.GetInstallDirectory()), folder, utf8Name()}, '\\');
      else if (kind == TextKind::Absolute) file = Joined({folder, utf8Name()}, '\\');
      else file = Joined({folder, utf8Name()}, '/');
      if (OpenFileBase(handle, trace, file, "  Open file base (FB1) at: %s ", "  Open FAILED file base (FB1) at: %s "))
        return true;
    }
    // The second fallback leaves out the install directory, so "fr\a.txt" is resolved against the
    // current directory. SetUp decides per entry whether it applies, and only the first entry is
    // asked.
    if (first && entry.GetSecondFallback() == 1 && kind == TextKind::Relative) {
      const std::string file = Joined({textView, utf8Name()}, '\\');
      if (OpenFileBase(handle, trace, file, "  Open file base (FB2) at: %s ", "  Open FAILED file base (FB2) at: %s "))
        return true;
    }
    if (noText) break;
  }
  return false;
}

HRESULT OpenAt(QELSysRscInstallPathHandler array, void** slot, QELSysRscSearchPath& searchPath,
               const VEKUnicodeString& name, int* position) {
  QELSysRscSearchPathImpl* impl = searchPath.GetSearchPathImpl();
  if (impl == nullptr || impl->GetList() == nullptr) return E_FAIL;
  // Without a position the whole search path is used. With one, only the text at that position
  // counts, and a position that yields no text fails instead of falling back to the others.
  if (position == nullptr) return QELSysRscOpenImpl(array, slot, impl, name);
  const char* text = impl->TextAt(impl->MapPosition(*position));
  if (text == nullptr) return E_FAIL;
  // The one-text path can live on the stack, since the opened handle keeps no pointer to the
  // search path.
  QELSysRscSearchPathImpl one;
  if (FAILED(one.Add(text))) return E_FAIL;
  return QELSysRscOpenImpl(array, slot, &one, name);
}

}  // namespace

HRESULT ArrayForCaller(QELSysRscInstallPathHandler& array) {
  array = EnsureProcessInstallPathArray();
  // The process array is the answer unless the mode is off and a current context exists. It may be
  // null with S_OK; QELSysRscOpenImpl then tries once more to create it.
  if (array == nullptr || QELSysZorevuzIrezApplicationGetYRBIsOn() != 0) return S_OK;
  void* context = QELSysContextGetCurrentContext();
  if (context == nullptr) return S_OK;
  if (array[0] != nullptr)
    if (QELSysTrace* trace = array[0]->GetTrace()) trace->Info("QELSysRscOpen() - Current context found in YRB mode");
  array = reinterpret_cast<QELSysRscInstallPathHandler>(
      static_cast<QELSysZorevuzIrezContext*>(context)->GetInstallPathHandler());
  // A context without an array is an error: there is no return to the process array, which could
  // find a resource of another installation.
  return array != nullptr ? S_OK : E_FAIL;
}

}  // namespace vek::storage

using namespace vek::storage;

QELSysRscHandle::QELSysRscHandle() = default;

// The record, the path and the stream belong to the handle and go with it. The bundle entry and
// the handler are borrowed and stay.
QELSysRscHandle::~QELSysRscHandle() {
  delete m_info;
  std::free(m_filePath);
  QELSysFClose(m_file);
}

void QELSysRscHandle::Reset() {
  m_kind = -1;
  std::free(m_filePath);
  m_filePath = nullptr;
  // Clearing an open descriptor would lose its stream.
  QELSysFClose(m_file);
  m_file = QELSysFileDescriptor{};
}

HRESULT QELSysRscOpenImpl(QELSysRscInstallPathHandler array, void** slot, QELSysRscSearchPathImpl* searchPath,
                          const VEKUnicodeString& name) {
  if (array == nullptr) array = EnsureProcessInstallPathArray();
  // These checks come before the slot is touched, so a call with bad arguments leaves the resource
  // that is open there in place.
  if (name.IsEmpty()) return E_FAIL;
  if (slot == nullptr || searchPath == nullptr || searchPath->GetList() == nullptr) return E_FAIL;
  // The old resource is closed before the search starts: a search that finds nothing leaves the
  // slot empty.
  if (AtomicSlot(slot).load(std::memory_order_acquire) != nullptr) DropHandle(AtomicSlot(slot).exchange(nullptr));

  // The handle is filled privately and published by compare-and-swap once found, so that two
  // threads opening into one slot never fill the same handle.
  std::unique_ptr<QELSysRscHandle> handle = TakeHandle();
  bool found = false;
  HRESULT lastLookup = E_FAIL;
  std::string nameUtf8;
  for (QELSysRscInstallPathEntry** entry = array; entry != nullptr && *entry != nullptr && !found; ++entry) {
    // Set back for each entry, so the code returned after a failed search is that of the last
    // entry. If its bundle is not open, that is E_FAIL, whatever an earlier bundle answered.
    lastLookup = E_FAIL;
    found = SearchEntry(*handle, **entry, entry == array, searchPath->GetList(), name, nameUtf8, lastLookup);
  }
  if (!found) {
    DropHandle(handle.release());
    return lastLookup;
  }
  void* expected = nullptr;
  // If another thread has filled the slot meanwhile, its handle stays and this one is dropped. The
  // answer is still S_OK, because the slot holds an open resource, though perhaps not the one
  // named here.
  if (AtomicSlot(slot).compare_exchange_strong(expected, handle.get())) handle.release();
  else DropHandle(handle.release());
  return S_OK;
}

HRESULT QELSysRscOpenEx(QELSysRscInstallPathHandler array, void** slot, QELSysRscSearchPath& searchPath,
                        const VEKUnicodeString& name, int* position) {
  return OpenAt(array, slot, searchPath, name, position);
}

HRESULT QELSysRscOpenEx(QELSysRscInstallPathHandler array, void** slot, QELSysRscSearchPath& searchPath,
                        const VEKUnicodeString& name) {
  return OpenAt(array, slot, searchPath, name, nullptr);
}

HRESULT QELSysRscOpenEx(QELSysRscInstallPathHandler array, void** slot, QELSysRscSearchPath& searchPath,
                        const char* name, int* position) {
  // Tested before the conversion, since a string_view must not be made from a null pointer.
  if (name == nullptr) return E_FAIL;
  return OpenAt(array, slot, searchPath, FromUtf8(name), position);
}

HRESULT QELSysRscOpenEx(QELSysRscInstallPathHandler array, void** slot, QELSysRscSearchPath& searchPath,
                        const char* name) {
  return QELSysRscOpenEx(array, slot, searchPath, name, nullptr);
}

HRESULT QELSysRscOpen(void** slot, QELSysRscSearchPath& searchPath, const VEKUnicodeString& name, int* position) {
  QELSysRscInstallPathHandler array = nullptr;
  if (FAILED(ArrayForCaller(array))) return E_FAIL;
  return OpenAt(array, slot, searchPath, name, position);
}

HRESULT QELSysRscOpen(void** slot, QELSysRscSearchPath& searchPath, const VEKUnicodeString& name) {
  return QELSysRscOpen(slot, searchPath, name, nullptr);
}

HRESULT QELSysRscOpen(void** slot, QELSysRscSearchPath& searchPath, const char* name, int* position) {
  if (name == nullptr) return E_FAIL;
  return QELSysRscOpen(slot, searchPath, FromUtf8(name), position);
}

HRESULT QELSysRscOpen(void** slot, QELSysRscSearchPath& searchPath, const char* name) {
  return QELSysRscOpen(slot, searchPath, name, nullptr);
}

HRESULT QELSysRscRead(void* handle, char* buffer, uint64_t size) {
  QELSysRscHandle* h = AsHandle(handle);
  if (h == nullptr) return E_FAIL;
  // The file read below takes a 32-bit count. Without this limit a size of 4294967296 would be cut
  // to 0 and pass as a complete read.
  if (size > 0xFFFFFFFFull) return E_INVALIDARG;
  if (h->m_kind == 0) {
    // Size 0 would ask the handler for the whole content.
    if (size == 0) return S_OK;
    char* into = buffer;
    return h->m_handler->GetContentForIndex(into, h->m_entry, size);
  }
  if (h->m_file.m_pFile == nullptr) return E_FAIL;
  unsigned read = 0;
  const HRESULT hr = QELSysFRead(h->m_file, buffer, static_cast<unsigned>(size), &read);
  // A short read is a failure: asking for 100 bytes where 60 are left gives E_FAIL, although those
  // 60 are already in the buffer. Callers ask QELSysRscGetFileSize first.
  if (FAILED(hr) || read != size) return E_FAIL;
  return S_OK;
}

HRESULT QELSysRscGetFileSize(void* handle, uint64_t& size) {
  QELSysRscHandle* h = AsHandle(handle);
  if (h == nullptr) return E_FAIL;
  if (h->m_kind == 0) {
    size = h->m_entry->GetRawSize();
    return S_OK;
  }
  if (h->m_file.m_pFile == nullptr) return E_FAIL;
  ULONGLONG fileSize = 0;
  const HRESULT hr = QELSysFSize(h->m_file, &fileSize);
  if (SUCCEEDED(hr)) size = fileSize;
  return hr;
}

HRESULT QELSysRscGetInfo(void* handle, _stat64& info, QELSysPath* relativePath) {
  QELSysRscHandle* h = AsHandle(handle);
  if (h == nullptr) return E_FAIL;
  // Done before the cached record is looked at, so a repeated call fills the path as well. For a
  // plain file the path is left as it was.
  if (relativePath != nullptr && h->m_kind == 0) h->m_handler->GetFullRelativePath(h->m_entry, *relativePath);
  // The record is fetched once per handle. A file that changes on disk afterwards keeps its old
  // size and times here until it is opened again.
  if (h->m_info != nullptr) {
    info = *h->m_info;
    return S_OK;
  }
  HRESULT hr = E_FAIL;
  if (h->m_kind == 0) {
    hr = h->m_handler->GetBundleFileInfo(info);
    // The bundle handler's record describes the bundle, so its size is replaced by that of the
    // single resource; the other fields remain the bundle's.
    info.st_size = static_cast<int64_t>(h->m_entry->GetRawSize());
  } else if (h->m_filePath != nullptr) {
    QELSysPath path;
    path.Set(h->m_filePath);
    hr = path.Stat(info, 1);
  } else {
    return E_FAIL;
  }
  // A failed query is not cached: the next call would answer S_OK with its record.
  if (SUCCEEDED(hr)) h->m_info = new _stat64(info);
  return hr;
}

HRESULT QELSysRscGetILB(void* handle, VEKILockBytes** lockBytes) {
  QELSysRscHandle* h = AsHandle(handle);
  if (h == nullptr || lockBytes == nullptr) return E_FAIL;
  *lockBytes = nullptr;
  if (h->m_kind == 0) {
    const uint64_t size = h->m_entry->GetRawSize();
    void* buffer = nullptr;
    // An empty resource still gets one byte, so that a null buffer can only mean that the
    // allocation failed.
    QELMemAlloc(&buffer, size != 0 ? size : 1);
    if (buffer == nullptr) return E_FAIL;
    if (FAILED(QELSysRscRead(handle, static_cast<char*>(buffer), size))) {
      QELMemFree(buffer);
      return E_FAIL;
    }
    // The lock bytes owns the buffer from here on, also when its creation fails.
    if (FAILED(QELCreateMemILockBytes(lockBytes, buffer, size, 1))) {
      // Exactly one of the two may free the buffer: the object if it was made, otherwise this
      // function. Doing both would free it twice.
      if (*lockBytes != nullptr) (*lockBytes)->Release();
      else QELMemFree(buffer);
      *lockBytes = nullptr;
      return E_FAIL;
    }
    return S_OK;
  }
  // With neither a bundle entry nor a path the answer is S_OK and a null pointer, so a caller has
  // to test the pointer as well as the result.
  if (h->m_filePath == nullptr) return S_OK;
  const VEKUnicodeString name = FromUtf8(h->m_filePath);
  HRESULT hr = E_FAIL;
  // The name is the path's own text: the name filter's cut at "\" would break a Linux path.
  auto* file = new VEKBuffFileILB(reinterpret_cast<const char16_t*>(name.ConvertToUCChar()), VEKSTGM_NONAMEFILTER,
                                  VEKSTG_OPEN, &hr, kFileBlockSize, nullptr);
  // The constructor reports through hr, so the object exists even when its file could not be
  // opened and has to be released.
  if (FAILED(hr)) {
    file->Release();
    return E_FAIL;
  }
  *lockBytes = file;
  return S_OK;
}

HRESULT QELSysGetEntirePath(void* handle, QELSysPath& out) {
  QELSysRscHandle* h = AsHandle(handle);
  if (h == nullptr) return E_FAIL;
  // Only a bundle resource has a relative path to give. For a file the call succeeds and leaves
  // out as it was.
  if (h->m_kind == 0) return h->m_handler->GetFullRelativePath(h->m_entry, out);
  return S_OK;
}

HRESULT QELSysRscClose(void** slot) {
  // The exchange hands the handle to one caller only, so two threads closing the same slot do not
  // free it twice, and closing an empty slot does nothing.
  if (slot != nullptr) DropHandle(AtomicSlot(slot).exchange(nullptr));
  return S_OK;
}
