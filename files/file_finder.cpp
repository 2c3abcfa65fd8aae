// The native file finder: a directory opened through the file-system layer's listing, read in
// blocks of FILE_DIRECTORY_INFORMATION records filtered by the listing, with the exact-case
// re-check of case mode 1; and the resolution of the directory names it takes.
#include <veksys/directoryiterator.h>
#include <veksys/path.h>
#include <veksys/syserrors.h>

#include <atomic>
#include <new>
#include <string>

#include "files/file_finder.h"
#include "files/path_internal.h"
#include "platform/system/errors.h"
#include "platform/fs/path_map.h"

using namespace vek::files;
namespace vp = vek::platform;

namespace {

// The records up to the first unit of a name: a block shorter than that holds no record.
constexpr uint32_t kMinimalRecordBytes = offsetof(vp::FileDirectoryInformation, FileName) + 2;
constexpr char16_t kNativePrefix[] = u"\\??\\";
constexpr char16_t kNativeUncPrefix[] = u"\\??\\UNC\\";

std::atomic<bool> s_nativeApiMissing{false};

// The listing is linked in; only the test hook makes it count as missing.
bool LoadNtDirectoryApi() { return !s_nativeApiMissing.load(std::memory_order_acquire); }

bool PatternUnitRefused(char16_t c) {
  return c < 0x20 || c == 0x7F || c == u'"' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'\\' ||
         c == u'|';
}

HRESULT FromWin32(DWORD error) { return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE); }

// The name the listing opens: "\??\X:\dir\" or "\??\UNC\srv\share\dir\"; a relative path is
// joined to the current directory now, so a later change of it does not move an open listing.
HRESULT NativeDirectoryName(const QELSysPathImpl& path, std::u16string& out) {
  const std::u16string_view text(path.getText(), path.getLength());
  size_t prefix = path.getPrefixLength() > 0 ? size_t(path.getPrefixLength()) : 0;
  if (prefix > text.size()) prefix = text.size();
  if ((path.getTypeMask() & QELSysPathBitUNC) != 0) {
    out.assign(kNativeUncPrefix);
    out.append(text.substr(prefix));
  } else {
    std::u16string joined(text);
    if ((path.getTypeMask() & QELSysPathBitRelative) != 0) {
      const std::string current = vp::CurrentDirectoryPath();
      if (current.empty()) return FromWin32(vp::GetLastError());
      std::u16string base = vp::PathUtf8ToUtf16(current);
      if (base.back() != u'\\') base += u'\\';
      // A rooted text (\x, or a Linux path) names x on the current drive, not below the
      // current directory.
      const bool rooted = !text.empty() && (text.front() == u'\\' || text.front() == u'/');
      if (rooted) base = base.size() >= 2 && base[1] == u':' ? base.substr(0, 2) : std::u16string();
      joined.insert(0, base);
      if (rooted && base.empty()) {
        out = std::move(joined);
        if (out.back() != u'\\') out += u'\\';
        return S_OK;
      }
      if (base.front() == u'/') {
        // A current directory outside every drive root stays a Linux path.
        out = std::move(joined);
        if (out.back() != u'\\') out += u'\\';
        return S_OK;
      }
    }
    // "\\?\C:" keeps "C:" after the native prefix.
    if (const size_t colon = joined.find(u':'); colon != joined.npos && colon < prefix) prefix -= 2;
    out.assign(kNativePrefix);
    out.append(std::u16string_view(joined).substr(prefix));
  }
  if (out.back() != u'\\') out += u'\\';
  return S_OK;
}

}  // namespace

namespace vek::files {

void SetNativeDirectoryApiMissing(bool missing) { s_nativeApiMissing.store(missing, std::memory_order_release); }

}  // namespace vek::files

HRESULT QELSysPathImpl::ResolveFinderPath(const VEKUnicodeString& directory) {
  const HRESULT built = BuildFromString(directory);
  if (FAILED(built) && (m_typeMask & QELSysPathBitUnclassified) == 0) return built;
  if (SUCCEEDED(built) && IsUrl()) return E_NOTIMPL;
  if ((m_typeMask & (QELSysPathBitUnclassified | QELSysPathBitLogical)) == 0) return S_OK;
  int type = 0;
  if (m_text == nullptr || FAILED(QELSysGetPathType(m_text, &type, m_length))) return E_INVALIDARG;
  // 5: U+0001 U+0002 '\'; 9: "VEKDLN://". Other texts are listed as they were built.
  if (type != 5 && type != 9) return S_OK;
  m_typeMask = (m_typeMask & ~uint32_t{QELSysPathBitUnclassified}) | QELSysPathBitLogical;
  VEKUnicodeString real;
  if (!getTranslatedPath(real) || FAILED(BuildFromString(real))) return E_INVALIDARG;
  return S_OK;
}

