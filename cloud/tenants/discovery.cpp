// The service discovery object: the record from arguments and environment, the registry and
// app-registry requests, and the discovery road of the process.
#include <veksys/cmdargs.h>
#include <veksys/environ.h>
#include <veksys/httpclient.h>
#include <veksys/httptools.h>
#include <veksys/jsonreader.h>
#include <veksys/tenants.h>

#include "cloud/tenants/services_internal.h"

using namespace vek::tenants;

// Works out where a tenant's service URLs are to be found, fetches them and keeps the result in a
// record for the main tenant and one for the public tenant. Reset builds the main record from
// arguments, environment or a given URL, and its m_origin number then picks the road: the Helvane
// registry, the Corbelle app registry, or URLs taken straight from the arguments. Replies are held
// as JSON and extracted into the records. m_replyHeld guards the getters and the walk over
// tenants, while m_currentIndex remembers the place in the platform list.
QELSysServicesRetrieving::QELSysServicesRetrieving()
    : m_replyHeld(false), m_tenantSelected(false), m_fallbackUsed(false), m_currentIndex(0) {
  ServicesTrace();
}
QELSysServicesRetrieving::QELSysServicesRetrieving(const QELSysServicesRetrieving& other) = default;
QELSysServicesRetrieving& QELSysServicesRetrieving::operator=(const QELSysServicesRetrieving& other) = default;
QELSysServicesRetrieving::~QELSysServicesRetrieving() = default;

// An argument wins over an environment variable of the same name. An empty value counts as absent
// in both places, and out is cleared when neither has one.
bool QELSysServicesRetrieving::GetParameter(const char* name, VEKUnicodeString& out) {
  int hasValue = 0;
  VEKUnicodeString value;
  if (QELSysTSGetArg(name, hasValue, value) == S_OK && !value.IsEmpty()) {
    VEK_SERVICES_INFO("Parameter found from arg %s=%s", name, Utf8(value).c_str());
    out = value;
    return true;
  }
  // Cleared so that nothing left by the argument lookup can pass for the variable's value.
  value = VEKUnicodeString();
  if (QELGetEnvInt(name, &value) && !value.IsEmpty()) {
    VEK_SERVICES_INFO("Parameter found from env var %s=%s", name, Utf8(value).c_str());
    out = value;
    return true;
  }
  VEK_SERVICES_WARNING("Parameter \"%s\" not found", name);
  out = VEKUnicodeString();
  return false;
}

// The order of the tests is the precedence: the QXCloudID tenant, then HelvaneURL, then
// CorbelleURL, then Url for on-premise ids. m_origin records the branch taken, and
// InitFullFromArgs chooses its requests by that number.
QELSysTenantData QELSysServicesRetrieving::InitDataFromArgs(bool appRegistry) {
  QELSysTenantData data;
  data.m_tenantId = QELSysGetCurrentTenantId();
  // The presence of this variable alone has the same effect as asking for the app registry:
  // HelvaneURL is passed over.
  if (!appRegistry) appRegistry = QELGetEnvInt("QEL_SERVICES");
  VEKUnicodeString value;
  if (data.m_tenantId == "QXCloudID") {
    data.m_origin = 7;
    // Bit n stands for slot n of m_urls: 0x880 is 0x800 plus 0x80, that is slots 11 and 7. m_found
    // gets the same bits, but only for the URLs actually given.
    data.m_asked = 0x880;
    GetParameter("HelvaneURL", data.m_helvaneUrl);
    GetParameter("CorbelleURL", data.m_corbelleUrl);
    if (GetParameter("Url", data.m_urls[11])) data.m_found |= 0x800;
    if (GetParameter("CasUrl", data.m_urls[7])) data.m_found |= 0x80;
    VEK_SERVICES_INFO("InitDataFromArgs: Tenant QXCloudID so services will be retrieved from args %s",
                      Utf8(data.m_urls[11]).c_str());
  } else if (!appRegistry && GetParameter("HelvaneURL", value)) {
    data.m_helvaneUrl = value;
    data.m_origin = 1;
    VEK_SERVICES_INFO("InitDataFromArgs: Services will be retrieved from HelvaneURL=%s", Utf8(value).c_str());
  } else if (GetParameter("CorbelleURL", value)) {
    data.m_corbelleUrl = value;
    data.m_origin = 2;
    VEK_SERVICES_INFO("InitDataFromArgs: Services will be retrieved from CorbelleURL=%s", Utf8(value).c_str());
  } else if (IsOnPremiseId(data.m_tenantId) && GetParameter("Url", value)) {
    data.m_corbelleUrl = AppsIndexUrl(value);
    // Both addresses are derived whichever origin is chosen, so a record of origin 3 already holds
    // the Corbelle address that InitFullFromArgs needs when it changes the origin to 4.
    data.m_helvaneUrl = data.m_corbelleUrl + "Registry";
    if (appRegistry) {
      data.m_origin = 4;
      VEK_SERVICES_INFO("InitDataFromArgs: Services will be retrieved from Url arg leading to CorbelleURL=%s",
                        Utf8(data.m_corbelleUrl).c_str());
    } else {
      data.m_origin = 3;
      VEK_SERVICES_INFO("QELSysTenantData: Services will be retrieved from Url arg leading to RegistryUrl=%s",
                        Utf8(data.m_helvaneUrl).c_str());
    }
  }
  // An origin still at 0 marks a record without a source; it is returned all the same, and
  // InitFullFromArgs turns it into E_INVALIDARG.
  if (data.m_origin == 0) VEK_SERVICES_ERROR("QELSysTenantData: Not origin URL found to retrieve the services");
  return data;
}

