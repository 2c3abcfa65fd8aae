// The message base and its holder, the library's two message classes and their factories.
#include <veksys/thrmessage.h>

#include <new>

namespace {

// Kind tests compare addresses, so each name lives in exactly one place.
constexpr char kBaseName[] = "VEKThrMessage";
constexpr char kCloseName[] = "VEKThrConnexionCloseMsg";
constexpr char kTTIName[] = "VEKSysThrMsgTTI";
constexpr char kOwnLoadName[] = "KR4MT";
constexpr char kMainLoopLoadName[] = "KR4FM";
constexpr int kCannotTravel = -1;

}  // namespace

VEKThrMessage::VEKThrMessage() = default;

// Only the version is copied. The reference count belongs to the object's own holders, so the copy
// does not inherit it, and the assignment below leaves it alone too.
VEKThrMessage::VEKThrMessage(const VEKThrMessage& other) : m_version(other.m_version) {}

VEKThrMessage& VEKThrMessage::operator=(const VEKThrMessage& other) {
  m_version = other.m_version;
  return *this;
}

VEKThrMessage::~VEKThrMessage() = default;

const char* VEKThrMessage::ClassName() { return kBaseName; }
const char* VEKThrMessage::IsA() const { return kBaseName; }
const char* VEKThrMessage::GetLoadName() const { return kOwnLoadName; }

// Derived classes ask the base last, so the base compares with its own name, not the virtual one.
int VEKThrMessage::IsAKindOf(const char* name) const { return name == kBaseName ? -1 : 0; }

// The base has no data of its own, so it reports an empty payload as success. Either pointer may
// be null.
int VEKThrMessage::StreamData(void** data, int* length) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  return 0;
}

int VEKThrMessage::UnstreamData(const void*, int) { return 0; }

// Returns the count as it was before the call: 2 when it goes from 2 to 3, and 0 when the
// reference was refused. A failed exchange reloads count, so the loop tests the current value each
// time.
uint32_t VEKThrMessage::AddRef() {
  uint32_t count = m_refCount.load(std::memory_order_relaxed);
  // A message on its way out (count 0) cannot be revived.
  while (count != 0 && !m_refCount.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) {
  }
  return count;
}

uint32_t VEKThrMessage::Release() {
  uint32_t count = m_refCount.load(std::memory_order_relaxed);
  // Never below 0: an extra Release must not wrap the count and delete twice.
  while (count != 0 && !m_refCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
  }
  if (count == 0) return 0;
  // Only the caller that moved the count from 1 to 0 gets here, so the message is deleted once. It
  // must have been created with new.
  if (count == 1) delete this;
  // Uses the local count, as the member may be gone with the object.
  return count - 1;
}

int VEKThrMessage::Stream(void** data, int* length) {
  StreamData(data, length);
  return 0;
}

int VEKThrMessage::Unstream(const void* data, int length) { return UnstreamData(data, length); }

// The holder adds a reference of its own and leaves the caller's in place.
VEKThrMessage_var::VEKThrMessage_var(VEKThrMessage* message) : m_message(message) {
  if (m_message) m_message->AddRef();
}

VEKThrMessage_var::VEKThrMessage_var(const VEKThrMessage_var& other) : m_message(other.m_message) {
  if (m_message) m_message->AddRef();
}

// The reference changes hands, so the count stays the same; clearing the source keeps its
// destructor from releasing it.
VEKThrMessage_var::VEKThrMessage_var(VEKThrMessage_var&& other) noexcept : m_message(other.m_message) {
  other.m_message = nullptr;
}

VEKThrMessage_var::~VEKThrMessage_var() {
  if (m_message) m_message->Release();
  m_message = nullptr;
}

VEKThrMessage_var& VEKThrMessage_var::operator=(const VEKThrMessage_var& other) {
  // Compares messages, not holders. With the same message on both sides, releasing first could
  // delete it before AddRef is reached.
  if (m_message == other.m_message) return *this;
  if (m_message) m_message->Release();
  m_message = other.m_message;
  if (m_message) m_message->AddRef();
  return *this;
}

VEKThrMessage_var& VEKThrMessage_var::operator=(VEKThrMessage_var&& other) noexcept {
  // Only the same holder is excluded. Two holders of one message work out: the count drops from 2
  // to 1, and this holder keeps the remaining reference.
  if (this == &other) return *this;
  if (m_message) m_message->Release();
  m_message = other.m_message;
  other.m_message = nullptr;
  return *this;
}

VEKThrConnexionCloseMsg::VEKThrConnexionCloseMsg(const VEKThrConnexionCloseMsg& other)
    : VEKThrMessage(other), m_queue(other.m_queue) {}

VEKThrConnexionCloseMsg& VEKThrConnexionCloseMsg::operator=(const VEKThrConnexionCloseMsg& other) {
  VEKThrMessage::operator=(other);
  m_queue = other.m_queue;
  return *this;
}

const char* VEKThrConnexionCloseMsg::ClassName() { return kCloseName; }
const char* VEKThrConnexionCloseMsg::IsA() const { return kCloseName; }

// A match gives -1, otherwise the base is asked. The name must be the pointer ClassName returns;
// equal text at another address does not match.
int VEKThrConnexionCloseMsg::IsAKindOf(const char* name) const {
  return name == kCloseName ? -1 : VEKThrMessage::IsAKindOf(name);
}

// Clears the outputs as the base does but returns -1, because this message cannot be turned into
// bytes; UnstreamData refuses in the same way.
int VEKThrConnexionCloseMsg::StreamData(void** data, int* length) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  return kCannotTravel;
}

int VEKThrConnexionCloseMsg::UnstreamData(const void*, int) { return kCannotTravel; }

const char* VEKSysThrMsgTTI::ClassName() { return kTTIName; }
const char* VEKSysThrMsgTTI::IsA() const { return kTTIName; }
const char* VEKSysThrMsgTTI::GetLoadName() const { return kMainLoopLoadName; }

int VEKSysThrMsgTTI::IsAKindOf(const char* name) const {
  return name == kTTIName ? -1 : VEKThrMessage::IsAKindOf(name);
}

// C linkage keeps the function's name unmangled. A failed allocation gives null instead of an
// exception, so callers must test the result.
extern "C" VEK_API VEKThrMessage* VEKThrMsgCreateVEKThrConnexionCloseMsg() {
  return new (std::nothrow) VEKThrConnexionCloseMsg();
}

extern "C" VEK_API VEKThrMessage* VEKThrMsgCreateVEKSysThrMsgTTI() { return new (std::nothrow) VEKSysThrMsgTTI(); }
