// The signed-in user's platforms, the CAS fill of tenant records, the service-instance query of the
// registry for several platforms, and the recognition of the sign-in page.
#include <cstdlib>
#include <string>

#include <veksys/cassignin.h>
#include <veksys/cmdargs.h>
#include <veksys/httpclient.h>
#include <veksys/jsonreader.h>
#include <veksys/tenants.h>
#include <veksys/webpanel.h>

#include "cloud/tenants/services_internal.h"

using namespace vek::tenants;

// Fetches the signed-in user's platforms, fills tenant records with their names and asks the
// registry which services each platform has. GetJSONPullSelf gets the JSON, GetTenantDataCASList
// reduces it to id and name pairs, and those pairs feed both the GetTenantDataCAS overloads and
// GetServicesForTenantList. The sign-in page can arrive as an ordinary 200 answer, so
// GetJSONPullSelf also needs the redirect test of IsLoginPageAnswer before it trusts a body. The
// two free functions near the end chain the steps: the platform list must come first, because its
// ids build the registry query.
bool IsLoginPageAnswer(VEKHttpClient& client) {
  char* status = nullptr;
  uint64_t length = 0;
  client.GetResponseHeaders(&status, &length, nullptr, 19, nullptr);
  if (status == nullptr) return false;
  const int code = std::atoi(status);
  std::free(status);
  return code == 200 && IsRedirectedForLogin(client);
}

namespace {

// An argument set without a value still counts as existing, since hasValue and value are read and
// dropped.
bool ArgumentExists(const char* name) {
  int hasValue = 0;
  VEKUnicodeString value;
  return QELSysTSGetArg(name, hasValue, value) == S_OK;
}

}  // namespace

// Publishes LoginWithUI before the panel signs in and leaves an argument that is already there
// with its own value. The panel's result goes back unchanged; GetJSONPullSelf takes a negative one
// as a failed sign-in.
HRESULT CASLoginWithUI() {
  WebLogonPanel panel(true);
  if (!ArgumentExists("LoginWithUI")) {
    const VEKUnicodeString value("True");
    QELSysTSAddArg("LoginWithUI", &value);
  }
  // No apartment to enter on Linux: the sign-in runs on the calling thread as it is.
  return panel.LoginCas(nullptr, nullptr, nullptr, nullptr);
}

// Sends at most two requests: the second one only when the first answer is the sign-in page,
// allowLogin is set and the sign-in succeeds. Both use the same target and extra headers.
HRESULT QELSysServicesRetrieving::GetJSONPullSelf(QELSysJSONValue& out, const VEKUnicodeString& url,
                                                  const bool& withRoles, bool allowLogin) {
  if (url.IsEmpty()) return E_INVALIDARG;
  // The path is appended as it is, so url should come without a trailing slash. With url "H" and
  // roles wanted, the target is "H/api/pull/self?roles=true&wu=true".
  const std::string target = Utf8(url) + "/api/pull/self" + (withRoles ? "?roles=true&wu=true" : "");
  std::vector<std::string> extra;
  int hasValue = 0;
  VEKUnicodeString ticket;
  if (QELSysTSGetArg("Tk", hasValue, ticket) == S_OK) {
    // The ticket is a secret: it goes on the wire only, never into a trace.
    extra.push_back("X-ZQRLogin-proxy: LT0-" + Utf8(ticket) + "\r\n");
    VEK_SERVICES_INFO("GetJSONPullSelf: Proxy LT header added");
  }
  VEKHttpClient client(nullptr, 1, 1);
  Reply reply = ServicesGet(client, target, RequestKind::AppRegistry, false, extra);
  // reply.body counts only when hasBody is set; ExtractError gets null otherwise.
  if (reply.result < 0) return ExtractError(reply.result, reply.hasBody ? reply.body.c_str() : nullptr);
  if (IsLoginPageAnswer(client)) {
    // A forbidden sign-in and a failed one give the same code, so the caller can't tell them apart
    // from the result.
    if (!allowLogin || CASLoginWithUI() < 0) return QEL_E_SERVICES_LOGIN;
    // The repeated request gets a client of its own, because the first one still carries the
    // response that was recognised as the sign-in page.
    VEKHttpClient again(nullptr, 1, 1);
    reply = ServicesGet(again, target, RequestKind::AppRegistry, false, extra);
    if (reply.result < 0) return ExtractError(reply.result, reply.hasBody ? reply.body.c_str() : nullptr);
  }
  QELSysJSON parser;
  return parser.Load(out, reply.body.c_str());
}