// An empty tenantId means the current tenant. With an empty URL the record comes back with its
// tenant id set but no origin, so the caller must look at the record to notice the failure.
QELSysTenantData QELSysServicesRetrieving::InitDataWithHelvane(const VEKUnicodeString& url,
                                                               const VEKUnicodeString& tenantId) {
  QELSysTenantData data;
  data.m_tenantId = tenantId.IsEmpty() ? QELSysGetCurrentTenantId() : tenantId;
  if (url.IsEmpty()) {
    VEK_SERVICES_ERROR("InitDataWithHelvane: URL input is empty");
    return data;
  }
  data.m_helvaneUrl = url;
  data.m_origin = 5;
  VEK_SERVICES_INFO("InitDataWithHelvane: Services will be retrieved from RegistryUrl input=%s", Utf8(url).c_str());
  return data;
}

QELSysTenantData QELSysServicesRetrieving::InitDataWithCorbelle(const VEKUnicodeString& url,
                                                                const VEKUnicodeString& tenantId) {
  QELSysTenantData data;
  data.m_tenantId = tenantId.IsEmpty() ? QELSysGetCurrentTenantId() : tenantId;
  if (url.IsEmpty()) {
    VEK_SERVICES_ERROR("InitDataWithCorbelle: Corbelle input is empty");
    return data;
  }
  data.m_corbelleUrl = url;
  data.m_origin = 6;
  VEK_SERVICES_INFO("InitDataWithCorbelle: Services will be retrieved from CorbelleURL input=%s", Utf8(url).c_str());
  return data;
}

// An empty url means that arguments and environment decide; otherwise appRegistry says which kind
// of address url is. Clearing m_replyHeld closes the getters and the tenant walk until a new reply
// has been loaded.
void QELSysServicesRetrieving::Reset(const VEKUnicodeString& url, bool appRegistry) {
  m_replyHeld = m_tenantSelected = m_fallbackUsed = false;
  m_currentIndex = 0;
  if (url.IsEmpty())
    m_main = InitDataFromArgs(appRegistry);
  else if (appRegistry)
    m_main = InitDataWithCorbelle(url, VEKUnicodeString());
  else
    m_main = InitDataWithHelvane(url, VEKUnicodeString());
}

