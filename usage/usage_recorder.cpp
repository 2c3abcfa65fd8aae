// QELSysUsageBase: set-up (consumer thread, directory, file name, rotating file), destruction
// and the hand-over of full files.
#include <veksys/consumer.h>
#include <veksys/environ.h>
#include <veksys/path.h>
#include <veksys/threads.h>
#include <veksys/threadwrappers.h>
#include <veksys/tracerotate.h>
#include <veksys/usage.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/fs/file_ops.h"
#include "platform/system/user_info.h"
#include "usage/usage_internal.h"

namespace {

constexpr char kUsageDirectory[] = "QELSysUsage";
constexpr char kJsonSuffix[] = ".json";

constexpr int kDrainKind = 2;
constexpr DWORD kThreadStartRequested = 2;
constexpr DWORD kThreadRunning = 4;
// Long enough for a thread to start on a loaded machine. Past it Stop drains as well, unless the
// thread never started, when nothing can be written anyway.
constexpr auto kDrainWait = std::chrono::seconds(10);

// The consumer of a recorder, which can tell whether its thread was started.
class RecorderConsumer : public QELSysConsumer {
 public:
  bool HasThread() const {
    VEKThreads* thread = m_thread != nullptr ? m_thread->GetThread() : nullptr;
    return thread != nullptr && (thread->GetStatus() & (kThreadStartRequested | kThreadRunning)) != 0;
  }
};

// The marker item of DrainConsumer, shared with the consumer thread, which may deliver it late.
struct DrainMarker {
  std::mutex lock;
  std::condition_variable written;
  bool done = false;
};
using DrainMarkerRef = std::shared_ptr<DrainMarker>;

void MarkDrained(int, int, void* data, void*) {
  std::unique_ptr<DrainMarkerRef> marker(static_cast<DrainMarkerRef*>(data));
  {
    std::lock_guard guard((*marker)->lock);
    (*marker)->done = true;
  }
  (*marker)->written.notify_all();
}

VEKUnicodeString FromUtf8(const char* text) {
  VEKUnicodeString out;
  if (text != nullptr && *text != '\0') out.BuildFromUTF8(text, std::char_traits<char>::length(text));
  return out;
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = vek::platform::GetFileAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

// The usage directory: the configured location as it is, else VEKTemp's "QELSysUsage", else the
// temporary directory's. Under the temporary directory, which all users share, the directory is
// the user's own ("QELSysUsage-<uid>"); either way it is made private (0700) and an existing one
// is taken only when it is the user's and nobody else may enter it. Empty when none can be had.
std::string UsageDirectory(QELSysUsageConfigure& configuration) {
  if (!configuration.FileLocation().IsEmpty()) {
    const std::string location = vek::usage::Utf8Of(configuration.FileLocation());
    return IsDirectory(location) ? WithoutTrailingSeparator(location) : std::string();
  }
  std::string base;
  bool shared = false;
  VEKUnicodeString temp;
  if (QELGetEnvInt("VEKTemp", &temp) && !temp.IsEmpty()) {
    base = vek::usage::Utf8Of(temp);
  } else {
    QELSysPath directory;
    if (FAILED(QELSysPath::getTempDirectory(directory))) return {};
    base = vek::usage::Utf8Of(directory.ToString());
    shared = true;
  }
  if (base.empty() || !IsDirectory(base)) return {};
  std::string usage = WithoutTrailingSeparator(base) + "\\" + kUsageDirectory;
  if (shared) usage += "-" + std::to_string(vek::platform::EffectiveUserId());
  return vek::platform::CreatePrivateDirectory(usage) ? usage : std::string();
}

}  // namespace

QELSysUsageBase::QELSysUsageBase() = default;

QELSysUsageBase::QELSysUsageBase(QELSysUsageConfigure&& configuration) : m_configuration(std::move(configuration)) {
  SetUp(m_configuration);
}

QELSysUsageBase::QELSysUsageBase(const QELSysUsageConfigure& configuration) : m_configuration(configuration) {
  SetUp(m_configuration);
}

QELSysUsageBase::QELSysUsageBase(const char* fileBaseName, const char* service, uint64_t fileSize,
                                 uint64_t fileCount, QELSysUsageRotateFunc rotateFunc, void* rotateParam) {
  try {
    m_configuration.FileBaseName() = FromUtf8(fileBaseName);
    m_configuration.Service() = FromUtf8(service);
    m_configuration.SchemaName() = "RichClientApps";
    m_configuration.Version() = "1.3";
  } catch (...) {
    return;  // without consumer and file: a recorder that records nothing
  }
  m_configuration.SetFileSize(fileSize);
  m_configuration.SetFileCount(fileCount);
  m_configuration.SetRotateFunc(rotateFunc, rotateParam);
  SetUp(m_configuration);
}

void QELSysUsageBase::Configure(QELSysUsageConfigure& configuration) { SetUp(configuration); }

void QELSysUsageBase::SetUp(QELSysUsageConfigure& configuration) {
  if (m_consumer != nullptr) return;
  auto* consumer = new (std::nothrow) RecorderConsumer;
  if (consumer == nullptr) return;
  m_consumer = consumer;
  m_consumer->Start(-1, nullptr, nullptr);
  vek::usage::RefreshEnvironmentActivation();
  try {
    const std::string directory = UsageDirectory(configuration);
    if (directory.empty()) return;
    const bool decorated = (m_mode & 2) != 0 || configuration.FileBaseName().IsEmpty();
    if (decorated) {
      // A tenant or user naming a path would put the file outside the usage directory.
      const VEKUnicodeString tenant = QELSysGetTenant();
      const VEKUnicodeString user = QELSysGetUserName();
      if (vek::usage::HoldsPathSeparator(tenant) || vek::usage::HoldsPathSeparator(user)) return;
      if (configuration.FileBaseName().IsEmpty()) {
        VEKUnicodeString name = vek::usage::DecimalHash(QELSysGetHostName(-1));
        name += "_";
        name += tenant;
        name += "_";
        name += user;
        name += kJsonSuffix;
        configuration.FileBaseName() = name;
      }
    }
    const std::string path = directory + "\\" + vek::usage::Utf8Of(configuration.FileBaseName());
    m_rotate = new QELSysTraceRotate(path.c_str(), &QELSysUsageBase::RotateFunc, this, configuration.GetFileSize(),
                                     configuration.GetFileCount(), configuration.IsForcedAtExit());
  } catch (...) {
    m_rotate = nullptr;
  }
}

void QELSysUsageBase::DrainConsumer() {
  // Stop drops the items posted before the consumer thread first looked at its stop flag: a
  // marker item waited for here proves every earlier record written.
  if (!static_cast<RecorderConsumer*>(m_consumer)->HasThread()) return;
  try {
    auto marker = std::make_shared<DrainMarker>();
    void* data = new DrainMarkerRef(marker);
    QELSysProducer(*m_consumer, kDrainKind, &MarkDrained, &data, nullptr);
    if (data != nullptr) {
      delete static_cast<DrainMarkerRef*>(data);
      return;
    }
    std::unique_lock guard(marker->lock);
    marker->written.wait_for(guard, kDrainWait, [&] { return marker->done; });
  } catch (...) {
  }
}

QELSysUsageBase::~QELSysUsageBase() {
  if (m_consumer != nullptr) {
    DrainConsumer();
    m_consumer->Stop();
    delete static_cast<RecorderConsumer*>(m_consumer);
    m_consumer = nullptr;
  }
  // Closing deletes an empty current file; with forced-at-exit the last one is handed over.
  delete m_rotate;
  m_rotate = nullptr;
}

void QELSysUsageBase::RotateFunc(const char* fileName, void* recorder) {
  if (recorder == nullptr || fileName == nullptr || *fileName == '\0' || !vek::usage::IsActivated()) return;
  const QELSysUsageConfigure& configuration = static_cast<QELSysUsageBase*>(recorder)->m_configuration;
  if (QELSysUsageRotateFunc rotate = configuration.GetRotateFunc()) {
    rotate(fileName, configuration.GetRotateFuncParam());
    return;
  }
  vek::usage::SendUsageFile(fileName);
}