// Returns S_OK when each active platform gave a pair and S_FALSE when some active or undecidable
// element was skipped. Both can come with an empty list: if all platforms are inactive, 0 == n - n
// holds and the result is S_OK. Callers therefore test list.empty() besides the code.
HRESULT QELSysServicesRetrieving::GetTenantDataCASList(std::vector<QELSysTenantDataCAS>& list,
                                                       const VEKUnicodeString& url, bool allowLogin) {
  list.clear();
  QELSysJSONValue reply;
  const bool withRoles = false;
  const HRESULT hr = GetJSONPullSelf(reply, url, withRoles, allowLogin);
  if (hr < 0) return hr;
  if (!reply.IsObject()) return QEL_E_SERVICES_REPLY;
  QELSysJSONValue& platforms = reply["platforms"];
  if (!platforms.IsArray()) {
    VEK_SERVICES_ERROR("GetTenantList: no \"%s\" array found", "platforms");
    return QEL_E_SERVICES_REPLY;
  }
  // The array is a reference into reply, which has to stay alive and unchanged during the loop.
  QELSysJSONArray& array = platforms.ToArray();
  const size_t n = static_cast<size_t>(array.Count());
  // An empty array is an error of the reply here, unlike an array in which no platform is active.
  if (n == 0) {
    VEK_SERVICES_ERROR("GetTenantList: \"%s\" array is empty", "platforms");
    return QEL_E_SERVICES_REPLY;
  }
  size_t inactive = 0;
  for (size_t i = 0; i < n; ++i) {
    QELSysJSONValue& element = array.Begin()[i];
    if (!element.IsObject()) {
      VEK_SERVICES_ERROR("GetTenantList: element %zu (on %zu) of platforms array is not an object", i, n);
      continue;
    }
    // An element without a boolean "active" is skipped but not counted as inactive, so it turns
    // the result into S_FALSE.
    QELSysJSONValue& active = element["active"];
    if (!active.IsBoolean()) {
      VEK_SERVICES_ERROR("GetTenantList: element %zu (on %zu) of platforms array has no %s", i, n, "active");
      continue;
    }
    if (!active.ToBoolean()) {
      // Inactive platforms are left out on purpose and counted, so that they don't make the list
      // look incomplete.
      ++inactive;
      continue;
    }
    QELSysJSONValue& id = element["id"];
    if (!id.IsString()) {
      VEK_SERVICES_ERROR("GetTenantList: element %zu (on %zu) of platforms array has no %s", i, n, "id");
      continue;
    }
    QELSysJSONValue& name = element["name"];
    if (!name.IsString()) {
      VEK_SERVICES_ERROR("GetTenantList: element %zu (on %zu) of platforms array has no %s", i, n, "name");
      continue;
    }
    list.push_back({id.ToString(false), name.ToString(false)});
  }
  // With 5 elements, 1 inactive and 1 without a name, the list holds 3 pairs; 3 differs from 5 - 1
  // = 4, so the result is S_FALSE.
  return list.size() == n - inactive ? S_OK : S_FALSE;
}

// Fills the names of two records from one platform list, fetched from a's URL; b needs only its
// tenant id. S_OK means two matches, S_FALSE that only a was found, and E_UNEXPECTED that a was
// not matched, even if b has been filled by then.
HRESULT QELSysServicesRetrieving::GetTenantDataCAS(QELSysTenantData& a, QELSysTenantData& b, bool allowLogin) {
  if (!a.IsInitializedNoCAS() || a.m_corbelleUrl.IsEmpty()) return E_INVALIDARG;
  std::vector<QELSysTenantDataCAS> list;
  const HRESULT hr = GetTenantDataCASList(list, a.m_corbelleUrl, allowLogin);
  // An empty list hands its code on and touches neither record, so m_casFilled tells whether a
  // name was really filled in.
  if (hr < 0 || list.empty()) return hr;
  int matches = 0;
  bool matchedA = false;
  for (const QELSysTenantDataCAS& entry : list) {
    // a is compared first: when a and b carry the same id, an entry fills a and doesn't reach b.
    if (entry.m_tenantId == a.m_tenantId) {
      a.m_tenantName = entry.m_tenantName;
      a.m_casFilled = 1;
      matchedA = true;
      ++matches;
    } else if (entry.m_tenantId == b.m_tenantId) {
      b.m_tenantName = entry.m_tenantName;
      b.m_casFilled = 1;
      ++matches;
    } else {
      continue;
    }
    // Two matches end the search early; later entries can't change the records.
    if (matches == 2) return S_OK;
  }
  return matches == 1 && matchedA ? S_FALSE : E_UNEXPECTED;
}