// url and tenantId only fill gaps: values already in m_main win. The public tenant needs no id,
// because the registry's answer supplies it.
HRESULT QELSysServicesRetrieving::InitFromHelvane(bool publicTenant, const uint32_t& services,
                                                  const VEKUnicodeString& url, const VEKUnicodeString& tenantId) {
  if (m_main.m_tenantId.IsEmpty()) m_main.m_tenantId = tenantId;
  if (m_main.m_helvaneUrl.IsEmpty()) {
    m_main.m_helvaneUrl = url;
    m_main.m_origin = 5;
  }
  if (m_main.m_helvaneUrl.IsEmpty()) return E_INVALIDARG;
  if (m_main.m_tenantId.IsEmpty() && !publicTenant) return E_INVALIDARG;
  std::string target = Utf8(m_main.m_helvaneUrl);
  target += publicTenant ? "/api/v1/platform/public" : "/api/v1/platform/instance?id=" + Utf8(m_main.m_tenantId);
  VEKHttpClient client(nullptr, 1, 1);
  const Reply reply = ServicesGet(client, target, RequestKind::Registry, true);
  if (reply.result < 0) {
    VEK_SERVICES_WARNING("InitFromHelvane: call to Helvane failed (%i)", reply.result);
    // An error from a service that did answer is refined from its body; without an answer the
    // caller gets one fixed code.
    if (HasWebServiceAnswered(reply.result))
      return ExtractError(reply.result, reply.hasBody ? reply.body.c_str() : nullptr);
    return QEL_E_SERVICES_NO_ANSWER;
  }
  QELSysJSON parser;
  if (parser.Load(m_mainReply, reply.body.c_str()) < 0) return QEL_E_SERVICES_REPLY;
  QELSysJSONValue* tenant = nullptr;
  if (publicTenant) {
    if (!m_mainReply.IsObject()) {
      VEK_SERVICES_ERROR("InitFromHelvane: JSON for public tenant has unexpected format (no object)");
      return QEL_E_SERVICES_REPLY;
    }
    QELSysJSONObject& members = m_mainReply.ToObject();
    // The public reply is an object keyed by tenant id, so the first member gives both the id and
    // the data. The empty case must leave before Begin() is dereferenced.
    const size_t count = static_cast<size_t>(members.Count());
    if (count == 0) {
      VEK_SERVICES_WARNING("InitFromHelvane: there is no public tenant");
      return QEL_E_SERVICES_REPLY;
    }
    if (count > 1)
      VEK_SERVICES_WARNING("InitFromHelvane: %zu public tenants found, only the first one will be used", count);
    m_public.m_tenantId = members.Begin()->GetString();
    tenant = &members.Begin()->GetValue();
  } else {
    tenant = &m_mainReply[Utf8(m_main.m_tenantId).c_str()];
  }
  // An id that leads to no object ends here, before m_replyHeld is set, so such a reply does not
  // open the getters.
  if (!tenant->IsObject()) return QEL_E_SERVICES_REPLY;
  m_replyHeld = true;
  uint32_t found = 0;
  const HRESULT hr = ExtractOneRegTenantData(AskedSet(services), *tenant, found, publicTenant);
  if (hr >= 0) m_tenantSelected = true;
  return hr;
}

// Fetches and parses the tenant list without extracting a private tenant's services; that takes
// SearchOneTenant with extract set. count receives the number found by ExtractInitValues.
HRESULT QELSysServicesRetrieving::CorbelleWSInitJson(uint64_t& count, const VEKUnicodeString& url,
                                                     const VEKUnicodeString& tenantId, bool publicTenant,
                                                     bool allowLogin, bool reset) {
  if (url.IsEmpty()) return E_INVALIDARG;
  if (reset) Reset(url, true);
  // The address must already stand in the record being filled. A reset stores it in m_main only,
  // so for the public tenant the caller has to set m_public.m_corbelleUrl beforehand.
  if (!((publicTenant ? m_public : m_main).m_corbelleUrl == url)) return E_INVALIDARG;
  const std::string target = Utf8(url) + (publicTenant ? "/api/v1/public/services" : "/api/v1/services");
  VEKHttpClient client(nullptr, 1, 1);
  Reply reply = ServicesGet(client, target, RequestKind::AppRegistry, true);
  // A sign-in page is never parsed as data: signed in, the request is sent once more.
  if (reply.result >= 0 && IsLoginPageAnswer(client)) {
    // Without leave to show a login, or when the login fails, the answer is a login error rather
    // than a parse error. A second sign-in page also ends the call, so there are at most two
    // requests.
    if (!allowLogin || CASLoginWithUI() < 0) return QEL_E_SERVICES_LOGIN;
    VEKHttpClient again(nullptr, 1, 1);
    reply = ServicesGet(again, target, RequestKind::AppRegistry, true);
    if (reply.result >= 0 && IsLoginPageAnswer(again)) return QEL_E_SERVICES_LOGIN;
  }
  if (reply.result < 0) return ExtractError(reply.result, reply.hasBody ? reply.body.c_str() : nullptr);
  QELSysJSON parser;
  if (parser.Load(publicTenant ? m_publicReply : m_mainReply, reply.body.c_str()) < 0) return QEL_E_SERVICES_REPLY;
  HRESULT hr = ExtractInitValues(count, publicTenant);
  // For a private tenant this only checks the id and marks its place in the list; for the public
  // tenant the same call also extracts the services.
  if (count != 0 && (!tenantId.IsEmpty() || publicTenant)) hr = SearchOneTenant(tenantId, false, 0, publicTenant);
  return hr;
}