HRESULT QELSysFileFinderFirst(QELSysFileFinderCtx*& ctx, const VEKUnicodeString& directory,
                              const VEKUnicodeString& pattern, const QELSysFNMatchOptions& options) {
  ctx = nullptr;
  if (!LoadNtDirectoryApi()) return E_UNEXPECTED;
  if (UnitsOf(directory).empty()) return E_INVALIDARG;
  const std::u16string_view patternUnits = UnitsOf(pattern);
  for (char16_t c : patternUnits)
    if (PatternUnitRefused(c)) return E_INVALIDARG;
  QELSysFileFinderCtx* finder = nullptr;
  try {
    QELSysPathImpl resolved;
    if (const HRESULT hr = resolved.ResolveFinderPath(directory); FAILED(hr)) return hr;
    std::u16string nativeName;
    if (const HRESULT hr = NativeDirectoryName(resolved, nativeName); FAILED(hr)) return hr;

    finder = new QELSysFileFinderCtx;
    finder->options = options;
    finder->buffer.resize(vp::kDirectoryBlockSize);
    if (!finder->directory.Open(vp::PathText(nativeName))) {
      const HRESULT hr = FromWin32(vp::GetLastError());
      delete finder;
      return hr;
    }
    finder->pattern = pattern;
    finder->patternUnits.assign(patternUnits);
  } catch (const std::bad_alloc&) {
    delete finder;
    return E_OUTOFMEMORY;
  }
  if (const HRESULT hr = QELSysFileFinderNext(finder); FAILED(hr)) {
    delete finder;
    return hr;
  }
  ctx = finder;
  return S_OK;
}

HRESULT QELSysFileFinderNext(QELSysFileFinderCtx* ctx) {
  if (ctx == nullptr) return E_INVALIDARG;
  const bool recheck = ctx->options.caseMode == 1 && !ctx->patternUnits.empty();
  for (;;) {
    if (ctx->status != ERROR_SUCCESS || ctx->bytesReturned < kMinimalRecordBytes || ctx->next == nullptr) {
      const std::byte* before = ctx->buffer.data();
      DWORD status = ERROR_SUCCESS;
      uint32_t bytes = 0;
      try {
        // Doubles the block while one record does not fit it.
        status = ctx->directory.QueryGrowing(ctx->buffer, ctx->patternUnits, ctx->restartScan, ctx->singleEntry,
                                             bytes);
      } catch (const std::bad_alloc&) {
        // The block stays as it was; the record that did not fit is still pending.
        return E_OUTOFMEMORY;
      }
      // A grown block no longer holds the current record.
      if (ctx->buffer.data() != before) ctx->current = nullptr;
      ctx->singleEntry = ctx->restartScan = false;
      ctx->status = status;
      ctx->bytesReturned = bytes;
      ctx->next = nullptr;
      if (status != ERROR_SUCCESS) return FromWin32(status);
      ctx->next = reinterpret_cast<const vp::FileDirectoryInformation*>(ctx->buffer.data());
    }
    auto* record = const_cast<vp::FileDirectoryInformation*>(ctx->next);
    const std::u16string_view name(record->FileName, record->FileNameLength / 2);
    ctx->next = record->NextEntryOffset != 0
                    ? reinterpret_cast<const vp::FileDirectoryInformation*>(
                          reinterpret_cast<const std::byte*>(record) + record->NextEntryOffset)
                    : nullptr;
    if (recheck && !vp::MatchFileName(ctx->patternUnits, name, false)) continue;
    ctx->current = record;
    ctx->currentFilled = false;
    ctx->currentName = QEL::VUSFrom(name.data(), name.size(), nullptr);
    return S_OK;
  }
}

HRESULT QELSysFileFinderCurrentName(QELSysFileFinderCtx* ctx, VEKUnicodeString& out) {
  if (ctx == nullptr || ctx->current == nullptr) return E_INVALIDARG;
  out = ctx->currentName;
  return S_OK;
}

HRESULT QELSysFileFinderCurrentStat(QELSysFileFinderCtx* ctx, _stat64& out) {
  if (ctx == nullptr || ctx->current == nullptr) return E_INVALIDARG;
  vp::FileDirectoryInformation& record = *ctx->current;
  if (!ctx->currentFilled) {
    // The listing names entries only; their times and sizes are read for the entries asked about.
    try {
      if (const DWORD error = ctx->directory.FillRecord(record); error != ERROR_SUCCESS) return FromWin32(error);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    ctx->currentFilled = true;
  }
  const auto fileTime = [](int64_t ticks) {
    return FILETIME{static_cast<DWORD>(uint64_t(ticks)), static_cast<DWORD>(uint64_t(ticks) >> 32)};
  };
  WIN32_FILE_ATTRIBUTE_DATA data{};
  data.dwFileAttributes = record.FileAttributes;
  data.ftCreationTime = fileTime(record.CreationTime);
  data.ftLastAccessTime = fileTime(record.LastAccessTime);
  data.ftLastWriteTime = fileTime(record.LastWriteTime);
  data.nFileSizeHigh = static_cast<DWORD>(uint64_t(record.EndOfFile) >> 32);
  data.nFileSizeLow = static_cast<DWORD>(uint64_t(record.EndOfFile));
  return WIN32DataToStat(&data, &out);
}

namespace vek::files {

HRESULT FinderCurrentIsFile(QELSysFileFinderCtx* ctx, bool& file) {
  file = false;
  if (ctx == nullptr || ctx->current == nullptr) return E_INVALIDARG;
  const DWORD error = ctx->directory.EntryIsFile(*ctx->current, file);
  return error == ERROR_SUCCESS ? S_OK : FromWin32(error);
}

}  // namespace vek::files

HRESULT QELSysFileFinderClose(QELSysFileFinderCtx* ctx) {
  if (ctx == nullptr) return S_FALSE;
  delete ctx;
  return S_OK;
}