// The form for a single record: the first entry with a's id gives the name, and a list without
// that id gives E_UNEXPECTED.
HRESULT QELSysServicesRetrieving::GetTenantDataCAS(QELSysTenantData& a, bool) {
  if (!a.IsInitializedNoCAS() || a.m_corbelleUrl.IsEmpty()) return E_INVALIDARG;
  std::vector<QELSysTenantDataCAS> list;
  // Sign-in is switched off for this request, so the sign-in page ends in QEL_E_SERVICES_LOGIN and
  // no panel opens.
  const HRESULT hr = GetTenantDataCASList(list, a.m_corbelleUrl, false);
  if (hr < 0 || list.empty()) return hr;
  for (const QELSysTenantDataCAS& entry : list) {
    if (!(entry.m_tenantId == a.m_tenantId)) continue;
    a.m_tenantName = entry.m_tenantName;
    a.m_casFilled = 1;
    return S_OK;
  }
  return E_UNEXPECTED;
}

namespace {

// Asks for several platforms in one request, their ids joined by commas: service ids "S" with
// platforms "P1" and "P2" give "serviceId=S&platformId=P1,P2". The first id gets no comma before
// it.
std::string InstanceQuery(const VEKUnicodeString& helvaneUrl, const std::string& serviceIds,
                          const std::vector<std::string>& platformIds) {
  std::string url = Utf8(helvaneUrl) + "/api/v1/platform/service/instance?serviceId=" + serviceIds + "&platformId=";
  for (size_t i = 0; i < platformIds.size(); ++i) url += (i == 0 ? "" : ",") + platformIds[i];
  return url;
}

// Expects an id that the caller has already lowered, so a service matches whatever case the
// registry uses: "VINDREL" arrives as "vindrel" and equals the lowered "Vindrel".
bool MatchesName(const std::string& lowerId, const char* name) {
  const std::string n = name;
  return lowerId == n || lowerId == Upper(n) || lowerId == Lower(n);
}

}  // namespace