// The public search looks at the first platform of the public reply and ignores tenantId. The
// private search compares ids exactly, case included, and steps over malformed entries instead of
// failing on them.
HRESULT QELSysServicesRetrieving::SearchOneTenant(const VEKUnicodeString& tenantId, bool extract,
                                                  const uint32_t& services, bool publicTenant) {
  QELSysJSONValue* first = nullptr;
  QELSysJSONValue* last = nullptr;
  if (publicTenant) {
    QELSysJSONValue& platforms = m_publicReply["platforms"];
    if (platforms.IsArray() && platforms.ToArray().Count() > 0) {
      first = platforms.ToArray().Begin();
      // A range of one entry lets the loop below serve the public tenant unchanged.
      last = first + 1;
    }
  } else if (m_platforms.Count() > 0) {
    first = m_platforms.Begin();
    last = m_platforms.End();
  }
  if (!m_replyHeld || first == nullptr) return QEL_E_SERVICES_REPLY;
  const std::string wanted = Utf8(tenantId);
  for (QELSysJSONValue* candidate = first; candidate != last; ++candidate) {
    if (!candidate->IsObject()) {
      VEK_SERVICES_ERROR("SearchOneTenant: tenant is not an object");
      continue;
    }
    QELSysJSONValue& id = (*candidate)["id"];
    if (!id.IsString()) {
      VEK_SERVICES_ERROR("SearchOneTenant: tenant has no tenant id");
      continue;
    }
    if (!publicTenant && Utf8(id.ToString(false)) != wanted) continue;
    // The position is kept for PostInitNextTenant: a match on the third entry stores 2, and the
    // walk goes on from 3.
    m_currentIndex = publicTenant ? 0 : static_cast<uint64_t>(candidate - first);
    m_tenantSelected = true;
    if (!extract && !publicTenant) return S_OK;
    uint32_t found = 0;
    return ExtractOneTenantData(AskedSet(services), *candidate, found, publicTenant);
  }
  return QEL_E_NO_MATCH;
}

// Starts the walk over the platform list, and must come before PostInitNextTenant: a fresh index
// is 0, so calling that one first would begin with the second entry.
HRESULT QELSysServicesRetrieving::PostInitFirstTenant(const uint32_t& services) {
  m_tenantSelected = false;
  m_currentIndex = 0;
  if (!m_replyHeld) return QEL_E_SERVICES_REPLY;
  // An empty list has its own code, apart from the error for a reply that was not held.
  if (m_platforms.Count() == 0) return QEL_S_SERVICES_NO_MORE;
  QELSysJSONValue& platform = *m_platforms.Begin();
  if (!platform.IsObject()) {
    VEK_SERVICES_ERROR("PostInitFirstTenant: JSON value is not an object");
    return QEL_E_SERVICES_REPLY;
  }
  m_tenantSelected = true;
  uint32_t found = 0;
  return ExtractOneTenantData(AskedSet(services), platform, found, false);
}

HRESULT QELSysServicesRetrieving::PostInitNextTenant(const uint32_t& services) {
  m_tenantSelected = false;
  if (!m_replyHeld) return QEL_E_SERVICES_REPLY;
  const uint64_t next = m_currentIndex + 1;
  // With three platforms the last index is 2, so next is 3 and the walk ends. m_currentIndex stays
  // where it was, and a repeated call gives the same answer.
  if (next >= static_cast<uint64_t>(m_platforms.Count())) return QEL_S_SERVICES_NO_MORE;
  QELSysJSONValue& platform = m_platforms.Begin()[next];
  if (!platform.IsObject()) {
    VEK_SERVICES_ERROR("PostInitNextTenant: JSON value (%zi) is not an object", static_cast<ptrdiff_t>(next));
    return QEL_E_SERVICES_REPLY;
  }
  m_currentIndex = next;
  m_tenantSelected = true;
  uint32_t found = 0;
  return ExtractOneTenantData(AskedSet(services), platform, found, false);
}

