// The canonical form of drive and UNC paths: separators made '\' and collapsed, dot and dot-dot
// components resolved in tails below 260 units, the extended-length prefix put in front.
#include <veksys/path.h>

#include <cstdlib>
#include <cstring>

#include "files/path_internal.h"

namespace vek::files {

long CanonicalizeTail(const char16_t* tail, size_t n, bool isUnc, char16_t* out, size_t capacity) {
  // Each pushed component remembers the output length before it, so ".." pops in one step.
  size_t before[kCanonicalCapacity];
  size_t depth = 0;
  size_t len = 0;
  size_t i = 0;
  // The root: "C:" or "C:\" for a drive; the server for UNC, kept literally (".." and "." as
  // server names included) so that ".." never climbs out of it.
  size_t minDepth = 0;
  if (isUnc) {
    while (i < n && !IsSeparator(tail[i])) ++i;
    if (i + 1 > capacity) return -1;
    std::memcpy(out, tail, i * sizeof(char16_t));
    len = i;
    // The share, once there, is part of the root: ".." stops below it.
    minDepth = 1;
  } else {
    if (n < 2 || capacity < 4) return -1;
    out[0] = tail[0];
    out[1] = tail[1];
    len = 2;
    i = 2;
    if (i < n && IsSeparator(tail[i])) out[len++] = u'\\';
  }
  while (i < n) {
    while (i < n && IsSeparator(tail[i])) ++i;  // runs count as one; trailing ones vanish
    const size_t start = i;
    while (i < n && !IsSeparator(tail[i])) ++i;
    const size_t count = i - start;
    if (count == 0) break;
    if (count == 1 && tail[start] == u'.') continue;
    if (count == 2 && tail[start] == u'.' && tail[start + 1] == u'.') {
      if (depth > minDepth) len = before[--depth];
      continue;
    }
    // After the server, and between components; not after the drive root "C:\" or "C:".
    const bool needSeparator = isUnc || depth > 0;
    if (len + (needSeparator ? 1 : 0) + count + 1 > capacity) return -1;
    if (depth >= kCanonicalCapacity) return -1;
    before[depth++] = len;
    if (needSeparator) out[len++] = u'\\';
    std::memcpy(out + len, tail + start, count * sizeof(char16_t));
    len += count;
  }
  // A drive-relative tail whose components all cancel ("C:x\..") names the drive's root, as a
  // bare "\\?\C:" would be no path at all.
  if (!isUnc && len == 2) {
    if (len + 2 > capacity) return -1;
    out[len++] = u'\\';
  }
  // "\\\" and the like name no server: "\\?\UNC\" alone would be no path.
  if (isUnc && len == 0) return kNoServer;
  out[len] = u'\0';
  return static_cast<long>(len);
}

}  // namespace vek::files

using namespace vek::files;

HRESULT QELSysPathImpl::CleanAndCanonicalize(size_t capacity) {
  if (capacity == 0) capacity = size_t(m_length) + 1;
  if (m_text == nullptr || (m_typeMask & QELSysPathBitUnclassified) != 0) return E_FAIL;
  if (IsUrl() || (m_typeMask & QELSysPathBitCanonical) != 0) return S_OK;
  const bool isDrive = (m_typeMask & QELSysPathBitDrive) != 0;
  const bool isUnc = (m_typeMask & QELSysPathBitUNC) != 0;
  if (!isDrive && !isUnc) {
    for (size_t i = 0; i < m_length; ++i)
      if (m_text[i] == u'/') m_text[i] = u'\\';
    m_typeMask |= QELSysPathBitCanonical;
    return S_OK;
  }
  const size_t skip = isDrive ? (m_prefixLength == 6 ? 4 : 0) : static_cast<size_t>(m_prefixLength);
  const char16_t* tail = m_text + skip;
  const size_t tailLength = m_length - skip;
  const char16_t* newPrefix = isDrive ? kExtendedPrefix : kExtendedUncPrefix;
  const size_t newPrefixLength = isDrive ? 4 : 8;

  char16_t resolved[kCanonicalCapacity];
  size_t resultLength = 0;
  if (tailLength < kCanonicalCapacity) {
    const long n = CanonicalizeTail(tail, tailLength, isUnc, resolved, kCanonicalCapacity);
    if (n < 0) {
      m_typeMask = QELSysPathBitUnclassified;
      return n == kNoServer ? E_INVALIDARG : HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    resultLength = static_cast<size_t>(n);
  } else {
    // Long tails are only collapsed; their dot components stay.
    for (size_t i = 0; i < tailLength; ++i)
      if (!(IsSeparator(tail[i]) && i > 0 && IsSeparator(tail[i - 1]))) ++resultLength;
  }
  const size_t total = newPrefixLength + resultLength;
  if (total > kMaxTextLength) {
    m_typeMask = QELSysPathBitUnclassified;
    return E_FAIL;
  }

  char16_t* target = m_text;
  if (tailLength >= kCanonicalCapacity || total + 1 > capacity) {
    // The long collapse reads the old text while writing: it always goes to a new buffer.
    target = static_cast<char16_t*>(std::malloc((total + 1) * sizeof(char16_t)));
    if (target == nullptr) {
      m_typeMask = QELSysPathBitUnclassified;
      return E_OUTOFMEMORY;
    }
  }
  if (tailLength < kCanonicalCapacity) {
    std::memcpy(target + newPrefixLength, resolved, resultLength * sizeof(char16_t));
  } else {
    size_t w = newPrefixLength;
    for (size_t i = 0; i < tailLength; ++i) {
      const char16_t c = tail[i] == u'/' ? u'\\' : tail[i];
      if (c == u'\\' && i > 0 && IsSeparator(tail[i - 1])) continue;
      target[w++] = c;
    }
  }
  std::memcpy(target, newPrefix, newPrefixLength * sizeof(char16_t));
  target[total] = u'\0';
  if (target != m_text) {
    std::free(m_text);
    m_text = target;
  }
  m_length = static_cast<uint16_t>(total);
  m_prefixLength = static_cast<int16_t>(isDrive ? 6 : 8);  // "\\?\C:" or "\\?\UNC\"
  m_typeMask |= QELSysPathBitCanonical;
  return S_OK;
}
