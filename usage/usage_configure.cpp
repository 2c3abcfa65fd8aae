// QELSysUsageConfigure: defaults, copies and the exchanging move.
#include <veksys/usageconfigure.h>

#include <utility>

namespace {

// Holds the settings a usage recorder is configured with: file limits, two callbacks with their
// parameters, and the naming and identity texts. Copy and move construction both start from the
// defaults and then use the matching assignment, which resets the target before taking over the
// members. A new member therefore has to be added to the default constructor, Reset and both
// assignments.
constexpr uint64_t kDefaultFileSize = 4096;
constexpr uint64_t kDefaultFileCount = 99;

}  // namespace

QELSysUsageConfigure::QELSysUsageConfigure()
    : m_forcedAtExit(0),
      m_fileSize(kDefaultFileSize),
      m_fileCount(kDefaultFileCount),
      m_convertFunc(nullptr),
      m_convertParam(nullptr),
      m_rotateFunc(nullptr),
      m_rotateParam(nullptr) {}

// Delegates first so that the assignment's Reset works on initialised members.
QELSysUsageConfigure::QELSysUsageConfigure(const QELSysUsageConfigure& other) : QELSysUsageConfigure() {
  *this = other;
}

QELSysUsageConfigure::QELSysUsageConfigure(QELSysUsageConfigure&& other) noexcept : QELSysUsageConfigure() {
  *this = std::move(other);
}

QELSysUsageConfigure::~QELSysUsageConfigure() = default;

// Restores the same values as the default constructor. The callback parameters are only forgotten,
// not freed, as they belong to whoever set them.
void QELSysUsageConfigure::Reset() {
  m_forcedAtExit = 0;
  m_fileSize = kDefaultFileSize;
  m_fileCount = kDefaultFileCount;
  m_convertFunc = nullptr;
  m_convertParam = nullptr;
  m_rotateFunc = nullptr;
  m_rotateParam = nullptr;
  // A text missing from this list would keep its old value, and a move would then hand that value
  // to the source.
  for (VEKUnicodeString* text : {&m_fileBaseName, &m_fileLocation, &m_schemaName, &m_version, &m_service, &m_user,
                                 &m_loginName, &m_hostname, &m_tenantId, &m_upid})
    text->Reset();
}

QELSysUsageConfigure& QELSysUsageConfigure::operator=(const QELSysUsageConfigure& other) {
  // Reset would otherwise wipe the source before it is read.
  if (this == &other) return *this;
  Reset();
  m_forcedAtExit = other.m_forcedAtExit;
  m_fileSize = other.m_fileSize;
  m_fileCount = other.m_fileCount;
  m_convertFunc = other.m_convertFunc;
  // Only the pointer is copied, so both objects pass the same parameter data to the callback, and
  // it must outlive them both.
  m_convertParam = other.m_convertParam;
  m_rotateFunc = other.m_rotateFunc;
  m_rotateParam = other.m_rotateParam;
  m_fileBaseName = other.m_fileBaseName;
  m_fileLocation = other.m_fileLocation;
  m_schemaName = other.m_schemaName;
  m_version = other.m_version;
  m_service = other.m_service;
  m_user = other.m_user;
  m_loginName = other.m_loginName;
  m_hostname = other.m_hostname;
  m_tenantId = other.m_tenantId;
  m_upid = other.m_upid;
  return *this;
}

// The source loses its callbacks and texts but keeps the plain numbers: one with file size 8192
// still reads 8192 afterwards.
QELSysUsageConfigure& QELSysUsageConfigure::operator=(QELSysUsageConfigure&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  m_forcedAtExit = other.m_forcedAtExit;
  m_fileSize = other.m_fileSize;
  m_fileCount = other.m_fileCount;
  // Function and parameter are cleared in the source together, so it cannot call back with data it
  // has handed over.
  m_convertFunc = std::exchange(other.m_convertFunc, nullptr);
  m_convertParam = std::exchange(other.m_convertParam, nullptr);
  m_rotateFunc = std::exchange(other.m_rotateFunc, nullptr);
  m_rotateParam = std::exchange(other.m_rotateParam, nullptr);
  // The string move assignment swaps blocks: the source receives the empty texts Reset left here.
  m_fileBaseName = std::move(other.m_fileBaseName);
  m_fileLocation = std::move(other.m_fileLocation);
  m_schemaName = std::move(other.m_schemaName);
  m_version = std::move(other.m_version);
  m_service = std::move(other.m_service);
  m_user = std::move(other.m_user);
  m_loginName = std::move(other.m_loginName);
  m_hostname = std::move(other.m_hostname);
  m_tenantId = std::move(other.m_tenantId);
  m_upid = std::move(other.m_upid);
  return *this;
}

// Function and parameter are replaced as a pair; an earlier parameter is not released.
void QELSysUsageConfigure::SetRotateFunc(QELSysUsageRotateFunc function, void* parameter) {
  m_rotateFunc = function;
  m_rotateParam = parameter;
}

void QELSysUsageConfigure::SetConvertFunc(QELSysUsageConvertFunc function, void* parameter) {
  m_convertFunc = function;
  m_convertParam = parameter;
}
