/*
 * Turns a driver kind into a new driver: looks the kind up in a fixed table of four entries and
 * calls the test hook where one is set, else the library's own builder.
 */
#include "http/drivers/driver_builders.h"

#include "http/drivers/socket_driver.h"
#include "http/drivers/wininet_driver.h"
#include "http/drivers/ws_driver.h"
#include "http/drivers/wws_driver.h"

#include <atomic>
#include <new>

namespace vek::http {
namespace {

struct BuilderEntry {
  char kind;
  DriverBuilder own;  // the library's driver of this kind
  std::atomic<DriverBuilder> hook{nullptr};
};

BuilderEntry g_builders[] = {
    {'D', BuildSocketDriver},
    {'W', BuildWinInetDriver},
    {'z', BuildWebSocketDriver},
    {'Z', BuildWinInetWebSocketDriver},
};

BuilderEntry* EntryOf(char kind) {
  for (BuilderEntry& entry : g_builders) {
    if (entry.kind == kind) return &entry;
  }
  return nullptr;
}

}  // namespace

VEKHttpDriverBase* BuildDriverOfKind(char kind, const char* clientName, short major, short minor) {
  BuilderEntry* entry = EntryOf(kind);
  if (entry == nullptr) return nullptr;
  // The hook is loaded once, so an exchange in another thread cannot change it between the null
  // test and the call; the acquire pairs with the exchange in SetDriverBuilderForTest.
  DriverBuilder builder = entry->hook.load(std::memory_order_acquire);
  if (builder == nullptr) builder = entry->own;
  if (builder == nullptr) return nullptr;
  // Running out of memory becomes null; other exceptions reach the caller.
  try {
    return builder(clientName, major, minor);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

DriverBuilder SetDriverBuilderForTest(char kind, DriverBuilder builder) {
  BuilderEntry* entry = EntryOf(kind);
  if (entry == nullptr) return nullptr;
  return entry->hook.exchange(builder, std::memory_order_acq_rel);
}

}  // namespace vek::http
