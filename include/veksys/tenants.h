// Tenants of the cloud platform: the tenant record (QELSysTenantData) and its service table, the
// service discovery object (QELSysServicesRetrieving) over the registry and app-registry services,
// the user's platforms, and the process-wide current tenant (QELSysTenantDataSingleton).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <veksys/export.h>
#include <veksys/json.h>
#include <veksys/locks.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

class VEKHttpClient;

// Result codes of the discovery.
constexpr HRESULT QEL_E_SERVICES_REPLY = static_cast<HRESULT>(0x803D0000u);     // missing, not JSON, wrong shape
constexpr HRESULT QEL_E_SERVICES_CODE = static_cast<HRESULT>(0x803D0001u);      // app-registry "code" not 0
constexpr HRESULT QEL_E_SERVICES_LOGIN = static_cast<HRESULT>(0x803D0005u);     // sign-in page, no sign-in
constexpr HRESULT QEL_E_SERVICES_NO_ANSWER = static_cast<HRESULT>(0x803D0010u); // registry did not answer
constexpr HRESULT QEL_E_SERVICES_NO_PUBLIC = static_cast<HRESULT>(0x803D0020u); // no public tenant
constexpr HRESULT QEL_S_SERVICES_NO_MORE = static_cast<HRESULT>(0x003D0001u);   // no further platform
constexpr HRESULT QEL_E_INVALID_STATE = static_cast<HRESULT>(0x8007139Fu);      // read before the fill
constexpr HRESULT QEL_E_NO_MATCH = static_cast<HRESULT>(0x80070491u);           // no platform has the id
constexpr HRESULT QEL_E_HANDLE = static_cast<HRESULT>(0x80070006u);             // no selected tenant

// One tenant: where its URLs came from, its id and name, how its users sign in, one URL per
// service of the table. Copies are deep; every getter returns a copy.
class VEK_API QELSysTenantData {
 public:
  // One bit per row of the service table; sets are cut to the table's mask before use.
  using QELSysServicesBitField = uint32_t;
  // 0 not asked or not answered, 1 not delegated, 2 delegated authentication.
  enum AuthenticationType : int32_t { AuthNotAsked = 0, AuthNotDelegated = 1, AuthDelegated = 2 };

  // The union of the bits of every row (bits 0 to 15 and 18 to 25).
  static constexpr QELSysServicesBitField kTableMask = 0x0000FFFFu | 0x03FC0000u;
  static constexpr size_t kServiceCount = 24;

  QELSysTenantData();
  QELSysTenantData(const QELSysTenantData& other);
  QELSysTenantData& operator=(const QELSysTenantData& other);
  virtual ~QELSysTenantData();

  AuthenticationType GetAuthenticationType() const { return m_authenticationType; }
  VEKUnicodeString GetCorbelleUrl() const { return m_corbelleUrl; }
  VEKUnicodeString GetHelvaneUrl() const { return m_helvaneUrl; }
  QELSysServicesBitField GetUrlsAsked() const { return m_asked; }
  QELSysServicesBitField GetUrlsFound() const { return m_found; }
  VEKUnicodeString GetTenantId() const { return m_tenantId; }
  VEKUnicodeString GetTenantName() const { return m_tenantName; }
  VEKUnicodeString GetWendrik() const { return m_urls[0]; }
  VEKUnicodeString GetPlintheaUrl() const { return m_urls[1]; }
  VEKUnicodeString GetOskaroUrl() const { return m_urls[2]; }
  VEKUnicodeString GetJuvessaUrl() const { return m_urls[3]; }
  VEKUnicodeString GetTamberlinUrl() const { return m_urls[4]; }
  VEKUnicodeString GetKwilloUrl() const { return m_urls[5]; }
  VEKUnicodeString GetBrassocUrl() const { return m_urls[6]; }
  VEKUnicodeString GetAumbrelUrl() const { return m_urls[7]; }
  VEKUnicodeString GetAumbrelNtaUrl() const { return m_urls[8]; }
  VEKUnicodeString GetFyrskUrl() const { return m_urls[9]; }
  VEKUnicodeString GetQuorrelUrl() const { return m_urls[10]; }
  VEKUnicodeString GetTessivoUrl() const { return m_urls[11]; }
  VEKUnicodeString GetYarrowinUrl() const { return m_urls[12]; }
  VEKUnicodeString GetKestrovaUrl() const { return m_urls[13]; }
  VEKUnicodeString GetLodravaUrl() const { return m_urls[14]; }
  VEKUnicodeString GetHobrikUrl() const { return m_urls[15]; }
  VEKUnicodeString GetTalvethUrl() const { return m_urls[16]; }
  VEKUnicodeString GetVarnikUrl() const { return m_urls[17]; }
  VEKUnicodeString GetCirreloUrl() const { return m_urls[18]; }
  VEKUnicodeString GetElbriskUrl() const { return m_urls[19]; }
  VEKUnicodeString GetElbriskWrapperUrl() const { return m_urls[20]; }
  VEKUnicodeString GetMirthenUrl() const { return m_urls[21]; }
  VEKUnicodeString GetUlmaraUrl() const { return m_urls[22]; }
  VEKUnicodeString GetZembrillUrl() const { return m_urls[23]; }

