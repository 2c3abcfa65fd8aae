// The process-wide table of registered message names.
#include "platform/messages.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/errors.h"

namespace vek::platform {
namespace {

constexpr size_t kMaximumNameLength = 255;  // the longest atom name Windows accepts

struct MessageTable {
  std::mutex lock;
  std::unordered_map<std::string, uint32_t> ids;  // by ASCII upper-case name
  uint32_t next = kFirstRegisteredMessage;
};

MessageTable& Table() {
  // Never destroyed: message queues may still look ids up while the process exits.
  static MessageTable* table = new MessageTable;
  return *table;
}

std::string FoldedName(const char* name, size_t length) {
  std::string key(name, length);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

}  // namespace

uint32_t RegisterWindowMessageA(const char* name) {
  const size_t length = name == nullptr ? 0 : std::strlen(name);
  if (length == 0 || length > kMaximumNameLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key = FoldedName(name, length);
  MessageTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  if (auto found = table.ids.find(key); found != table.ids.end()) return found->second;
  if (table.next > kLastRegisteredMessage) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const uint32_t id = table.next++;
  table.ids.emplace(std::move(key), id);
  return id;
}

}  // namespace vek::platform
