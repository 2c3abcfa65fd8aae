// The discovery's shared pieces: the "Services" trace, the service table, text helpers and the one
// request form of the registry and app-registry services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <veksys/tenants.h>
#include <veksys/trace.h>

class VEKHttpClient;

namespace vek::tenants {

// The "Services" channel, created on first use; null while the configuration does not name it.
QELSysTrace* ServicesTrace();
#define VEK_SERVICES_INFO(...) \
  do { if (QELSysTrace* t_ = ::vek::tenants::ServicesTrace()) t_->Info(__VA_ARGS__); } while (0)
#define VEK_SERVICES_WARNING(...) \
  do { if (QELSysTrace* t_ = ::vek::tenants::ServicesTrace()) t_->Warning(__VA_ARGS__); } while (0)
#define VEK_SERVICES_ERROR(...) \
  do { if (QELSysTrace* t_ = ::vek::tenants::ServicesTrace()) t_->Error(__FILE__, __LINE__, __VA_ARGS__); } while (0)

struct ServiceRow {
  uint32_t bit;
  const char* displayName;
  const char* alsoTried[2];  // further display names, null-terminated
  const char* appRegistryIds[2];  // the app-registry ids tried in turn
};
// The rows in bit order; the index of a row is the index of its URL field.
const std::vector<ServiceRow>& ServiceTable();
// The set cut to the table mask, 0 standing for all.
uint32_t AskedSet(uint32_t services);

std::string Utf8(const VEKUnicodeString& text);
VEKUnicodeString FromUtf8(const std::string& text);
std::string Lower(std::string text);
std::string Upper(std::string text);
std::string TrimTrailingSlashes(std::string text);
// text without trailing "/", followed by "/resources/AppsIndex".
VEKUnicodeString AppsIndexUrl(const VEKUnicodeString& url);
bool IsOnPremiseId(const VEKUnicodeString& tenantId);

// One GET of a discovery request: a fresh client, the three common header lines (and the
// registry's own line), the kept error body when asked. Result as the client's Get.
struct Reply {
  int result = 0;
  bool hasBody = false;
  std::string body;
};
enum class RequestKind { AppRegistry, Registry, Plain };
Reply ServicesGet(VEKHttpClient& client, const std::string& url, RequestKind kind, bool keepErrorBody,
                  const std::vector<std::string>& extraLines = {});

// The record's URL field of a row (by index in the table).
inline VEKUnicodeString& UrlField(QELSysTenantData& data, size_t row) { return data.m_urls[row]; }

}  // namespace vek::tenants

// What the tenant singleton reads of a discovery object beyond its public copies.
struct QELSysServicesRetrievingAccess {
  static const QELSysTenantData& Main(const QELSysServicesRetrieving& d) { return d.m_main; }
  static const QELSysTenantData& Public(const QELSysServicesRetrieving& d) { return d.m_public; }
  static bool ReplyHeld(const QELSysServicesRetrieving& d) { return d.m_replyHeld; }
  // The readers, for their tests.
  static HRESULT ExtractError(const QELSysServicesRetrieving& d, int result, const char* body) {
    return d.ExtractError(result, body);
  }
  static HRESULT RegTenant(QELSysServicesRetrieving& d, uint32_t asked, QELSysJSONValue& tenant, uint32_t& found) {
    return d.ExtractOneRegTenantData(asked, tenant, found, false);
  }
  static HRESULT Platform(QELSysServicesRetrieving& d, uint32_t asked, QELSysJSONValue& platform, uint32_t& found) {
    return d.ExtractOneTenantData(asked, platform, found, false);
  }
  static HRESULT InitValues(QELSysServicesRetrieving& d, QELSysJSONValue& reply, uint64_t& count) {
    d.m_mainReply = reply;
    return d.ExtractInitValues(count, false);
  }
  static void TreeFormat(QELSysServicesRetrieving& d, uint32_t services,
                         const std::vector<QELSysServicesRetrieving::QELSysTenantDataCAS>& list,
                         QELSysJSONValue& tenant, std::vector<QELSysTenantData>& out) {
    d.ExtractOneTenantAsTreeFormat(0, services, VEKUnicodeString("http://registry"), list, tenant, out);
  }
  static QELSysTenantData& MainRecord(QELSysServicesRetrieving& d) { return d.m_main; }
};
