// The tenant discovery's reply readers over arbitrary bodies: error bodies, registry tenant
// objects, app-registry platform lists and service-instance tenants never crash, and a record's
// found set never leaves what was asked.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <veksys/jsonreader.h>
#include <veksys/tenants.h>

#include "cloud/tenants/services_internal.h"

// Runs one input through the tenant discovery's readers in turn, all on a single discovery object,
// so state left by one reader is there for the next. The error reader takes the raw body before
// any parsing and so also sees text that is not JSON; the others run only once the body has
// loaded. The walk over tenants comes only after the value initialisation succeeds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Access = QELSysServicesRetrievingAccess;
  const std::string body(reinterpret_cast<const char*>(data), size);
  QELSysServicesRetrieving discovery;
  for (int result : {-403, -401, 0}) Access::ExtractError(discovery, result, body.c_str());
  QELSysJSON parser;
  QELSysJSONValue value;
  if (parser.Load(value, body.c_str()) < 0) return 0;
  const uint32_t asked = 0x880 | 0x20 | 0x400;
  uint32_t found = 0;
  // Each reader gets a fresh copy of the parsed value, so nothing it does to its argument reaches
  // the next one.
  QELSysJSONValue copy = value;
  Access::RegTenant(discovery, asked, copy, found);
  // The asked bits make 0xCA0; a found value of 0x1, for example, leaves 0x1 after the mask and
  // aborts.
  if ((found & ~asked) != 0) std::abort();
  copy = value;
  Access::Platform(discovery, asked, copy, found);
  if ((found & ~asked) != 0) std::abort();
  uint64_t count = 0;
  copy = value;
  if (Access::InitValues(discovery, copy, count) >= 0) {
    discovery.PostInitFirstTenant(asked);
    std::vector<VEKUnicodeString> ids;
    discovery.GetAllServicesIds(ids, count);
    VEKUnicodeString url;
    discovery.GetServiceUrlById(url, VEKUnicodeString("space"));
    // The cap goes on from the value in count: from 60 the loop body runs at most four times.
    while (discovery.PostInitNextTenant(asked) != QEL_S_SERVICES_NO_MORE && count++ < 64) {
    }
  }
  std::vector<QELSysServicesRetrieving::QELSysTenantDataCAS> list = {{VEKUnicodeString("t1"), VEKUnicodeString("T")}};
  std::vector<QELSysTenantData> out;
  copy = value;
  Access::TreeFormat(discovery, asked, list, copy, out);
  for (const QELSysTenantData& record : out)
    if ((record.GetUrlsFound() & ~asked) != 0) std::abort();
  return 0;
}