  // The tenant id is neither empty nor "OnPremise".
  bool IsCloud() const;
  // found (cut to the mask) is not 0 and equals asked (cut to the mask).
  bool IsComplete() const;
  // Every service of mask (cut to the table mask) was found; a mask of 0 yields true.
  bool HasThoseUrls(const uint32_t& mask) const;
  // Origin 1 to 7 and something asked; the CAS form also needs the CAS-filled flag.
  bool IsInitializedNoCAS() const;
  bool IsInitializedCAS() const;

  // Fields, in their fixed order. The discovery code fills them.
  int32_t m_origin;
  AuthenticationType m_authenticationType;
  uint8_t m_casFilled;
  VEKUnicodeString m_corbelleUrl;
  VEKUnicodeString m_helvaneUrl;
  QELSysServicesBitField m_asked;
  QELSysServicesBitField m_found;
  VEKUnicodeString m_tenantId;
  VEKUnicodeString m_tenantName;
  VEKUnicodeString m_urls[kServiceCount];  // in table order

 protected:
  // The tenant id is QXCloudID: every URL comes from parameters.
  bool IsQXCloudID() const;
};

// The services list of the service-instance query for the set (0: all): the display names of the
// set's rows in bit order, each followed by ",", the extra names of Kwillo, Brassoc and Quorrel
// after theirs, and "Vindrel" last.
VEK_API VEKUnicodeString GetServicesIdsList(const uint32_t& services);

// Finds where the services of a tenant live. One thread uses an object at a time; every request is
// synchronous. Results are those of the discovery codes above, E_INVALIDARG, E_FAIL, E_NOTIMPL,
// E_UNEXPECTED, 0, or 1 when some asked services were not found.
class VEK_API QELSysServicesRetrieving {
 public:
  struct QELSysTenantDataCAS {
    VEKUnicodeString m_tenantId;
    VEKUnicodeString m_tenantName;
  };

  QELSysServicesRetrieving();
  QELSysServicesRetrieving(const QELSysServicesRetrieving& other);
  QELSysServicesRetrieving& operator=(const QELSysServicesRetrieving& other);
  virtual ~QELSysServicesRetrieving();

  // The whole discovery of the current process from its arguments and environment.
  HRESULT InitFullFromArgs(bool casAllowed, bool allowLogin, const uint32_t& services);
  HRESULT InitFullFromCorbelleWS(const VEKUnicodeString& url, const VEKUnicodeString& tenantId, bool publicTenant,
                                 bool allowLogin, const uint32_t& services, bool reset);
  HRESULT InitFromHelvane(bool publicTenant, const uint32_t& services, const VEKUnicodeString& url,
                          const VEKUnicodeString& tenantId);
  HRESULT CorbelleWSInitJson(uint64_t& count, const VEKUnicodeString& url, const VEKUnicodeString& tenantId,
                             bool publicTenant, bool allowLogin, bool reset);
  HRESULT InitJsonFromArgs(uint64_t& count, bool allowLogin);
  // Walk the platforms of the held app-registry reply; 0x003D0001 past the last one.
  HRESULT PostInitFirstTenant(const uint32_t& services);
  HRESULT PostInitNextTenant(const uint32_t& services);
  // E_FAIL when no reply is held, else a copy of the record and 0.
  HRESULT GetTenantData(QELSysTenantData& data) const;
  HRESULT GetPublicTenantData(QELSysTenantData& data) const;
  // The main reply as indented JSON; E_FAIL when no reply is held.
  HRESULT GetServicesJson(VEKUnicodeString& json);

