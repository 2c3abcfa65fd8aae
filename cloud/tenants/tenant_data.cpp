// The tenant record, the service table and the services list of the service-instance query.
// This room holds the tenants' discovery; it calls the HTTP facades, the JSON model, the argument
// store, the environment and the tracing, never the platform layer itself.
#include <veksys/tenants.h>

#include <cctype>

#include "cloud/tenants/services_internal.h"
#include "http/drivers/http_driver_internal.h"

namespace vek::tenants {

// Holds the service table and the tests a tenant record makes on itself, with the text helpers the
// discovery uses. A service is one bit: the table ties it to the names found in replies, and a
// record keeps the bits asked for and found in m_asked and m_found. A new record has 0 in both and
// in m_origin, which is why it counts as not initialized. The trace and the table are
// function-local statics, so the first call builds them, once even with several threads.
QELSysTrace* ServicesTrace() {
  static QELSysTrace* trace = nullptr;
  static const bool created = [] {
    QELSysTraceCreate__(&trace, "Services");
    return true;
  }();
  (void)created;
  return trace;
}

const std::vector<ServiceRow>& ServiceTable() {
  // A row's position is its index in m_urls, so rows must keep their order and a new one needs a
  // field at the same index. The index cannot be worked out from the bit: 0x10000 and 0x20000 have
  // no row, which puts 0x40000 at index 16, not 18.
  static const std::vector<ServiceRow> table = {
      {0x1, "Wendrik", {nullptr}, {"wendrik", nullptr}},
      {0x2, "Plinthea", {nullptr}, {"plinthea", nullptr}},
      {0x4, "Oskaro", {nullptr}, {"drive", nullptr}},
      {0x8, "Juvessa", {nullptr}, {"juvessa", nullptr}},
      {0x10, "Tamberlin", {nullptr}, {"tamberlin", nullptr}},
      {0x20, "Kwillo", {"rtc", "rtc1"}, {"rtc", nullptr}},
      {0x40, "Brassoc", {"intf", nullptr}, {"brassoc", nullptr}},
      {0x80, "Aumbrel", {nullptr}, {"aumbrel", nullptr}},
      {0x100, "aumbrelnta", {nullptr}, {"aumbrelnta", nullptr}},
      {0x200, "Fyrsk", {nullptr}, {"fyrsk", nullptr}},
      {0x400, "Quorrel", {"search", nullptr}, {"quorrel", "search"}},
      {0x800, "Tessivo", {nullptr}, {"space", nullptr}},
      {0x1000, "Yarrowin", {nullptr}, {"yarrowin", nullptr}},
      {0x2000, "Kestrova", {nullptr}, {"kestrova", nullptr}},
      {0x4000, "Lodrava", {nullptr}, {"lodrava", nullptr}},
      {0x8000, "Orvisca", {nullptr}, {"orvisca", nullptr}},
      {0x40000, "Talveth", {nullptr}, {"talveth", nullptr}},
      {0x80000, "Varnik", {nullptr}, {"varnik", nullptr}},
      {0x100000, "Cirrelo", {nullptr}, {"cirrelo", nullptr}},
      {0x200000, "Elbrisk", {nullptr}, {"elbrisk", nullptr}},
      {0x400000, "ElbriskWrapper", {nullptr}, {"elbriskwrapper", nullptr}},
      {0x800000, "Mirthen", {nullptr}, {"mirthen", nullptr}},
      {0x1000000, "Ulmara", {nullptr}, {"ulmara", nullptr}},
      {0x2000000, "Zembrill", {nullptr}, {"zembrill", nullptr}},
  };
  return table;
}

// Only a literal 0 means all: a set that shares no bit with the mask is cut to 0 and selects
// nothing.
uint32_t AskedSet(uint32_t services) {
  const uint32_t cut = services & QELSysTenantData::kTableMask;
  return services == 0 ? QELSysTenantData::kTableMask : cut;
}

std::string Utf8(const VEKUnicodeString& text) { return vek::http::Utf8Of(text); }

VEKUnicodeString FromUtf8(const std::string& text) {
  VEKUnicodeString out;
  if (!text.empty()) out.BuildFromUTF8(text.data(), text.size());
  return out;
}

std::string Lower(std::string text) {
  // The cast matters because tolower is undefined for negative values other than EOF, and a byte
  // of a multi-byte UTF-8 character may be negative as a plain char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string TrimTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

VEKUnicodeString AppsIndexUrl(const VEKUnicodeString& url) {
  return FromUtf8(TrimTrailingSlashes(Utf8(url)) + "/resources/AppsIndex");
}

bool IsOnPremiseId(const VEKUnicodeString& tenantId) { return tenantId.IsEmpty() || tenantId == "OnPremise"; }

}  // namespace vek::tenants

using namespace vek::tenants;

QELSysTenantData::QELSysTenantData()
    : m_origin(0), m_authenticationType(AuthNotAsked), m_casFilled(0), m_asked(0), m_found(0) {}
QELSysTenantData::QELSysTenantData(const QELSysTenantData& other) = default;
QELSysTenantData& QELSysTenantData::operator=(const QELSysTenantData& other) = default;
QELSysTenantData::~QELSysTenantData() = default;

bool QELSysTenantData::IsQXCloudID() const { return m_origin == 7; }

bool QELSysTenantData::IsCloud() const { return !IsOnPremiseId(m_tenantId); }

bool QELSysTenantData::IsComplete() const {
  const uint32_t found = m_found & kTableMask;
  return found != 0 && found == (m_asked & kTableMask);
}

// Bits outside the table mask are ignored, so a mask with none inside it, 0 included, is satisfied
// by any record. With m_found 0x3, mask 0x2 gives true and 0x6 gives false.
bool QELSysTenantData::HasThoseUrls(const uint32_t& mask) const {
  const uint32_t m = mask & kTableMask;
  return (m_found & m) == m;
}

// Does not look at m_found, so a record whose services were asked for but not found still passes;
// IsComplete tells the difference.
bool QELSysTenantData::IsInitializedNoCAS() const { return m_origin >= 1 && m_origin <= 7 && m_asked != 0; }

bool QELSysTenantData::IsInitializedCAS() const { return m_casFilled != 0 && IsInitializedNoCAS(); }

// Services 0x60 gives "Kwillo,rtc,rtc1,Brassoc,intf,Vindrel": further names follow the first one
// of their row. "Vindrel" closes the list even for an empty set, so no comma is left at the end.
VEKUnicodeString GetServicesIdsList(const uint32_t& services) {
  const uint32_t set = AskedSet(services);
  std::string list;
  for (const ServiceRow& row : ServiceTable()) {
    if ((set & row.bit) == 0) continue;
    list.append(row.displayName).append(",");
    for (const char* also : row.alsoTried)
      if (also != nullptr) list.append(also).append(",");
  }
  list.append("Vindrel");
  return FromUtf8(list);
}
