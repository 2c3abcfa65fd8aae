// QELSysEnvironmentManager, the environment of one application context: its argument suites, the
// static, official and dynamic name=value arrays, the table of variables put at run time, and the
// expansion of "${name}" references inside those arrays.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/itemlist.h>

struct QELSysLifeCycleStruct;
class QELSysTrace;

namespace vek::frame {
class EnvironVariableTable;
}  // namespace vek::frame
namespace vek::trace {
class SecretMask;
}  // namespace vek::trace

// One argument suite: heap copies of the arguments in a null-terminated array, and a zeroed life-cycle
// record whose state-change callback the frame's life-cycle exit calls when one is set.
class VEK_API QELSysEnvironArgumentSuiteItem {
 public:
  // A suite of copies of the count arguments, or null when count < 1, arguments or one of them is null,
  // or memory runs out. Delete it with delete.
  static QELSysEnvironArgumentSuiteItem* Create(int count, const char* const* arguments);
  ~QELSysEnvironArgumentSuiteItem();
  QELSysEnvironArgumentSuiteItem(const QELSysEnvironArgumentSuiteItem&) = delete;
  QELSysEnvironArgumentSuiteItem& operator=(const QELSysEnvironArgumentSuiteItem&) = delete;

  int m_argc = 0;
  char** m_argv = nullptr;            // m_argc copies, then null
  char* m_programName = nullptr;      // m_argv[0]; not a copy of its own
  char* m_programNameAlias = nullptr; // the same pointer again
  int m_unused = -1;
  int64_t m_unused64 = 0;
  QELSysLifeCycleStruct* m_lifeCycle = nullptr;

 private:
  QELSysEnvironArgumentSuiteItem() = default;
};

// A list of the list's own heap copies of C strings, in byte order when sorted; null compares equal to
// anything. Defaults: unsorted, duplicates allowed.
class VEK_API QELSysEnvironExpandableList : public QELSysListStr {
 public:
  explicit QELSysEnvironExpandableList(QELSysListType type = QELSysListUnsorted, bool duplicates = true);
  ~QELSysEnvironExpandableList() override;
};

namespace vek::frame {

// The argument suites of a manager, in order of addition; the list owns and deletes them.
class ArgumentSuiteList : public QELSysListPtr {
 public:
  ArgumentSuiteList();
  ~ArgumentSuiteList() override;

 protected:
  void ChildDeleteItem(void* item) const override;
};

// The environment strings that hold a reference, once each by pointer, the newest first; not owned.
class TaggedStringList : public QELSysListPtr {
 public:
  TaggedStringList();
  ~TaggedStringList() override;
  bool Contains(const char* text);
  void AddNewest(char* text);  // nothing when text is there already

 protected:
  int ChildCompareItem(const void* first, const void* second) const override;
};

}  // namespace vek::frame

// Built and expanded by the application frame on one thread during its set-up; afterwards the frame
// serialises GetEnv, GetOfficialEnv and PutEnvInTable under its application lock. The manager itself
// has no lock. Strings handed out point into the manager's storage and stay valid while it lives,
// except those of a dynamic environment rebuilt or an environment string rebuilt or expanded since.
// Results are 0 for success and -1 for failure unless said otherwise.
class VEK_API QELSysEnvironmentManager {
 public:
  QELSysEnvironmentManager();
  virtual ~QELSysEnvironmentManager();
  QELSysEnvironmentManager(const QELSysEnvironmentManager&) = delete;
  QELSysEnvironmentManager& operator=(const QELSysEnvironmentManager&) = delete;

  // Appends a suite of copies of the count arguments; -1 for a null array, a count below 1, a null
  // argument or no memory.
  int AddMain(char** arguments, int count);
  // Splits commandLine into a new suite; a null line removes every suite and returns 0.
  int AddMain(const char* commandLine);
  // Walk the suites with the list's single cursor; null past the last one.
  QELSysEnvironArgumentSuiteItem* GetMainFirst();
  QELSysEnvironArgumentSuiteItem* GetMainNext();
  // The frame's current suite (null when none is set or the suites were removed).
  QELSysEnvironArgumentSuiteItem* GetCurrentMain() const;
  void SetCurrentMain(QELSysEnvironArgumentSuiteItem* suite);