  // Readers of the held reply's selected tenant.
  HRESULT GetServiceById(VEKUnicodeString& name, VEKUnicodeString& url, bool& isPublic, const VEKUnicodeString& id);
  HRESULT GetServiceUrlById(VEKUnicodeString& url, const VEKUnicodeString& id);
  HRESULT GetAllServicesIds(std::vector<VEKUnicodeString>& ids, uint64_t& count);

  // The user description (url + "/api/pull/self"), the user's active platforms, and the CAS fill
  // of one or two records (names and CAS-filled flags set in place).
  HRESULT GetJSONPullSelf(QELSysJSONValue& out, const VEKUnicodeString& url, const bool& withRoles, bool allowLogin);
  HRESULT GetTenantDataCASList(std::vector<QELSysTenantDataCAS>& list, const VEKUnicodeString& url,
                               bool allowLogin);
  HRESULT GetTenantDataCAS(QELSysTenantData& a, QELSysTenantData& b, bool allowLogin);
  HRESULT GetTenantDataCAS(QELSysTenantData& a, bool allowLogin);
  // The service-instance query of the registry for the platforms of list.
  HRESULT GetServicesForTenantList(std::vector<QELSysTenantData>& out, const VEKUnicodeString& helvaneUrl,
                                   const uint32_t& services, const std::vector<QELSysTenantDataCAS>& list);

 private:
  friend struct QELSysServicesRetrievingAccess;

  void Reset(const VEKUnicodeString& url, bool appRegistry);
  QELSysTenantData InitDataFromArgs(bool appRegistry);
  QELSysTenantData InitDataWithHelvane(const VEKUnicodeString& url, const VEKUnicodeString& tenantId);
  QELSysTenantData InitDataWithCorbelle(const VEKUnicodeString& url, const VEKUnicodeString& tenantId);
  HRESULT SearchOneTenant(const VEKUnicodeString& tenantId, bool extract, const uint32_t& services,
                          bool publicTenant);
  QELSysTenantData::AuthenticationType GetAuthenticationType(const VEKUnicodeString& url,
                                                             const VEKUnicodeString& tenantId);
  bool GetParameter(const char* name, VEKUnicodeString& out);

  HRESULT ExtractError(const int& result, const char* body) const;
  HRESULT ExtractInitValues(uint64_t& count, bool publicTenant);
  HRESULT ExtractOneRegTenantData(uint32_t asked, QELSysJSONValue& tenant, uint32_t& found, bool publicTenant);
  HRESULT ExtractOneTenantData(uint32_t asked, QELSysJSONValue& platform, uint32_t& found, bool publicTenant);
  void ExtractOneTenantAsTreeFormat(size_t index, uint32_t services, const VEKUnicodeString& helvaneUrl,
                                    const std::vector<QELSysTenantDataCAS>& list, QELSysJSONValue& tenant,
                                    std::vector<QELSysTenantData>& out);

  bool m_replyHeld;
  bool m_tenantSelected;
  bool m_fallbackUsed;
  QELSysJSONValue m_mainReply;
  QELSysJSONArray m_platforms;
  uint64_t m_currentIndex;
  QELSysTenantData m_main;
  QELSysJSONValue m_publicReply;
  QELSysTenantData m_public;
};

