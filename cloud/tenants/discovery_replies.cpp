// The readers of the registry and app-registry replies: error bodies, the platforms list, one
// tenant's services into a record, and the questions asked of a held reply.
#include <veksys/jsonescape.h>
#include <veksys/jsonreader.h>
#include <veksys/tenants.h>

#include "cloud/tenants/services_internal.h"

using namespace vek::tenants;

namespace {

// Turns parsed discovery replies into tenant records and answers questions about the reply that is
// still held. The Extract methods fill m_main or m_public, with one bit in m_found for each
// service whose URL was read. The Get methods go back to the held reply, so they need m_replyHeld
// and m_tenantSelected. The parity of m_origin picks the shape they read: 1, 3 and 5 mean an
// object keyed by tenant id, 2, 4 and 6 a services array in m_platforms; 0 and 7 fit neither.
bool IsOdd(int32_t origin) { return origin == 1 || origin == 3 || origin == 5; }
bool IsEven(int32_t origin) { return origin == 2 || origin == 4 || origin == 6; }

std::string Text(QELSysJSONValue& value) { return Utf8(value.ToString(false)); }

// The services array of the selected platform of an app-registry reply; null, with the failure in
// hr and its trace under the caller's messages (not an object, no array, an empty array), otherwise.
QELSysJSONArray* SelectedServices(QELSysJSONArray& platforms, uint64_t index, const std::string& tenant,
                                  const char* const messages[3], HRESULT& hr) {
  hr = QEL_E_SERVICES_REPLY;
  // The index is not checked here, as the callers compare m_currentIndex with the count first. The
  // returned pointer leads into m_platforms and is valid only while that array stays unchanged.
  QELSysJSONValue& platform = platforms.Begin()[index];
  if (!platform.IsObject()) {
    VEK_SERVICES_ERROR(messages[0], tenant.c_str());
    return nullptr;
  }
  QELSysJSONValue& services = platform["services"];
  if (!services.IsArray()) {
    VEK_SERVICES_ERROR(messages[1], tenant.c_str());
    return nullptr;
  }
  if (services.ToArray().Count() == 0) {
    VEK_SERVICES_ERROR(messages[2], tenant.c_str());
    return nullptr;
  }
  hr = S_OK;
  return &services.ToArray();
}

}  // namespace

// Tries the name as given, then in upper case, then in lower case: "Kwillo", "KWILLO", "kwillo".
// The search ends at the first spelling that holds an object, even if that object has no URL. On
// failure url is emptied, so a reused record keeps no address from an earlier fill.
bool ExtractOneRegUrl(const char* name, QELSysJSONValue& object, VEKUnicodeString& url) {
  const std::string key = name != nullptr ? name : "";
  QELSysJSONValue* service = &object[key.c_str()];
  if (!service->IsObject()) service = &object[Upper(key).c_str()];
  if (!service->IsObject()) service = &object[Lower(key).c_str()];
  if (!service->IsObject()) {
    VEK_SERVICES_WARNING("ExtractOneRegUrl: %s service not found", key.c_str());
    url = VEKUnicodeString();
    return false;
  }
  QELSysJSONValue& link = (*service)["url"];
  if (!link.IsString()) {
    VEK_SERVICES_WARNING("ExtractOneRegUrl: %s service has no URL", key.c_str());
    url = VEKUnicodeString();
    return false;
  }
  url = link.ToString(false);
  return true;
}

bool ExtractOneUrl(const char* name, QELSysJSONValue& service, VEKUnicodeString& url) {
  QELSysJSONValue& link = service["url"];
  if (link.IsString()) {
    url = link.ToString(false);
    return true;
  }
  url = VEKUnicodeString();
  VEK_SERVICES_WARNING("ExtractOneUrl: %s service has no URL", name != nullptr ? name : "");
  return false;
}

