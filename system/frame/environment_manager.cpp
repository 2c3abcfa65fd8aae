// QELSysEnvironmentManager: argument suites, the three environment arrays and their strings, and the
// lookups in the arrays and the variable table.
#include <veksys/environmentmanager.h>

#include <veksys/cmdline.h>
#include <veksys/codepage.h>
#include <veksys/trace.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "system/frame/environ_variable_table.h"

namespace {

// Keeps the argument suites, the official, static and dynamic environment arrays and a table of
// variables, and answers lookups from the table first and the arrays after it. An array is built
// empty with a null slot at its end, then filled slot by slot through BuildEnvironString, which
// also records the "${name}" references for the later expansion. A string on the list of strings
// with references must leave that list before it is freed. Replaced official and static arrays are
// set aside until the destructor, since callers may still hold pointers into them.
constexpr const char* kTraceName = "LifeCycle";

// The text after "=" of the first string whose name before its first "=" is name, or null.
char* FindInEnviron(char** environ, const char* name) {
  if (!environ || !name || !*name) return nullptr;
  const size_t length = std::strlen(name);
  for (char** slot = environ; *slot; ++slot) {
    const char* equals = std::strchr(*slot, '=');
    // Comparing the length first keeps a name from matching a longer one: "PATH" has length 4, but
    // in "PATHEXT=x" the "=" is at 7. Case matters, and "A=" gives an empty string, not null.
    if (equals && static_cast<size_t>(equals - *slot) == length && std::memcmp(*slot, name, length) == 0)
      return const_cast<char*>(equals + 1);
  }
  return nullptr;
}

void FreeStrings(char** environ) {
  for (char** slot = environ; slot && *slot; ++slot) std::free(*slot);
  std::free(environ);
}

}  // namespace

// If the table cannot be allocated the manager still works: table lookups then find nothing,
// putting a variable returns -1, and the arrays are unaffected.
QELSysEnvironmentManager::QELSysEnvironmentManager()
    : m_variables(new (std::nothrow) vek::frame::EnvironVariableTable) {
  QELSysTraceCreate__(&m_trace, kTraceName);
}

QELSysEnvironmentManager::~QELSysEnvironmentManager() {
  // Emptied first, so that the list holds no pointer to a string freed below. That covers the
  // retired arrays too, whose strings are freed without ForgetString.
  m_taggedStrings.Reset();
  FreeEnviron(m_dynamicEnviron);
  FreeEnviron(m_staticEnviron);
  FreeEnviron(m_officialEnviron);
  for (void* retired = m_retiredEnvirons.GetFirst(); retired; retired = m_retiredEnvirons.GetNext())
    FreeStrings(static_cast<char**>(retired));
  m_retiredEnvirons.Reset();
  delete m_variables;
  QELSysTraceDestroy__(&m_trace);
  m_currentSuite = nullptr;
  m_suites.Reset();
  m_tags.Reset();
}

int QELSysEnvironmentManager::AddMain(char** arguments, int count) {
  // Create copies the arguments, so the caller keeps its own array. It returns null for a count
  // below 1 or a null argument among them.
  QELSysEnvironArgumentSuiteItem* suite = QELSysEnvironArgumentSuiteItem::Create(count, arguments);
  if (!suite) return -1;
  if (!m_suites.AddPtr(suite)) {
    delete suite;
    return -1;
  }
  return 0;
}

int QELSysEnvironmentManager::AddMain(const char* commandLine) {
  if (!commandLine) {
    // The current suite goes with the others; keeping it would leave the frame a freed suite.
    m_currentSuite = nullptr;
    m_suites.Reset();
    return 0;
  }
  char** pieces = nullptr;
  int count = 0;
  if (QELSysEnvironBuildArgumentFromCommandLine(commandLine, &pieces, &count) != 0) return -1;
  // The suite holds copies, so the pieces are released below whether or not it was added.
  const int result = count < 1 ? -1 : AddMain(pieces, count);
  QELSysEnvironDeleteArgumentArrayA(&pieces, count);
  return result;
}

QELSysEnvironArgumentSuiteItem* QELSysEnvironmentManager::GetMainFirst() {
  return static_cast<QELSysEnvironArgumentSuiteItem*>(m_suites.GetFirst());
}

// Goes on from the position that GetMainFirst set in the list itself, so two walks over the suites
// cannot be interleaved.
QELSysEnvironArgumentSuiteItem* QELSysEnvironmentManager::GetMainNext() {
  return static_cast<QELSysEnvironArgumentSuiteItem*>(m_suites.GetNext());
}

QELSysEnvironArgumentSuiteItem* QELSysEnvironmentManager::GetCurrentMain() const { return m_currentSuite; }
// The pointer is borrowed from the list of suites and becomes null again when AddMain drops them
// all.
void QELSysEnvironmentManager::SetCurrentMain(QELSysEnvironArgumentSuiteItem* suite) { m_currentSuite = suite; }

// The strings go out of the list of strings with references first, so that the list never holds a
// freed pointer that a later string could share.
void QELSysEnvironmentManager::ForgetString(char* text) {
  if (text && m_taggedStrings.Contains(text)) m_taggedStrings.Remove(text);
}

void QELSysEnvironmentManager::FreeEnviron(char**& environ) {
  for (char** slot = environ; slot && *slot; ++slot) ForgetString(*slot);
  FreeStrings(environ);
  environ = nullptr;
}

// GetEnv may have handed out pointers into the old strings: they stay until the manager goes.
void QELSysEnvironmentManager::RetireEnviron(char**& environ) {
  // When the array cannot be put on the list it is freed at once. Retired strings may stay on the
  // list of strings with references: they are still allocated, and expansion passes over them
  // because it searches only the three current arrays.
  if (environ && !m_retiredEnvirons.AddPtr(environ)) FreeEnviron(environ);
  environ = nullptr;
}