// The reader forms used by the discovery, over one service object or registry tenant object.
VEK_API bool ExtractOneRegUrl(const char* name, QELSysJSONValue& object, VEKUnicodeString& url);
VEK_API bool ExtractOneUrl(const char* name, QELSysJSONValue& service, VEKUnicodeString& url);
VEK_API void ExtractOneService(const char* id, QELSysJSONValue& service, VEKUnicodeString& name,
                               VEKUnicodeString& url, bool& isPublic);

// The records of the user's platforms with the instance URLs of services, from the registry URL
// and a tenant id, or knowing the app-registry URL already.
VEK_API HRESULT QELSysServicesRetrievingGetTenantDataList(std::vector<QELSysTenantData>& out,
                                                          const VEKUnicodeString& helvaneUrl,
                                                          const VEKUnicodeString& tenantId, const uint32_t& services,
                                                          bool allowLogin);
VEK_API HRESULT QELSysServicesRetrievingGetTenantDataListKnowingCorbelle(std::vector<QELSysTenantData>& out,
                                                                         const VEKUnicodeString& corbelleUrl,
                                                                         const VEKUnicodeString& helvaneUrl,
                                                                         const uint32_t& services, bool allowLogin);
// The registry URL that goes with an app-registry URL ("-apps" host to "-registry", no ":443", no
// "/pellucor/resources/AppsIndex", no trailing "/").
VEK_API VEKUnicodeString QELSysHelvaneFromAgnosticCorbelle(const VEKUnicodeString& url);
// True when the last reply of client is a 200 that came from the sign-in service.
VEK_API bool IsLoginPageAnswer(VEKHttpClient& client);
// The interactive sign-in; E_NOTIMPL until a sign-in panel is available.
VEK_API HRESULT CASLoginWithUI();

// The process-wide current tenant and, for cloud tenants, the platform's public tenant. Created
// on first use, never deleted. Resets and copies are serialised.
class VEK_API QELSysTenantDataSingleton {
 public:
  // Null only when the allocation fails; thread-safe.
  static QELSysTenantDataSingleton* GetInstance();
  ~QELSysTenantDataSingleton();

  bool IsInitializedNoCAS() const;
  bool IsInitializedCAS() const;
  QELSysTenantData GetData() const;
  QELSysTenantData GetPublicData() const;
  bool HasPublicData() const;
  // Fill by the discovery of the process; the CAS fill completes it with the user's platforms.
  HRESULT ResetNoCAS();
  HRESULT ResetCAS();
  // The service-instance query of the current registry for the platforms; out gets the reply.
  HRESULT GetServiceForTenants(const VEKUnicodeString& ids, const std::vector<VEKUnicodeString>& platformIds,
                               QELSysJSONValue& out);

 private:
  QELSysTenantDataSingleton();
  static QELSysTenantDataSingleton* m_Instance;

  uint8_t m_hasPublicData;
  QELSysTenantData m_current;
  QELSysTenantData m_public;
  mutable VEKResourceLock m_lock;  // writers: the resets; readers: the copies
};

// Fill the singleton once per process (a failed fill is tried again by the next call).
VEK_API bool QELSysTenantDataSingletonInitCAS();
VEK_API bool QELSysTenantDataSingletonInitNoCAS();
// Copies of the current or public record: 0 complete, 1 incomplete, E_FAIL (no singleton),
// 0x8007139F (before the fill), 0x803D0020 (no public tenant); out is a default record on failure.
VEK_API HRESULT QELSysGetCurrentTenantData(QELSysTenantData& out);
VEK_API HRESULT QELSysGetCurrentTenantDataNoCAS(QELSysTenantData& out);
VEK_API HRESULT QELSysGetPublicTenantData(QELSysTenantData& out);
// The tenant id from the argument "tenant", VQ_ONLINE_INSTANCE, QEL_TENANT, else "OnPremise";
// cached unless GXR_HBV_IN is set. No request is made.
VEK_API VEKUnicodeString QELSysGetCurrentTenantId();
VEK_API VEKUnicodeString FindTenantId();
// The tenant is a cloud tenant; computed once per process.
VEK_API bool QELSysIsCloud();
// Publishes the record's URLs to the environment and the argument store: false on a failure.
VEK_API bool ExportTenantDataToEnvironment(const QELSysTenantData& data);
