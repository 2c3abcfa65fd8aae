// What the NLS core shares inside the library: its lock, the use of the supported-languages
// table, its environment reads, detection and validation, and bounded copies of its state for
// the C-locale and locale-name code.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <veksys/locks.h>
#include <veksys/nlscore.h>
#include <veksys/supplang.h>

namespace vek::strings {

// The core's counting lock (re-entrant for its writer). Built on first use; lives until exit.
VEKResourceLock& NLSCoreLock();

// One use of the supported-languages table: the first use reads the file (under the core's
// write lock), the last one frees the table. Between the two the entries do not change, so a
// holder reads them without a lock.
class NLSTableUse {
 public:
  NLSTableUse();
  ~NLSTableUse();
  NLSTableUse(const NLSTableUse&) = delete;
  NLSTableUse& operator=(const NLSTableUse&) = delete;

  const std::vector<QELSysNLSEntry>& Entries() const { return *m_entries; }
  bool Empty() const { return m_entries->empty(); }

 private:
  const std::vector<QELSysNLSEntry>* m_entries;
};

// Sets the environment converter's listener, which holds the first of the four change-callback
// slots from the start; called by the converter before it reads the configuration. Lock-free.
void NLSCoreSetEnvConverterListener(QELSysNLSChangeCallback listener);

// A variable through QELGetEnvInt, in UTF-8: true and *value when defined and not empty.
bool NLSCoreEnvText(const char* name, std::string* value);

// Copies of the core's state under its read lock; they do not initialise the core. The text
// copies write at most size units including the terminator (nothing when size is 0) and return
// the units copied without it.
std::string NLSCoreUserFormat();  // "en_US.1252"
size_t NLSCoreCopyCLocaleText(char* destination, size_t size);
size_t NLSCoreCopyResolvedLocaleName(char16_t* destination, size_t size);

// The first entry that a GetNLSInformationA search accepts; false when none does.
bool NLSCoreFirstEntry(QELSysNLSFilter filter, char mode, QELSysNLSEntry& entry);

// The lang variable into *value: LANG, or QEL_LANG when LANG is undefined; false when neither is.
bool NLSCoreLangVariable(std::string* value);

// Detection: the effective lang string (LANG value), its code page and the user format
// ("en_US.1252") from LANG, QEL_LANG and the user's locale.
struct NLSDetection {
  std::string langValue;
  std::string codePage;
  std::string userFormat;
};
NLSDetection NLSCoreDetect();

// True when the NLS trace writes (QELSysNLSCoreTrace defined; read once per process).
bool NLSCoreTraceOn();

// Detection for the core's configurations. Every call reads what Detection depends on (LANG,
// QEL_LANG, LC_ALL and LC_CTYPE in one pass, and the ANSI code page's test value) and detects
// again only when one of them differs from the last detection's; with the NLS trace on, every call
// detects, so that its lines are written each time. Not thread-safe: the core keeps one under
// its write lock.
class NLSDetectionMemo {
 public:
  const NLSDetection& Detect();

 private:
  static constexpr size_t kVariables = 4;
  struct Inputs {
    std::string values[kVariables];
    bool defined[kVariables] = {};
    unsigned int forcedCodePage = 0;
    bool read = false;
  };
  static void Read(Inputs& inputs);
  static bool Same(const Inputs& a, const Inputs& b);

  Inputs m_key;      // what m_result was detected from
  Inputs m_current;  // this call's reading; kept so that its strings keep their capacity
  Inputs m_check;
  bool m_valid = false;
  NLSDetection m_result;
};

// Validation: the entry (of the table held by the caller) that a LANG value selects, falling
// back to an English entry; empty when the table has no English entry.
QELSysNLSEntry NLSCoreValidate(const std::string& langValue);

}  // namespace vek::strings
