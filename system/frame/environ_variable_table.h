// The environment manager's table of variables: 512 buckets, collisions accepted, values kept as
// heap strings that are parked, not freed, when replaced.
#pragma once

#include <veksys/hashtable.h>

namespace vek::frame {

// A value that Add or Replace puts over another is parked until the table goes, so that a pointer
// GetEnv handed out for the old value stays readable while other threads put the same name.
class EnvironVariableTable : public QELSysHashTable {
 public:
  EnvironVariableTable();
  ~EnvironVariableTable() override;

 protected:
  // A new NUL-terminated copy of the string; null when memory runs out.
  void* ChildCopyItem(const void* value) const override;
  // Parks the value.
  void ChildDeleteItem(void* stored) const override;
  // Byte order; a null value is smaller (-1).
  int ChildCompareItem(const void* first, const void* second) const override;

 private:
  struct Parked;
  mutable Parked* m_parked = nullptr;
};

}  // namespace vek::frame