void ExtractOneService(const char* id, QELSysJSONValue& service, VEKUnicodeString& name, VEKUnicodeString& url,
                       bool& isPublic) {
  QELSysJSONValue& n = service["name"];
  const bool hasName = n.IsString();
  name = hasName ? n.ToString(false) : VEKUnicodeString();
  QELSysJSONValue& u = service["url"];
  const bool hasUrl = u.IsString();
  url = hasUrl ? u.ToString(false) : VEKUnicodeString();
  QELSysJSONValue& p = service["public"];
  const bool hasPublic = p.IsBoolean();
  // isPublic keeps the caller's value when the member is missing or not a boolean, whereas name
  // and url are emptied; the caller should give it a default before the call.
  if (hasPublic) isPublic = p.ToBoolean();
  if (!hasName || !hasUrl || !hasPublic)
    VEK_SERVICES_WARNING("ExtractOneService: %s service is not complete, has: %sname, %sURL and %spublic boolean",
                         id != nullptr ? id : "", hasName ? "" : "NO ", hasUrl ? "" : "NO ",
                         hasPublic ? "" : "NO ");
}

// Reads code and message from the body of a failed request. Only result -403 together with code 4
// gives S_FALSE, which a test for hr < 0 lets pass; -403 with code 5, or -404 with code 4, gives
// E_FAIL. A body that is not JSON or has no integer code gives QEL_E_SERVICES_REPLY.
HRESULT QELSysServicesRetrieving::ExtractError(const int& result, const char* body) const {
  if (body == nullptr) {
    VEK_SERVICES_ERROR("ExtractError: result %#08x without body", result);
    return E_FAIL;
  }
  QELSysJSON parser;
  QELSysJSONValue reply;
  if (parser.Load(reply, body) < 0) {
    VEK_SERVICES_ERROR("ExtractError: result %#08x with a body which was not JSON", result);
    return QEL_E_SERVICES_REPLY;
  }
  QELSysJSONValue& code = reply["code"];
  if (!code.IsInteger()) {
    VEK_SERVICES_ERROR("ExtractError: result %#08x with no code found", result);
    return QEL_E_SERVICES_REPLY;
  }
  const long long value = code.ToInteger();
  QELSysJSONValue& message = reply["message"];
  if (message.IsString())
    VEK_SERVICES_WARNING("ExtractError: result %#08x with code %lli message %s", result, value, Text(message).c_str());
  else
    VEK_SERVICES_ERROR("ExtractError: result %#08x with code %lli", result, value);
  return result == -403 && value == 4 ? S_FALSE : E_FAIL;
}

// The reply must already be stored in m_mainReply or m_publicReply. A code other than 0 has its
// own result, QEL_E_SERVICES_CODE, which tells an error reported by the service from a reply of
// the wrong shape.
HRESULT QELSysServicesRetrieving::ExtractInitValues(uint64_t& count, bool publicTenant) {
  count = 0;
  QELSysJSONValue& reply = publicTenant ? m_publicReply : m_mainReply;
  QELSysJSONValue& code = reply["code"];
  if (!code.IsInteger()) {
    VEK_SERVICES_ERROR("ExtractInitValues: no code found");
    return QEL_E_SERVICES_REPLY;
  }
  if (code.ToInteger() != 0) {
    VEK_SERVICES_ERROR("ExtractInitValues: code!=0 (%lli)", static_cast<long long>(code.ToInteger()));
    return QEL_E_SERVICES_CODE;
  }
  QELSysJSONValue& platforms = reply["platforms"];
  if (!platforms.IsArray()) {
    VEK_SERVICES_ERROR("ExtractInitValues: no platforms array found");
    return QEL_E_SERVICES_REPLY;
  }
  const size_t size = static_cast<size_t>(platforms.ToArray().Count());
  if (publicTenant) {
    count = size;
    if (size == 0)
      VEK_SERVICES_WARNING("ExtractInitValues: there is no public tenant");
    else if (size > 1)
      VEK_SERVICES_WARNING("ExtractInitValues: there is %zu public tenant, only the first one will be used", size);
    return QEL_E_SERVICES_REPLY;
  }
  // An index chosen in an earlier platforms list means nothing in the new one, so the selection is
  // dropped along with the old list. Until a tenant is selected again the Get methods refuse to
  // answer.
  m_tenantSelected = false;
  m_platforms = platforms.ToArray();
  if (size == 0) {
    VEK_SERVICES_ERROR("ExtractInitValues: platorms array empty");
    return QEL_E_SERVICES_REPLY;
  }
  count = size;
  m_replyHeld = true;
  return S_OK;
}