// Every failure, from a failed request to a value of the wrong type, gives AuthNotAsked, so that
// result does not prove that the question was never put.
QELSysTenantData::AuthenticationType QELSysServicesRetrieving::GetAuthenticationType(
    const VEKUnicodeString& url, const VEKUnicodeString& tenantId) {
  VEKHttpClient client(nullptr, 1, 1);
  const Reply reply = ServicesGet(client, Utf8(url) + "/api/public/tenant/type", RequestKind::Plain, false);
  if (reply.result < 0) return QELSysTenantData::AuthNotAsked;
  QELSysJSON parser;
  QELSysJSONValue json;
  if (parser.Load(json, reply.body.c_str()) < 0) {
    VEK_SERVICES_WARNING("GetAuthenticationType: HTTP body is not a JSON (%s)", reply.body.c_str());
    return QELSysTenantData::AuthNotAsked;
  }
  // The id is lower-cased for this lookup, unlike the exact comparison in SearchOneTenant.
  QELSysJSONValue& tenant = json[Lower(Utf8(tenantId)).c_str()];
  if (tenant.IsNull()) {
    VEK_SERVICES_WARNING("GetAuthenticationType: tenant not found in JSON (%s)", reply.body.c_str());
  } else if (tenant.IsObject()) {
    QELSysJSONValue& delegated = tenant["usingDelegatedAuthentication"];
    if (delegated.IsBoolean())
      return delegated.ToBoolean() ? QELSysTenantData::AuthDelegated : QELSysTenantData::AuthNotDelegated;
    VEK_SERVICES_WARNING("GetAuthenticationType: invalid type for usingDelegatedAuthentication in JSON (%s)",
                         reply.body.c_str());
  } else {
    VEK_SERVICES_WARNING("GetAuthenticationType: invalid type for tenant in JSON (%s)", reply.body.c_str());
  }
  return QELSysTenantData::AuthNotAsked;
}

HRESULT QELSysServicesRetrieving::InitFullFromCorbelleWS(const VEKUnicodeString& url, const VEKUnicodeString& tenantId,
                                                         bool publicTenant, bool allowLogin, const uint32_t& services,
                                                         bool reset) {
  if (reset) Reset(url, true);
  if (url.IsEmpty()) return E_INVALIDARG;
  if (tenantId.IsEmpty() && !publicTenant) return E_INVALIDARG;
  QELSysTenantData& record = publicTenant ? m_public : m_main;
  // Address and id go into the record first, because CorbelleWSInitJson refuses an address that
  // differs from the record's.
  record.m_corbelleUrl = url;
  record.m_tenantId = tenantId;
  uint64_t count = 0;
  HRESULT hr = CorbelleWSInitJson(count, url, tenantId, publicTenant, allowLogin, false);
  if (hr < 0) return hr;
  // CorbelleWSInitJson has already run the extraction for the public tenant, so no second search
  // is needed.
  if (publicTenant) {
    m_public.m_casFilled = 1;
    return hr;
  }
  if (count == 0) return E_FAIL;
  // The first search only marked the tenant; this one, with extract set, reads its services from
  // the reply already held.
  hr = SearchOneTenant(tenantId, true, services, false);
  if (hr < 0) return hr;
  m_main.m_casFilled = 1;
  return hr;
}

// Loads the tenant list for the current tenant but leaves the services unextracted. It needs a
// Corbelle address, so a record built from HelvaneURL is refused with E_INVALIDARG.
HRESULT QELSysServicesRetrieving::InitJsonFromArgs(uint64_t& count, bool allowLogin) {
  Reset(VEKUnicodeString(), false);
  if (m_main.m_corbelleUrl.IsEmpty()) return E_INVALIDARG;
  m_main.m_tenantId = QELSysGetCurrentTenantId();
  if (m_main.m_tenantId.IsEmpty()) return E_INVALIDARG;
  return CorbelleWSInitJson(count, m_main.m_corbelleUrl, m_main.m_tenantId, false, allowLogin, false);
}