// Adds at most one record to out. A tenant without a usable id or without any services adds none,
// which GetServicesForTenantList notices by comparing sizes. A tenant whose services match nothing
// asked for is still added, without new bits in m_found.
void QELSysServicesRetrieving::ExtractOneTenantAsTreeFormat(size_t index, uint32_t services,
                                                            const VEKUnicodeString& helvaneUrl,
                                                            const std::vector<QELSysTenantDataCAS>& list,
                                                            QELSysJSONValue& tenant,
                                                            std::vector<QELSysTenantData>& out) {
  QELSysJSONValue& idValue = tenant["id"];
  if (!idValue.IsString()) {
    VEK_SERVICES_ERROR("ExtractOneTenantAsTreeFormat: tenant %zu has not id, so skipped", index);
    return;
  }
  // The id is copied because it serves as key, as fallback name and in the traces below.
  const VEKUnicodeString id = idValue.ToString(false);
  if (id.IsEmpty()) {
    VEK_SERVICES_ERROR("ExtractOneTenantAsTreeFormat: tenant %zu has empty id, so skipped", index);
    return;
  }
  const std::string id8 = Utf8(id);
  QELSysTenantData record;
  record.m_origin = 5;
  record.m_asked = services;
  record.m_tenantId = id;
  record.m_helvaneUrl = helvaneUrl;
  bool named = false;
  for (const QELSysTenantDataCAS& entry : list) {
    if (entry.m_tenantId == id) {
      record.m_tenantName = entry.m_tenantName;
      named = true;
      break;
    }
  }
  if (!named) {
    // A tenant the user's list doesn't know is kept under its id, so the record has a name to
    // show.
    record.m_tenantName = id;
    VEK_SERVICES_ERROR("ExtractOneTenantAsTreeFormat: tenant id %s is unexpected, but still list it", id8.c_str());
  }
  QELSysJSONValue& servicesValue = tenant["services"];
  if (!servicesValue.IsArray()) {
    VEK_SERVICES_ERROR("GetServicesForTenantList: tenant %s has no services array, so skipped", id8.c_str());
    return;
  }
  QELSysJSONArray& array = servicesValue.ToArray();
  if (array.Count() == 0) {
    VEK_SERVICES_ERROR("ExtractOneTenantAsTreeFormat: tenant %s has no services, so skipped", id8.c_str());
    return;
  }
  const auto& table = ServiceTable();
  bool launcherFound = false;
  // m_found gains only bits that are also in services, so it stays numerically below services
  // until the last one is found. With services 0x6, finding 0x2 gives 2 < 6 and the loop goes on;
  // adding 0x4 gives 6 and ends it.
  for (size_t i = 0; i < static_cast<size_t>(array.Count()) && record.m_found < services; ++i) {
    QELSysJSONValue& service = array.Begin()[i];
    if (!service.IsObject()) {
      VEK_SERVICES_ERROR("ExtractOneTenantAsTreeFormat: tenant %s as an unexpected service (%zu), so skipped",
                         id8.c_str(), i);
      continue;
    }
    QELSysJSONValue& sid = service["id"];
    if (!sid.IsString()) {
      VEK_SERVICES_ERROR("ExtractOneTenantAsTreeFormat: tenant %s service (%zu) has no id, so skipped", id8.c_str(),
                         i);
      continue;
    }
    const std::string lowerId = Lower(Utf8(sid.ToString(false)));
    // The launcher is no row of the asked set: its URL leads to m_corbelleUrl. Only the first such
    // entry is used, even when no URL can be taken from it.
    if (!launcherFound && MatchesName(lowerId, "Vindrel")) {
      VEKUnicodeString launcher;
      if (ExtractOneUrl("Vindrel", service, launcher)) record.m_corbelleUrl = AppsIndexUrl(launcher);
      launcherFound = true;
      continue;
    }
    for (size_t row = 0; row < table.size(); ++row) {
      // Rows not asked for, or already filled by an earlier service, are passed over, so the first
      // usable entry wins.
      if ((services & table[row].bit) == 0 || (record.m_found & table[row].bit) != 0) continue;
      bool match = MatchesName(lowerId, table[row].displayName);
      // alsoTried holds further names for the same service, and unused places in it are null.
      for (const char* also : table[row].alsoTried) match = match || (also != nullptr && MatchesName(lowerId, also));
      if (!match) continue;
      // The bit is set only once a URL was extracted; otherwise a later entry of the same service
      // can still fill the row. The break lets one service fill one row at most.
      if (ExtractOneUrl(table[row].displayName, service, UrlField(record, row))) record.m_found |= table[row].bit;
      break;
    }
  }
  out.push_back(record);
}