// Reads a registry tenant object, whose members are services keyed by display name. The record's
// m_tenantId must be set beforehand, as it is not read from the object and the traces use it. With
// asked 0x7 and only the first two services present, found is 0x3 and the result S_FALSE; with
// none it is QEL_E_SERVICES_REPLY.
HRESULT QELSysServicesRetrieving::ExtractOneRegTenantData(uint32_t asked, QELSysJSONValue& tenant, uint32_t& found,
                                                          bool publicTenant) {
  found = 0;
  if (asked == 0) return E_INVALIDARG;
  QELSysTenantData& record = publicTenant ? m_public : m_main;
  const std::string id = Utf8(record.m_tenantId);
  // An object with at most one member is taken for an unknown tenant. The test comes before any
  // write to the record, so a rejected object leaves it as it was.
  if (!tenant.IsObject() || tenant.ToObject().Count() <= 1) {
    VEK_SERVICES_ERROR("ExtractOneRegTenantData: tenant %s is invalid (seems unknown)", id.c_str());
    return E_INVALIDARG;
  }
  record.m_asked = asked;
  VEKUnicodeString launcher;
  // The IsEmpty test is needed because ExtractOneRegUrl accepts an empty string, which
  // AppsIndexUrl would turn into a bare path. A missing launcher is traced but changes neither
  // found nor the result.
  if (!ExtractOneRegUrl("Vindrel", tenant, launcher) || launcher.IsEmpty()) {
    VEK_SERVICES_ERROR("ExtractOneRegTenantData: tenant %s has no Corbelle (%s)", id.c_str(), "Vindrel");
    record.m_corbelleUrl = VEKUnicodeString();
  } else {
    record.m_corbelleUrl = AppsIndexUrl(launcher);
  }
  const auto& table = ServiceTable();
  uint32_t running = 0;
  for (size_t row = 0; row < table.size(); ++row) {
    if ((asked & table[row].bit) == 0) continue;
    bool ok = ExtractOneRegUrl(table[row].displayName, tenant, UrlField(record, row));
    // For 0x20 the order is "Kwillo", "rtc", "rtc1", each in three spellings. The test of ok must
    // come first: all tries write the same field and a failed one empties it, so a further try
    // would erase a URL already read.
    for (const char* also : table[row].alsoTried)
      if (!ok && also != nullptr) ok = ExtractOneRegUrl(also, tenant, UrlField(record, row));
    if (ok) running |= table[row].bit;
  }
  found = running;
  record.m_found = running;
  return running == asked ? S_OK : running != 0 ? S_FALSE : QEL_E_SERVICES_REPLY;
}

