// The process-wide current tenant: its one-time fills, the readers, the tenant id and the export of
// the discovered URLs to the environment and the argument store.
#include <mutex>
#include <new>

#include <veksys/cmdargs.h>
#include <veksys/environ.h>
#include <veksys/httpclient.h>
#include <veksys/jsonreader.h>
#include <veksys/tenants.h>

#include "cloud/tenants/services_internal.h"

using namespace vek::tenants;

// Keeps the one current tenant of the process, with its public counterpart, and hands out copies
// of them. The two Init functions fill it: ResetNoCAS runs the discovery,
// ExportTenantDataToEnvironment passes the URLs on, and the CAS variant goes on to ResetCAS. The
// QELSysGet readers of tenant data answer QEL_E_INVALID_STATE until the fill they need is there.
// m_current, m_public and m_hasPublicData are shared and guarded by m_lock, while the tenant id
// has a cache of its own.
QELSysTenantDataSingleton* QELSysTenantDataSingleton::m_Instance = nullptr;

QELSysTenantDataSingleton::QELSysTenantDataSingleton() : m_hasPublicData(0) {}
QELSysTenantDataSingleton::~QELSysTenantDataSingleton() = default;

// call_once makes concurrent first callers wait until m_Instance is set. The allocation does not
// throw, so the pointer may be null and then stays null; callers must test it.
QELSysTenantDataSingleton* QELSysTenantDataSingleton::GetInstance() {
  static std::once_flag once;
  std::call_once(once, [] {
    ServicesTrace();
    m_Instance = new (std::nothrow) QELSysTenantDataSingleton();
  });
  return m_Instance;
}

// Stricter than the record's method of the same name: at least one service must also have been
// found.
bool QELSysTenantDataSingleton::IsInitializedNoCAS() const {
  m_lock.ReadLock();
  const bool ready = m_current.m_origin >= 1 && m_current.m_origin <= 7 && m_current.m_asked != 0 &&
                     m_current.m_found != 0;
  m_lock.ReadUnlock();
  return ready;
}

bool QELSysTenantDataSingleton::IsInitializedCAS() const {
  // Called before m_lock is taken, since it takes and releases the read lock itself. Further down,
  // an m_origin of 7 passes without m_casFilled, which the record's own test would not allow.
  if (!IsInitializedNoCAS()) return false;
  m_lock.ReadLock();
  const bool filled = m_current.m_origin == 7 || m_current.m_casFilled != 0;
  m_lock.ReadUnlock();
  return filled;
}

QELSysTenantData QELSysTenantDataSingleton::GetData() const {
  m_lock.ReadLock();
  QELSysTenantData copy(m_current);
  m_lock.ReadUnlock();
  return copy;
}

QELSysTenantData QELSysTenantDataSingleton::GetPublicData() const {
  m_lock.ReadLock();
  QELSysTenantData copy(m_public);
  m_lock.ReadUnlock();
  return copy;
}

bool QELSysTenantDataSingleton::HasPublicData() const {
  m_lock.ReadLock();
  const bool has = m_hasPublicData != 0;
  m_lock.ReadUnlock();
  return has;
}

// The discovery runs on a local object with no lock held, so readers keep getting the old data
// meanwhile; only the copying of its result happens under the write lock.
HRESULT QELSysTenantDataSingleton::ResetNoCAS() {
  QELSysServicesRetrieving discovery;
  const uint32_t all = 0;
  const HRESULT hr = discovery.InitFullFromArgs(true, false, all);
  if (hr < 0) {
    VEK_SERVICES_ERROR("ResetNoCAS of singleton data failed ");
    return hr;
  }
  using Access = QELSysServicesRetrievingAccess;
  const bool held = Access::ReplyHeld(discovery);
  const QELSysTenantData& main = Access::Main(discovery);
  m_lock.WriteLock();
  // A QXCloudID tenant sends nothing and so holds no reply: its record, built from the parameters,
  // is still the current one (without it every reader would report the fill as missing).
  if (held || main.m_origin == 7) m_current = main;
  const bool hasPublic = !IsOnPremiseId(m_current.m_tenantId) && !(m_current.m_tenantName == "QXCloudID") &&
                         m_current.m_authenticationType != QELSysTenantData::AuthDelegated;
  m_hasPublicData = hasPublic ? 1 : 0;
  if (hasPublic && held) m_public = Access::Public(discovery);
  m_lock.WriteUnlock();
  return hr;
}

// Runs the first fill itself when that is missing. GetTenantDataCAS works on copies, so m_lock is
// free during the call, and the write-back then replaces both records whole.
HRESULT QELSysTenantDataSingleton::ResetCAS() {
  if (!IsInitializedNoCAS()) {
    const HRESULT hr = ResetNoCAS();
    if (hr < 0) return hr;
  }
  QELSysServicesRetrieving discovery;
  QELSysTenantData current = GetData();
  QELSysTenantData publicData = GetPublicData();
  const HRESULT hr = discovery.GetTenantDataCAS(current, publicData, false);
  m_lock.WriteLock();
  m_current = current;
  m_public = publicData;
  m_lock.WriteUnlock();
  return hr;
}