  // A zeroed array of count + 1 string slots for that environment; -1 for a count of 0 or no memory.
  // A static or official array built before is kept until the manager goes (its strings stay
  // readable); the dynamic one is freed with its strings first, also when the count is 0.
  int BuildStaticEnviron(uint64_t count);
  int BuildOfficialEnviron(uint64_t count);
  int BuildDynamicEnviron(uint64_t count);
  // The arrays (null-terminated, null before they are built); the frame fills their slots.
  char** GetStaticEnviron() const;
  char** GetOfficialEnviron() const;
  char** GetDynamicEnviron() const;

  // Frees the slot's string and stores a heap copy of text, recording its "${name}" references for
  // ExpandAllEnvironStrings. A null text leaves the slot empty and returns -1; a null slot returns 0.
  int BuildEnvironString(char** slot, const char* text);
  // The same for UTF-16 text of length units (up to a NUL before that; (uint64_t)-1: up to the NUL),
  // converted to the environment's narrow encoding; -1 when a character cannot be converted.
  int BuildEnvironString(char** slot, const char16_t* text, uint64_t length);

  // The value of name in the variable table, else the official, static and dynamic environment (the
  // process environment is not consulted); null when none has it. GetEnvInTable and GetOfficialEnv
  // look in one place only. A table value handed out stays readable after the name is put again.
  char* GetEnv(const char* name);
  char* GetEnvInTable(const char* name);
  char* GetOfficialEnv(const char* name);
  // Puts name=value into the table (a present name gets the new value); -1 for a null name or value
  // or without a table. Replace changes a present name only (-1 when absent).
  int PutEnvInTable(const char* name, const char* value);
  int ReplaceEnvInTable(const char* name, const char* value);

  // One pass over the recorded references in order of discovery: each one names a variable of the
  // table, else of the official, static or dynamic environment as expanded so far, and every
  // occurrence of it in the arrays' strings is replaced by the value. Undefined references stay.
  // Table values are never expanded. Returns 0.
  int ExpandAllEnvironStrings();

  // A zeroed array of count string slots in *place; -1 for a count below 1, a null place or no memory.
  static int BuildArgumentArrayA(int count, char*** place);
  // Frees the slot's string and stores a heap copy of text (null clears it); -1 for a null slot or
  // no memory.
  static int BuildArgumentString(char** slot, const char* text);

 private:
  // Where environ holds the pointer string, stores a copy of string with every tag replaced by value
  // in that slot and in *place, and frees string: 0; -1 when environ does not hold it.
  int i_QELSysEnvironmentManager_ExpandEnvironString(char** environ, char** place, const char* value,
                                                     char* string, const char* tag);
  void RecordTags(char* text);
  void ForgetString(char* text);
  void FreeEnviron(char**& environ);
  void RetireEnviron(char**& environ);
  int BuildEnviron(char**& environ, uint64_t count);
  const char* LookUp(const char* name) const;
  void Trace(const char* format, ...);

  char** m_dynamicEnviron = nullptr;
  char** m_staticEnviron = nullptr;
  char** m_officialEnviron = nullptr;
  vek::frame::EnvironVariableTable* m_variables = nullptr;
  QELSysEnvironArgumentSuiteItem* m_currentSuite = nullptr;
  vek::frame::ArgumentSuiteList m_suites;
  QELSysEnvironExpandableList m_tags;
  vek::frame::TaggedStringList m_taggedStrings;
  QELSysTrace* m_trace = nullptr;
  QELSysListPtr m_retiredEnvirons;                      // static and official arrays built over
  const vek::trace::SecretMask* m_expansionMask = nullptr;  // set during ExpandAllEnvironStrings
};
