// QELSysEnvironmentManager: recording "${name}" references, their one-pass expansion, and the
// manager's "LifeCycle" trace lines with secret values masked.
#include <veksys/environmentmanager.h>

#include <veksys/cmdline.h>
#include <veksys/trace.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "system/frame/environ_variable_table.h"
#include "trace/secret_mask.h"

namespace {

// A reference longer than this is cut when recorded and never expanded.
constexpr size_t kMaximumTag = 511;
constexpr size_t kMinimumTag = 3;  // "${}"

}  // namespace

void QELSysEnvironmentManager::Trace(const char* format, ...) {
  if (!m_trace) return;
  va_list args;
  va_start(args, format);
  m_trace->InfoV(format, args);
  va_end(args);
}

// Each "${" up to the next "}" is one reference; a "${" without a "}" after it ends the scan.
void QELSysEnvironmentManager::RecordTags(char* text) {
  for (const char* open = std::strstr(text, "${"); open; open = std::strstr(open, "${")) {
    const char* close = std::strchr(open + 2, '}');
    if (!close) return;
    const size_t length = static_cast<size_t>(close - open) + 1;
    char tag[kMaximumTag + 1];
    const size_t kept = length < kMaximumTag ? length : kMaximumTag;
    std::memcpy(tag, open, kept);
    tag[kept] = '\0';
    m_tags.Add(tag);
    m_taggedStrings.AddNewest(text);
    try {
      Trace("l_pTag=='%s', ipStringAddr=='%s'", tag, vek::trace::MaskAssignment(text).c_str());
    } catch (const std::bad_alloc&) {
      // no line rather than one that could show a secret
    }
    open = close + 1;
  }
}

int QELSysEnvironmentManager::i_QELSysEnvironmentManager_ExpandEnvironString(char** environ, char** place,
                                                                             const char* value, char* string,
                                                                             const char* tag) {
  if (!environ || !string) return -1;
  char** slot = environ;
  while (*slot && *slot != string) ++slot;
  if (!*slot) return -1;
  char* copy = strdup(string);
  if (!copy) return -1;
  char* expanded = QELSysEnvironStringReplaceA(copy, tag, value);
  *slot = expanded;
  if (place) *place = expanded;
  try {
    const std::string shown = m_expansionMask ? m_expansionMask->Apply(expanded) : vek::trace::MaskAssignment(expanded);
    Trace("*l_pEnvLine=='%s'", shown.c_str());
  } catch (const std::bad_alloc&) {
  }
  std::free(string);
  return 0;
}

int QELSysEnvironmentManager::ExpandAllEnvironStrings() {
  const uint64_t count = m_taggedStrings.Count();
  if (count == 0) return 0;
  std::unique_ptr<char*[]> snapshot(new (std::nothrow) char*[count]);
  if (!snapshot) return 0;
  uint64_t taken = 0;
  for (void* item = m_taggedStrings.GetFirst(); item && taken < count; item = m_taggedStrings.GetNext())
    snapshot[taken++] = static_cast<char*>(item);

  vek::trace::SecretMask mask;
  m_expansionMask = &mask;
  for (const char* tag = m_tags.First(); tag; tag = m_tags.Next()) {
    const size_t length = std::strlen(tag);
    // A reference that was cut has lost its "}", and its name would be only a prefix of the real one.
    if (length < kMinimumTag || length > kMaximumTag || tag[length - 1] != '}') continue;
    const std::string name(tag + 2, length - 3);
    Trace("l_pExpandableStr=='%s', l_pTagAsString=='%s'", tag, name.c_str());
    const char* found = GetEnvInTable(name.c_str());
    if (!found && !name.empty()) found = LookUp(name.c_str());
    if (!found) continue;
    // The value may live in a string that this tag's replacements free.
    std::string value;
    try {
      value = found;
      mask.Remember(name, value);
      Trace("\tl_pEnvSet='%s'", std::string(mask.Value(name, value)).c_str());
    } catch (const std::bad_alloc&) {
      break;
    }
    for (uint64_t i = 0; i < taken; ++i) {
      for (char** environ : {m_officialEnviron, m_staticEnviron, m_dynamicEnviron}) {
        if (i_QELSysEnvironmentManager_ExpandEnvironString(environ, &snapshot[i], value.c_str(), snapshot[i], tag) == 0)
          break;
      }
    }
  }
  m_expansionMask = nullptr;

  // The list follows the strings that replaced its own, newest first as before.
  m_taggedStrings.Reset();
  for (uint64_t i = taken; i > 0; --i) m_taggedStrings.AddNewest(snapshot[i - 1]);
  return 0;
}
