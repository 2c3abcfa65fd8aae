// The queries over the supported-languages table.
#include <veksys/supplang.h>

#include <cstring>
#include <new>

#include "strings/locale/nls_core_internal.h"

using vek::strings::NLSTableUse;

namespace {

// Empty pattern fields match anything, and extra is not compared. The lang string test runs
// opposite to ContainsLangValue: the pattern's text must contain the entry's, so pattern
// "en_US.1252" accepts an entry "en_US".
bool PatternMatches(const QELSysNLSEntry& pattern, const QELSysNLSEntry& entry) {
  if (!pattern.language.empty() && pattern.language != entry.language) return false;
  if (!pattern.langString.empty() && pattern.langString.find(entry.langString) == std::string::npos) return false;
  if (!pattern.codePage.empty() && pattern.codePage != entry.codePage) return false;
  return true;
}

}  // namespace

// On entry count is the most nodes to build; on return it is the number of matches, so a limit of
// 1 with three matches gives one node and a count of 3. Nodes keep table order and belong to the
// caller. *list is not written when no node is built, so set it to null beforehand.
HRESULT GetNLSInformationA(QELSysNLSFilter filter, char mode, int& count, QELSysNLSNode** list) {
  if (mode > 1) return E_INVALIDARG;
  const int maximum = count;
  count = 0;
  NLSTableUse use;
  if (use.Empty()) return E_UNEXPECTED;
  if (mode == 0 && filter.pattern == nullptr) return E_FAIL;
  int built = 0;
  QELSysNLSNode** tail = list;
  for (const QELSysNLSEntry& entry : use.Entries()) {
    const bool match = mode == 1 ? filter.match.function != nullptr && filter.match.function(&entry, filter.match.user) != 0
                                 : PatternMatches(*filter.pattern, entry);
    if (!match) continue;
    ++count;
    if (list == nullptr || built >= maximum) continue;
    auto* node = new (std::nothrow) QELSysNLSNode{entry.language, entry.extra, entry.langString, entry.codePage, nullptr};
    // The match stays counted although it gets no node, so the list can be shorter than count
    // suggests.
    if (node == nullptr) continue;
    *tail = node;
    tail = &node->next;
    ++built;
  }
  return S_OK;
}

// The first entry in table order wins. Its code page is copied into the return value before the
// table use ends.
std::string GetCodePageByLanguage(const char* language, HRESULT* result) {
  if (result != nullptr) *result = E_FAIL;
  if (language == nullptr) return {};
  NLSTableUse use;
  for (const QELSysNLSEntry& entry : use.Entries()) {
    if (entry.language != language) continue;
    if (result != nullptr) *result = S_OK;
    return entry.codePage;
  }
  return {};
}

int GetLocaleTypeFromCP(const char* codePage) {
  // The position plus one is the returned type, so reordering these names changes results.
  static const char* const kDoubleByteLanguages[] = {"Japanese", "Korean", "Traditional_Chinese",
                                                     "Simplified_Chinese"};
  if (codePage == nullptr) return 0;
  NLSTableUse use;
  int type = 0;
  // The scan does not stop at a hit: if Japanese and later Korean entries share the code page, the
  // result is 2.
  for (const QELSysNLSEntry& entry : use.Entries()) {
    if (entry.codePage != codePage) continue;
    for (int i = 0; i < 4; ++i)
      if (entry.language == kDoubleByteLanguages[i]) type = i + 1;
  }
  return type;
}