// Unlike the registry reader, this one takes the tenant's id and name from the reply itself. The
// checks run in stages: a platform without a name or services is refused after m_asked and
// m_tenantId were written, so a failure does not mean an untouched record.
HRESULT QELSysServicesRetrieving::ExtractOneTenantData(uint32_t asked, QELSysJSONValue& platform, uint32_t& found,
                                                       bool publicTenant) {
  if (asked == 0) return E_INVALIDARG;
  QELSysTenantData& record = publicTenant ? m_public : m_main;
  QELSysJSONValue& idValue = platform["id"];
  if (!idValue.IsString()) {
    VEK_SERVICES_ERROR("ExtractOneTenantData: tenant has no tenant id");
    return QEL_E_SERVICES_REPLY;
  }
  record.m_asked = asked;
  record.m_tenantId = idValue.ToString(false);
  const std::string id = Utf8(record.m_tenantId);
  QELSysJSONValue& name = platform["name"];
  if (!name.IsString()) {
    VEK_SERVICES_ERROR("ExtractOneTenantData: tenant %s has no tenant name", id.c_str());
    return QEL_E_SERVICES_REPLY;
  }
  VEKUnicodeString tenantName = name.ToString(false);
  QELSysJSONStringUnescape(tenantName);
  record.m_tenantName = tenantName;
  QELSysJSONValue& services = platform["services"];
  if (!services.IsArray()) {
    VEK_SERVICES_ERROR("ExtractOneTenantData: tenant %s has no services array", id.c_str());
    return QEL_E_SERVICES_REPLY;
  }
  QELSysJSONArray& list = services.ToArray();
  if (list.Count() == 0) {
    VEK_SERVICES_ERROR("ExtractOneTenantData: tenant %s has an empty array", id.c_str());
    return QEL_E_SERVICES_REPLY;
  }
  const auto& table = ServiceTable();
  uint32_t running = 0;
  bool registryFound = false;
  // running gains only bits taken from asked, so running < asked holds until all of them are
  // found: with asked 0x5 it reaches 0x1 or 0x4, then 0x5, and the loop ends. A bit without a
  // table row could never be found and would rule out S_OK.
  for (QELSysJSONValue* service = list.Begin(); service != list.End() && running < asked; ++service) {
    if (!service->IsObject()) continue;
    QELSysJSONValue& serviceId = (*service)["id"];
    if (!serviceId.IsString()) {
      VEK_SERVICES_ERROR("ExtractOneTenantData: tenant %s has a service which id is not a string", id.c_str());
      continue;
    }
    const std::string sid = Text(serviceId);
    bool matched = false;
    for (size_t row = 0; row < table.size() && !matched; ++row) {
      // Rows that were not asked for or already have their URL are passed over. Of two entries for
      // one row, such as "quorrel" and "search" for 0x400, the first with a string URL wins.
      if ((asked & table[row].bit) == 0 || (running & table[row].bit) != 0) continue;
      for (const char* appId : table[row].appRegistryIds) {
        if (appId == nullptr || sid != appId) continue;
        // Set before the URL is read, since the id belongs to this row whatever its URL holds.
        // Without a URL the bit stays clear, so a later entry for the same row may still fill it.
        matched = true;
        if (ExtractOneUrl(sid.c_str(), *service, UrlField(record, row))) running |= table[row].bit;
        break;
      }
    }
    // This id has no table row and so no bit in found; its URL goes to a field of its own, on
    // which GetServiceForTenants builds its request. registryFound keeps a second entry from
    // replacing the first.
    if (!matched && sid == "helvane" && !registryFound) {
      if (ExtractOneUrl(sid.c_str(), *service, record.m_helvaneUrl))
        registryFound = true;
      else
        VEK_SERVICES_ERROR("ExtractOneTenantData: tenant %s has an incorrect Helvane", id.c_str());
    }
  }
  found = running;
  record.m_found = running;
  return running == asked ? S_OK : running != 0 ? S_FALSE : QEL_E_SERVICES_REPLY;
}

// Needs a held app-registry reply: odd origins give E_NOTIMPL, though GetServiceUrlById does
// answer for them. The first service with exactly the wanted id decides. S_OK says that it was
// found, not that it is complete, because ExtractOneService only traces what is missing.
HRESULT QELSysServicesRetrieving::GetServiceById(VEKUnicodeString& name, VEKUnicodeString& url, bool& isPublic,
                                                 const VEKUnicodeString& id) {
  if (id.IsEmpty()) return E_INVALIDARG;
  if (!m_replyHeld || !m_tenantSelected) return QEL_E_HANDLE;
  if (IsOdd(m_main.m_origin)) return E_NOTIMPL;
  if (!IsEven(m_main.m_origin)) return QEL_E_HANDLE;
  if (m_currentIndex >= static_cast<uint64_t>(m_platforms.Count())) return QEL_E_HANDLE;
  const std::string tenant = Utf8(m_main.m_tenantId);
  static const char* const kMessages[3] = {
      "GetServiceById: tenant %s JSON value is not an object",
      "GetServiceById: tenant %s has no services array",
      "GetServiceById: tenant %s has an empty array"};
  HRESULT hr = S_OK;
  QELSysJSONArray* services = SelectedServices(m_platforms, m_currentIndex, tenant, kMessages, hr);
  if (services == nullptr) return hr;
  QELSysJSONArray& list = *services;
  const std::string wanted = Utf8(id);
  for (QELSysJSONValue* service = list.Begin(); service != list.End(); ++service) {
    if (!service->IsObject()) {
      VEK_SERVICES_ERROR("GetServiceById: tenant %s is not an object, so skipped", tenant.c_str());
      continue;
    }
    QELSysJSONValue& sid = (*service)["id"];
    if (!sid.IsString()) {
      VEK_SERVICES_ERROR("GetServiceById: tenant %s has a service which id is not a string", tenant.c_str());
      continue;
    }
    if (Text(sid) != wanted) continue;
    ExtractOneService(wanted.c_str(), *service, name, url, isPublic);
    return S_OK;
  }
  return QEL_E_SERVICES_REPLY;
}

