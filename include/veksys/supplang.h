// The supported-languages file SUPPLANG_K9: its entries and the queries over them. Each query
// takes a use of the process-wide entry table (reading the file when no one else holds it) and
// gives it back; none of them initialises the NLS core.
#pragma once

#include <string>

#include <veksys/export.h>
#include <veksys/wintypes.h>

// One line of the file: the first four space-separated tokens, empty when missing.
struct QELSysNLSEntry {
  std::string language;    // "English", "Japanese", "Simplified_Chinese"
  std::string extra;       // carried through without interpretation
  std::string langString;  // "ja_JP", "en_US.UTF-8": what LANG values are matched against
  std::string codePage;    // a decimal Windows code page or "UTF-8"
};

// A built list node: a copy of an entry and the next node (null at the end). Every node is a
// heap object owned by the caller, released with delete.
struct QELSysNLSNode {
  std::string language;
  std::string extra;
  std::string langString;
  std::string codePage;
  QELSysNLSNode* next = nullptr;
};

// Non-zero when entry matches.
using QELSysNLSMatchFunction = int (*)(const QELSysNLSEntry* entry, void* user);

// Mode 0 takes pattern, mode 1 the match function and its user pointer.
union QELSysNLSFilter {
  const QELSysNLSEntry* pattern;
  struct {
    QELSysNLSMatchFunction function;
    void* user;
  } match;
};

// Counts the entries that the filter accepts into count, whose incoming value is the most nodes
// to build; while list is not null, appends copies of the first matches (in file order) to *list.
// Mode 0: a non-empty pattern language and codePage must equal the entry's, a non-empty pattern
// langString must contain the entry's; extra is ignored. Mode 1: the match function decides.
// S_OK; E_INVALIDARG for a mode above 1; E_UNEXPECTED when the table holds no entry (no file);
// E_FAIL for mode 0 with a null pattern. Thread-safe.
VEK_API HRESULT GetNLSInformationA(QELSysNLSFilter filter, char mode, int& count, QELSysNLSNode** list);

// The codePage of the first entry carrying language; *result (may be null) S_OK. A null
// language or no such entry gives "" and E_FAIL. Thread-safe.
VEK_API std::string GetCodePageByLanguage(const char* language, HRESULT* result = nullptr);

// Among the entries with this codePage, the last one of a double-byte language decides:
// 1 Japanese, 2 Korean, 3 Traditional_Chinese, 4 Simplified_Chinese; 0 for none, a null code
// page or an empty table. Thread-safe.
VEK_API int GetLocaleTypeFromCP(const char* codePage);