HRESULT QELSysTenantDataSingleton::GetServiceForTenants(const VEKUnicodeString& ids,
                                                        const std::vector<VEKUnicodeString>& platformIds,
                                                        QELSysJSONValue& out) {
  const QELSysTenantData current = GetData();
  if (!current.IsInitializedNoCAS()) return QEL_E_INVALID_STATE;
  if (current.m_helvaneUrl.IsEmpty() || ids.IsEmpty()) return E_INVALIDARG;
  if (platformIds.empty() || platformIds.front().IsEmpty()) return E_INVALIDARG;
  std::string url = Utf8(current.m_helvaneUrl) + "/api/v1/platform/service/instance?serviceId=" + Utf8(ids) +
                    "&platformId=";
  // Platforms "a" and "b" end up as platformId=a,b. The ids go in as given, so they must already
  // be in a form that fits a URL.
  for (size_t i = 0; i < platformIds.size(); ++i) url += (i == 0 ? "" : ",") + Utf8(platformIds[i]);
  VEKHttpClient client(nullptr, 1, 1);
  const Reply reply = ServicesGet(client, url, RequestKind::AppRegistry, false);
  if (reply.result < 0) return reply.result;
  QELSysJSON parser;
  if (parser.Load(out, reply.body.c_str()) < 0) return QEL_E_SERVICES_REPLY;
  return reply.result;
}

namespace {

// One-time fills: the body runs until it succeeds once; concurrent first callers wait for it.
class FillOnce {
 public:
  template <class Body>
  bool Run(Body&& body) {
    // The mutex is held while body runs, so body must not call Run on the same object. m_done
    // stays false after a failure, which lets the next caller try again.
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_done) return true;
    m_done = body();
    return m_done;
  }

 private:
  std::mutex m_mutex;
  bool m_done = false;
};

const char* const kOnPremise = "OnPremise";

}  // namespace

// Stops at the first step that fails and leaves the earlier settings in place. An existing Url or
// HelvaneURL argument is kept; only a missing one is added. A cloud tenant is done after Url, as
// HelvaneURL is handled for on-premise tenants only.
bool ExportTenantDataToEnvironment(const QELSysTenantData& data) {
  if (data.GetAumbrelUrl().IsEmpty()) return false;
  if (QELSysPutEnv(VEKUnicodeString("TYARROWINER_CAS_URL=") + data.GetAumbrelUrl()) != 0) return false;
  if (QELSysPutEnv(VEKUnicodeString("QELPLMBO_EXTAUTH=1")) != 0) return false;
  int hasValue = 0;
  VEKUnicodeString value;
  if (QELSysTSGetArg("CorbelleURL", hasValue, value) == S_OK) {
    const VEKUnicodeString corbelle = data.GetCorbelleUrl();
    if (corbelle.IsEmpty() || QELSysTSAddArg("CorbelleURL", &corbelle) != S_OK) return false;
  }
  if (QELSysTSGetArg("Url", hasValue, value) != S_OK) {
    const VEKUnicodeString tessivo = data.GetTessivoUrl();
    if (tessivo.IsEmpty() || QELSysTSAddArg("Url", &tessivo) != S_OK) return false;
  }
  if (!IsOnPremiseId(data.GetTenantId())) return true;
  if (QELSysTSGetArg("HelvaneURL", hasValue, value) != S_OK) {
    const VEKUnicodeString helvane = data.GetHelvaneUrl();
    if (helvane.IsEmpty() || QELSysTSAddArg("HelvaneURL", &helvane) != S_OK) return false;
  }
  return true;
}

bool QELSysTenantDataSingletonInitCAS() {
  static FillOnce once;
  return once.Run([] {
    QELSysTenantDataSingleton* singleton = QELSysTenantDataSingleton::GetInstance();
    if (singleton == nullptr) return false;
    // This function and the NoCAS variant each have their own FillOnce. When the other one has
    // already filled the singleton, this test keeps the discovery and the export from being run a
    // second time.
    if (!singleton->IsInitializedNoCAS()) {
      if (singleton->ResetNoCAS() < 0) return false;
      if (!ExportTenantDataToEnvironment(singleton->GetData())) return false;
    }
    if (singleton->IsInitializedCAS()) return true;
    return singleton->ResetCAS() >= 0;
  });
}

bool QELSysTenantDataSingletonInitNoCAS() {
  static FillOnce once;
  return once.Run([] {
    QELSysTenantDataSingleton* singleton = QELSysTenantDataSingleton::GetInstance();
    if (singleton == nullptr) return false;
    if (singleton->ResetNoCAS() < 0) return false;
    return ExportTenantDataToEnvironment(singleton->GetData());
  });
}