// Finds the main tenant first, then its authentication type, then the public tenant. Only the
// first step decides the result: failures in the later ones leave hr as it was.
HRESULT QELSysServicesRetrieving::InitFullFromArgs(bool casAllowed, bool allowLogin, const uint32_t& services) {
  Reset(VEKUnicodeString(), false);
  HRESULT hr = S_OK;
  const int32_t origin = m_main.m_origin;
  if (origin == 1 || origin == 3) {
    hr = InitFromHelvane(false, services, VEKUnicodeString(), VEKUnicodeString());
    if (hr < 0 && casAllowed) {
      if (origin == 1) {
        int hasValue = 0;
        // A record of origin 1 has no Corbelle address yet, so one is looked up here, in the
        // arguments only. Without it the Helvane error stands.
        VEKUnicodeString corbelle;
        if (QELSysTSGetArg("CorbelleURL", hasValue, corbelle) != S_OK) corbelle = VEKUnicodeString();
        m_main.m_corbelleUrl = corbelle;
        m_main.m_origin = 2;
      } else {
        m_main.m_origin = 4;
      }
      if (!m_main.m_corbelleUrl.IsEmpty()) {
        m_fallbackUsed = true;
        VEK_SERVICES_WARNING("InitFullFromArgs: Helvane failed, fallback with Corbelle (%s)",
                             Utf8(m_main.m_corbelleUrl).c_str());
        // These are copies because the callee takes references and its reset rebuilds m_main,
        // which would change the values while they are in use.
        const VEKUnicodeString corbelle = m_main.m_corbelleUrl;
        const VEKUnicodeString tenant = m_main.m_tenantId;
        hr = InitFullFromCorbelleWS(corbelle, tenant, allowLogin, services != 0, 0, true);
      }
    }
    if (hr < 0) return hr;
  } else if (origin == 2 || origin == 4 || origin == 6) {
    // When the app registry is the only source, forbidding it leaves nothing to ask, so the call
    // stops before any request.
    if (!casAllowed) {
      VEK_SERVICES_ERROR(
          "InitFullFromArgs: Corbelle is root URL but CAS WS are not auhtorized, so init cancelled");
      return E_INVALIDARG;
    }
    if (m_main.m_corbelleUrl.IsEmpty() || m_main.m_tenantId.IsEmpty()) return E_INVALIDARG;
    uint64_t count = 0;
    const VEKUnicodeString corbelle = m_main.m_corbelleUrl;
    const VEKUnicodeString tenant = m_main.m_tenantId;
    hr = CorbelleWSInitJson(count, corbelle, tenant, false, allowLogin, false);
    if (hr >= 0) {
      if (count == 0) return E_FAIL;
      hr = SearchOneTenant(tenant, true, services, false);
      if (hr >= 0) m_main.m_casFilled = 1;
    }
    if (hr < 0) return hr;
  } else if (origin == 5) {
    hr = InitFromHelvane(false, services, VEKUnicodeString(), VEKUnicodeString());
    if (hr < 0) return hr;
  } else if (origin == 7) {
    // The URLs came with the arguments, so there is nothing to fetch.
    return S_OK;
  } else {
    VEK_SERVICES_ERROR("InitFullFromArgs: Not origin URL found to retrieve the services");
    return E_INVALIDARG;
  }
  // An on-premise tenant is finished here: neither its authentication type nor a public tenant is
  // asked for.
  if (IsOnPremiseId(m_main.m_tenantId) || m_main.m_origin == 7) return hr;
  if (!m_main.GetAumbrelUrl().IsEmpty()) {
    m_main.m_authenticationType = GetAuthenticationType(m_main.m_urls[7], m_main.m_tenantId);
    // A tenant with delegated authentication gets no public tenant lookup.
    if (m_main.m_authenticationType == QELSysTenantData::AuthDelegated) return hr;
  }
  if (!m_main.m_helvaneUrl.IsEmpty()) {
    // The registry is tried first for the public tenant; the app registry below is asked only if
    // this fails or there is no registry address.
    if (InitFromHelvane(true, 0, VEKUnicodeString(), VEKUnicodeString()) >= 0) {
      m_public.m_origin = 1;
      return hr;
    }
  }
  if (m_main.m_corbelleUrl.IsEmpty() || !casAllowed) return hr;
  // Must be set before the call below, which compares its url with this field.
  m_public.m_corbelleUrl = m_main.m_corbelleUrl;
  m_public.m_tenantId = VEKUnicodeString();
  uint64_t count = 0;
  if (CorbelleWSInitJson(count, m_public.m_corbelleUrl, VEKUnicodeString(), true, allowLogin, false) >= 0) {
    m_public.m_casFilled = 1;
    m_public.m_origin = 2;
  }
  return hr;
}

// Hands out a copy of the record, and fails with data untouched while no reply is held.
HRESULT QELSysServicesRetrieving::GetTenantData(QELSysTenantData& data) const {
  if (!m_replyHeld) return E_FAIL;
  data = m_main;
  return S_OK;
}

HRESULT QELSysServicesRetrieving::GetPublicTenantData(QELSysTenantData& data) const {
  if (!m_replyHeld) return E_FAIL;
  data = m_public;
  return S_OK;
}

HRESULT QELSysServicesRetrieving::GetServicesJson(VEKUnicodeString& json) {
  if (!m_replyHeld) return E_FAIL;
  return m_mainReply.Stringify(json, false, VEKUnicodeString());
}
