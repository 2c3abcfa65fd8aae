// The environment manager's argument suites and its three lists: suites, references and the strings
// that hold references.
#include <veksys/environmentmanager.h>
#include <veksys/lifecycle.h>

#include <cstdlib>
#include <cstring>
#include <new>

QELSysEnvironArgumentSuiteItem* QELSysEnvironArgumentSuiteItem::Create(int count, const char* const* arguments) {
  if (count < 1 || !arguments) return nullptr;
  for (int i = 0; i < count; ++i) {
    if (!arguments[i]) return nullptr;
  }
  auto* suite = new (std::nothrow) QELSysEnvironArgumentSuiteItem;
  if (!suite) return nullptr;
  suite->m_lifeCycle = new (std::nothrow) QELSysLifeCycleStruct{};
  suite->m_argv = static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  if (!suite->m_lifeCycle || !suite->m_argv) {
    delete suite;
    return nullptr;
  }
  // m_argc counts only the copies made, so that the destructor frees exactly those.
  for (; suite->m_argc < count; ++suite->m_argc) {
    suite->m_argv[suite->m_argc] = strdup(arguments[suite->m_argc]);
    if (!suite->m_argv[suite->m_argc]) {
      delete suite;
      return nullptr;
    }
  }
  suite->m_programName = suite->m_argv[0];
  suite->m_programNameAlias = suite->m_argv[0];
  return suite;
}

QELSysEnvironArgumentSuiteItem::~QELSysEnvironArgumentSuiteItem() {
  for (int i = 0; m_argv && i < m_argc; ++i) std::free(m_argv[i]);
  std::free(m_argv);
  delete m_lifeCycle;
}

QELSysEnvironExpandableList::QELSysEnvironExpandableList(QELSysListType type, bool duplicates)
    : QELSysListStr(type, duplicates) {}
QELSysEnvironExpandableList::~QELSysEnvironExpandableList() = default;

namespace vek::frame {

ArgumentSuiteList::ArgumentSuiteList() : QELSysListPtr(QELSysListUnsorted, true) {}
// The suites go while this class's release hook is still in place.
ArgumentSuiteList::~ArgumentSuiteList() { removeall(); }

void ArgumentSuiteList::ChildDeleteItem(void* item) const { delete static_cast<QELSysEnvironArgumentSuiteItem*>(item); }

// A sorted list in which every other item compares as greater puts each new item at the head.
TaggedStringList::TaggedStringList() : QELSysListPtr(QELSysListSorted, false) {}
TaggedStringList::~TaggedStringList() = default;

bool TaggedStringList::Contains(const char* text) {
  for (void* item = GetFirst(); item; item = GetNext()) {
    if (item == text) return true;
  }
  return false;
}

void TaggedStringList::AddNewest(char* text) {
  if (!Contains(text)) AddPtr(text);
}

int TaggedStringList::ChildCompareItem(const void* first, const void* second) const {
  return first == second ? 0 : -1;
}

}  // namespace vek::frame
