// The variable table of the environment manager, whose released values wait in a parking chain.
#include "system/frame/environ_variable_table.h"

#include <cstdlib>
#include <cstring>

namespace vek::frame {

namespace {
constexpr int kVariableBuckets = 512;
constexpr int kAcceptCollisions = -1;
}  // namespace

// Each value is allocated behind a link, so parking it needs no allocation of its own.
struct EnvironVariableTable::Parked {
  Parked* next;
  char* Text() { return reinterpret_cast<char*>(this + 1); }
  static Parked* Of(void* text) { return static_cast<Parked*>(text) - 1; }
};

EnvironVariableTable::EnvironVariableTable() : QELSysHashTable(kVariableBuckets, kAcceptCollisions) {}

EnvironVariableTable::~EnvironVariableTable() {
  Erase();
  while (m_parked) {
    Parked* next = m_parked->next;
    std::free(m_parked);
    m_parked = next;
  }
}

void* EnvironVariableTable::ChildCopyItem(const void* value) const {
  if (!value) return nullptr;
  const size_t length = std::strlen(static_cast<const char*>(value));
  auto* block = static_cast<Parked*>(std::malloc(sizeof(Parked) + length + 1));
  if (!block) return nullptr;
  block->next = nullptr;
  std::memcpy(block->Text(), value, length + 1);
  return block->Text();
}

void EnvironVariableTable::ChildDeleteItem(void* stored) const {
  if (!stored) return;
  Parked* block = Parked::Of(stored);
  block->next = m_parked;
  m_parked = block;
}

int EnvironVariableTable::ChildCompareItem(const void* first, const void* second) const {
  if (!first || !second) return -1;
  return std::strcmp(static_cast<const char*>(first), static_cast<const char*>(second));
}

}  // namespace vek::frame