namespace {

HRESULT CopyCurrent(QELSysTenantData& out, bool cas, const char* allocationMessage, const char* earlyMessage) {
  // Reset first, so that after a failure the caller holds a blank record instead of what out had
  // before. Success has two grades: S_OK when the services asked for were found, S_FALSE when the
  // record is usable but incomplete.
  out = QELSysTenantData();
  QELSysTenantDataSingleton* singleton = QELSysTenantDataSingleton::GetInstance();
  if (singleton == nullptr) {
    VEK_SERVICES_ERROR("%s", allocationMessage);
    return E_FAIL;
  }
  if (!(cas ? singleton->IsInitializedCAS() : singleton->IsInitializedNoCAS())) {
    VEK_SERVICES_ERROR("%s", earlyMessage);
    return QEL_E_INVALID_STATE;
  }
  out = singleton->GetData();
  return out.IsComplete() ? S_OK : S_FALSE;
}

}  // namespace

HRESULT QELSysGetCurrentTenantData(QELSysTenantData& out) {
  return CopyCurrent(out, true, "QELSysGetCurrentTenantData: the singleton allocation failed",
                     "QELSysGetCurrentTenantData: has been called before the reset of the data");
}

HRESULT QELSysGetCurrentTenantDataNoCAS(QELSysTenantData& out) {
  return CopyCurrent(out, false, "QELSysGetCurrentTenantDataNoCAS: the singleton allocation failed",
                     "QELSysGetCurrentTenantDataNoCAS: has been called before the reset of the data");
}

HRESULT QELSysGetPublicTenantData(QELSysTenantData& out) {
  out = QELSysTenantData();
  QELSysTenantDataSingleton* singleton = QELSysTenantDataSingleton::GetInstance();
  if (singleton == nullptr) {
    VEK_SERVICES_ERROR("QELSysGetCurrentPublicTenantData: the singleton allocation failed");
    return E_FAIL;
  }
  if (!singleton->IsInitializedCAS()) {
    VEK_SERVICES_ERROR("QELSysGetCurrentPublicTenantData: has been called before the reset of the data");
    return QEL_E_INVALID_STATE;
  }
  // Not an error of state: the tenant is filled but has no public counterpart, so it gets a result
  // of its own.
  if (!singleton->HasPublicData()) return QEL_E_SERVICES_NO_PUBLIC;
  out = singleton->GetPublicData();
  return out.IsComplete() ? S_OK : S_FALSE;
}

// The sources in order of rank are the tenant argument, VQ_ONLINE_INSTANCE, QEL_TENANT and last
// "OnPremise". An empty value counts as not set and the search goes on, so the result is never
// empty.
VEKUnicodeString FindTenantId() {
  int hasValue = 0;
  VEKUnicodeString value;
  if (QELSysTSGetArg("tenant", hasValue, value) == S_OK && !value.IsEmpty()) {
    VEK_SERVICES_INFO("Tenant id found from arg %s=%s", "tenant", Utf8(value).c_str());
    return value;
  }
  value = VEKUnicodeString();
  if (QELGetEnvInt("VQ_ONLINE_INSTANCE", &value) && !value.IsEmpty()) {
    VEK_SERVICES_INFO("Tenant id found from env var VQ_ONLINE_INSTANCE=%s", Utf8(value).c_str());
    return value;
  }
  value = VEKUnicodeString();
  if (QELGetEnvInt("QEL_TENANT", &value) && !value.IsEmpty()) {
    VEK_SERVICES_INFO("Tenant id found from env var QEL_TENANT=%s", Utf8(value).c_str());
    return value;
  }
  VEK_SERVICES_WARNING("Tenant id not found so initialized to %s", kOnPremise);
  return VEKUnicodeString(kOnPremise);
}

namespace {

struct TenantIdCache {
  std::mutex mutex;
  VEKUnicodeString id;
  bool testRun = false;
};

TenantIdCache& IdCache() {
  static TenantIdCache* cache = [] {
    auto* c = new TenantIdCache();  // lives until the process ends
    c->testRun = QELGetEnvInt("GXR_HBV_IN");
    c->id = FindTenantId();
    return c;
  }();
  return *cache;
}

}  // namespace

VEKUnicodeString QELSysGetCurrentTenantId() {
  TenantIdCache& cache = IdCache();
  // Outside a test run the id is written only while the static is set up, so this read needs no
  // lock. In a test run each call searches again, which lets a changed argument or variable take
  // effect, and the mutex guards the write.
  if (!cache.testRun) return cache.id;  // never changed after its one-time set-up
  const VEKUnicodeString id = FindTenantId();
  std::lock_guard<std::mutex> hold(cache.mutex);
  cache.id = id;
  return id;
}

bool QELSysIsCloud() {
  // Settled on the first call and kept for the life of the process, so in a test run a later
  // change of the tenant id does not show here.
  static const bool cloud = !IsOnPremiseId(QELSysGetCurrentTenantId());
  return cloud;
}