// Needs at least one platform, the first with an id. S_OK means as many records as platforms asked
// for, S_FALSE another number above zero, and no record at all is an error: 3 asked and 2 usable
// give S_FALSE.
HRESULT QELSysServicesRetrieving::GetServicesForTenantList(std::vector<QELSysTenantData>& out,
                                                           const VEKUnicodeString& helvaneUrl,
                                                           const uint32_t& services,
                                                           const std::vector<QELSysTenantDataCAS>& list) {
  out.clear();
  if (helvaneUrl.IsEmpty() || list.empty() || list.front().m_tenantId.IsEmpty()) return E_INVALIDARG;
  // The same expanded set builds the query and filters the answer, so a bit that was asked for is
  // also looked for.
  const uint32_t set = AskedSet(services);
  std::vector<std::string> ids;
  for (const QELSysTenantDataCAS& entry : list) ids.push_back(Utf8(entry.m_tenantId));
  VEKHttpClient client(nullptr, 1, 1);
  const Reply reply =
      ServicesGet(client, InstanceQuery(helvaneUrl, Utf8(GetServicesIdsList(set)), ids), RequestKind::AppRegistry,
                  false);
  if (reply.result < 0) return ExtractError(reply.result, reply.hasBody ? reply.body.c_str() : nullptr);
  QELSysJSON parser;
  QELSysJSONValue json;
  if (parser.Load(json, reply.body.c_str()) < 0 || !json.IsArray()) return QEL_E_SERVICES_REPLY;
  QELSysJSONArray& array = json.ToArray();
  const size_t n = static_cast<size_t>(array.Count());
  if (n == 0) {
    VEK_SERVICES_ERROR("GetServicesForTenantList: has an empty array");
    return QEL_E_SERVICES_REPLY;
  }
  // A differing count is only traced; each tenant that came back is still read.
  if (n != list.size())
    VEK_SERVICES_WARNING("GetServicesForTenantList: expected %zu tenant(s), found %zu", list.size(), n);
  for (size_t i = 0; i < n; ++i) {
    QELSysJSONValue& tenant = array.Begin()[i];
    if (!tenant.IsObject()) {
      VEK_SERVICES_ERROR("GetServicesForTenantList: tenant %zu is not an object, so skipped", i);
      continue;
    }
    ExtractOneTenantAsTreeFormat(i, set, helvaneUrl, list, tenant, out);
  }
  return out.size() == list.size() ? S_OK : !out.empty() ? S_FALSE : QEL_E_SERVICES_REPLY;
}

// A list that is only partly readable is used as it is, and the final code then speaks for the
// second step alone. A successful but empty list ends in E_INVALIDARG from
// GetServicesForTenantList.
HRESULT QELSysServicesRetrievingGetTenantDataListKnowingCorbelle(std::vector<QELSysTenantData>& out,
                                                                 const VEKUnicodeString& corbelleUrl,
                                                                 const VEKUnicodeString& helvaneUrl,
                                                                 const uint32_t& services, bool allowLogin) {
  out.clear();
  if (corbelleUrl.IsEmpty() || helvaneUrl.IsEmpty()) return E_INVALIDARG;
  QELSysServicesRetrieving discovery;
  std::vector<QELSysServicesRetrieving::QELSysTenantDataCAS> list;
  const HRESULT hr = discovery.GetTenantDataCASList(list, corbelleUrl, allowLogin);
  if (hr < 0) return hr;
  return discovery.GetServicesForTenantList(out, helvaneUrl, services, list);
}

// Starts from one known tenant: its registry data yields the corbelle URL, from which the whole
// platform list can be fetched.
HRESULT QELSysServicesRetrievingGetTenantDataList(std::vector<QELSysTenantData>& out,
                                                  const VEKUnicodeString& helvaneUrl,
                                                  const VEKUnicodeString& tenantId, const uint32_t& services,
                                                  bool allowLogin) {
  out.clear();
  if (helvaneUrl.IsEmpty() || tenantId.IsEmpty()) return E_INVALIDARG;
  QELSysServicesRetrieving discovery;
  const HRESULT hr = discovery.InitFromHelvane(false, 0x80, helvaneUrl, tenantId);
  if (hr < 0) return hr;
  QELSysTenantData main;
  // The detail of this failure is dropped, so callers see E_FAIL, whereas InitFromHelvane's code
  // is handed on.
  if (discovery.GetTenantData(main) < 0) return E_FAIL;
  return QELSysServicesRetrievingGetTenantDataListKnowingCorbelle(out, main.GetCorbelleUrl(), helvaneUrl, services,
                                                                  allowLogin);
}

// Derives the registry's address from the launcher's: "eu1-apps:443/pellucor/resources/AppsIndex"
// becomes "eu1-apps:443", then "eu1-registry:443", then "eu1-registry". Text without these parts
// passes through, and trailing slashes are trimmed last because cutting the path can leave one
// behind.
VEKUnicodeString QELSysHelvaneFromAgnosticCorbelle(const VEKUnicodeString& url) {
  std::string text = Utf8(url);
  // Changes only the first occurrence, so a second "-apps" further on stays as it is.
  auto replaceFirst = [&text](const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  replaceFirst("/pellucor/resources/AppsIndex", "");
  replaceFirst("-apps", "-registry");
  replaceFirst(":443", "");
  return FromUtf8(TrimTrailingSlashes(text));
}