// Serves both reply shapes, with different matching: an odd origin goes through ExtractOneRegUrl,
// which also tries upper and lower case, while an even one compares ids exactly.
HRESULT QELSysServicesRetrieving::GetServiceUrlById(VEKUnicodeString& url, const VEKUnicodeString& id) {
  if (id.IsEmpty()) return E_INVALIDARG;
  if (!m_replyHeld || !m_tenantSelected) return QEL_E_HANDLE;
  const std::string tenant = Utf8(m_main.m_tenantId);
  const std::string wanted = Utf8(id);
  if (IsOdd(m_main.m_origin)) {
    QELSysJSONValue& object = m_mainReply[tenant.c_str()];
    if (!object.IsObject()) return QEL_E_SERVICES_REPLY;
    return ExtractOneRegUrl(wanted.c_str(), object, url) ? S_OK : QEL_E_SERVICES_REPLY;
  }
  if (!IsEven(m_main.m_origin)) return QEL_E_HANDLE;
  if (m_currentIndex >= static_cast<uint64_t>(m_platforms.Count())) return QEL_E_HANDLE;
  static const char* const kMessages[3] = {
      "GetServiceUrlById: tenant %s JSON value is not an object",
      "GetServiceUrlById: tenant %s has no services array",
      "GetServiceUrlById: tenant %s has an empty array"};
  HRESULT hr = S_OK;
  QELSysJSONArray* services = SelectedServices(m_platforms, m_currentIndex, tenant, kMessages, hr);
  if (services == nullptr) return hr;
  QELSysJSONArray& list = *services;
  for (QELSysJSONValue* service = list.Begin(); service != list.End(); ++service) {
    if (!service->IsObject()) {
      VEK_SERVICES_ERROR("GetServiceUrlById: tenant %s is not an object, so skipped", tenant.c_str());
      continue;
    }
    QELSysJSONValue& sid = (*service)["id"];
    if (!sid.IsString()) {
      VEK_SERVICES_ERROR("GetServiceUrlById: tenant %s has a service id which is not a string", tenant.c_str());
      continue;
    }
    if (Text(sid) != wanted) continue;
    ExtractOneUrl(wanted.c_str(), *service, url);
    return S_OK;
  }
  return QEL_E_SERVICES_REPLY;
}

// ids is cleared before the state checks, so a failure leaves no earlier answer in it. Odd origins
// list the member names of the tenant object, even ones the service ids; either kind can be passed
// to GetServiceUrlById. Duplicates are kept.
HRESULT QELSysServicesRetrieving::GetAllServicesIds(std::vector<VEKUnicodeString>& ids, uint64_t& count) {
  ids.clear();
  count = 0;
  if (!m_replyHeld || !m_tenantSelected) return QEL_E_HANDLE;
  if (IsOdd(m_main.m_origin)) {
    QELSysJSONValue& object = m_mainReply[Utf8(m_main.m_tenantId).c_str()];
    if (!object.IsObject()) return QEL_E_SERVICES_REPLY;
    QELSysJSONObject& members = object.ToObject();
    for (QELSysJSONPair* pair = members.Begin(); pair != members.End(); ++pair) ids.push_back(pair->GetString());
    return S_OK;
  }
  if (!IsEven(m_main.m_origin)) return QEL_E_HANDLE;
  if (m_currentIndex >= static_cast<uint64_t>(m_platforms.Count())) return QEL_E_HANDLE;
  static const char* const kMessages[3] = {
      "GetAllServicesIds: tenant JSON value is not an object",
      "GetAllServicesIds: tenant has no services array",
      "GetAllServicesIds: tenant has an empty array"};
  HRESULT hr = S_OK;
  QELSysJSONArray* services = SelectedServices(m_platforms, m_currentIndex, 
                                               Utf8(m_main.m_tenantId), kMessages, hr);
  if (services == nullptr) return hr;
  QELSysJSONArray& list = *services;
  for (QELSysJSONValue* service = list.Begin(); service != list.End(); ++service) {
    QELSysJSONValue& sid = (*service)["id"];
    if (service->IsObject() && sid.IsString()) ids.push_back(sid.ToString(false));
  }
  return S_OK;
}