int QELSysEnvironmentManager::BuildEnviron(char**& environ, uint64_t count) {
  // The upper limit keeps both count + 1 and its product with the pointer size within size_t.
  if (count == 0 || count >= SIZE_MAX / sizeof(char*)) return -1;
  auto** array = static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  if (!array) return -1;
  // The old array is given up only after the new one exists, so a refused count or a failed
  // allocation leaves it in use.
  RetireEnviron(environ);
  environ = array;
  return 0;
}

int QELSysEnvironmentManager::BuildStaticEnviron(uint64_t count) { return BuildEnviron(m_staticEnviron, count); }
int QELSysEnvironmentManager::BuildOfficialEnviron(uint64_t count) { return BuildEnviron(m_officialEnviron, count); }

int QELSysEnvironmentManager::BuildDynamicEnviron(uint64_t count) {
  // The old dynamic array is freed, not retired, and this happens before the count is checked: a
  // count of 0 returns -1 and leaves no dynamic array.
  FreeEnviron(m_dynamicEnviron);
  return BuildEnviron(m_dynamicEnviron, count);
}

char** QELSysEnvironmentManager::GetStaticEnviron() const { return m_staticEnviron; }
char** QELSysEnvironmentManager::GetOfficialEnviron() const { return m_officialEnviron; }
char** QELSysEnvironmentManager::GetDynamicEnviron() const { return m_dynamicEnviron; }

int QELSysEnvironmentManager::BuildEnvironString(char** slot, const char* text) {
  if (!slot) return 0;
  ForgetString(*slot);
  std::free(*slot);
  *slot = text ? strdup(text) : nullptr;
  // A null text ends here too: the old string is gone, the slot is empty and the result is -1.
  if (!*slot) return -1;
  RecordTags(*slot);
  return 0;
}

// Sized for the converter's longest character per unit (4 bytes for UTF-8), where length + 1 bytes
// would cut any text beyond ASCII.
int QELSysEnvironmentManager::BuildEnvironString(char** slot, const char16_t* text, uint64_t length) {
  if (!slot) return 0;
  ForgetString(*slot);
  std::free(*slot);
  *slot = nullptr;
  if (!text) return -1;
  uint64_t units = 0;
  while (units < length && text[units] != 0) ++units;
  const QELSysCodePage& converter = QELSysCodePage::GetEnvConverter();
  const int maxSize = converter.GetMultiByteCharMaxSize();
  // Keeps the buffer size within int. With 4 bytes per unit the limit is 536870911, so at most
  // 536870910 units pass, needing 2147483641 bytes with the terminator.
  if (units >= static_cast<uint64_t>(INT_MAX / maxSize)) return -1;
  const auto* source = reinterpret_cast<const unsigned short*>(text);
  const int count = static_cast<int>(units);
  if (converter.CanConvertUTF16ToMBCS(source, count) != 0) return -1;
  auto* narrow = static_cast<char*>(std::malloc(static_cast<size_t>(count) * static_cast<size_t>(maxSize) + 1));
  if (!narrow) return -1;
  int produced = 0;
  converter.ConvertUTF16ToMBCS(source, count, narrow, &produced);
  // The converter reports how many bytes it wrote, and the terminator is put behind them here; the
  // extra byte in the allocation is for it.
  narrow[produced] = '\0';
  *slot = narrow;
  RecordTags(narrow);
  return 0;
}

char* QELSysEnvironmentManager::GetEnvInTable(const char* name) {
  return (m_variables && name) ? static_cast<char*>(m_variables->Get(name)) : nullptr;
}

char* QELSysEnvironmentManager::GetOfficialEnv(const char* name) { return FindInEnviron(m_officialEnviron, name); }

char* QELSysEnvironmentManager::GetEnv(const char* name) {
  // A variable in the table hides one of the same name in the arrays, so PutEnvInTable can
  // override the environment without changing its strings.
  if (char* value = GetEnvInTable(name)) return value;
  return const_cast<char*>(LookUp(name));
}

// The three arrays in the order every lookup takes them.
const char* QELSysEnvironmentManager::LookUp(const char* name) const {
  // The first match wins: a name in both the official and the dynamic array gives the official
  // value.
  for (char** environ : {m_officialEnviron, m_staticEnviron, m_dynamicEnviron}) {
    if (const char* value = FindInEnviron(environ, name)) return value;
  }
  return nullptr;
}

int QELSysEnvironmentManager::PutEnvInTable(const char* name, const char* value) {
  return m_variables ? m_variables->Add(name, value) : -1;
}

int QELSysEnvironmentManager::ReplaceEnvInTable(const char* name, const char* value) {
  return m_variables ? m_variables->Replace(name, value) : -1;
}

int QELSysEnvironmentManager::BuildArgumentArrayA(int count, char*** place) {
  if (count < 1 || !place) return -1;
  // Has no extra null slot, unlike the environment arrays, so the caller must keep the count. The
  // slots start as null, which lets BuildArgumentString free the old content without a check.
  auto** array = static_cast<char**>(std::calloc(static_cast<size_t>(count), sizeof(char*)));
  if (!array) return -1;
  *place = array;
  return 0;
}

int QELSysEnvironmentManager::BuildArgumentString(char** slot, const char* text) {
  if (!slot) return -1;
  std::free(*slot);
  *slot = text ? strdup(text) : nullptr;
  // A null text empties the slot and counts as success, whereas BuildEnvironString returns -1 for
  // it. References in the text are not recorded, so argument strings are not expanded.
  return (text && !*slot) ? -1 : 0;
}
