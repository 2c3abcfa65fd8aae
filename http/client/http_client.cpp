// The HTTP client facades: copies, the callback object, the request loop of the verbs and the
// operations forwarded to the driver.
#include <veksys/filefunctions.h>
#include <veksys/httpclient.h>

#include <cstdlib>
#include <cstring>

namespace {

// Passes client calls on to a driver object, with the logic in VEKHttpAsyncClient and
// VEKHttpClient mostly delegating to it. The verbs meet in RunVerb, which runs DRIVERSWITCH on the
// URL, hands over the callback object, sends, and repeats once for a redirect that the driver
// could not follow itself. A request can also be made step by step: OpenRequest does the switch,
// and the later steps use whatever driver is then current. Driver and callback object are
// reference counted and shared between copies of a client. Without a driver, most operations
// return -1.
constexpr int kResultNoDriver = -1;
// The driver's answer that sends RunVerb into its second pass.
constexpr int kRedirectNeedsOtherDriver = 0x702;
constexpr int kKeepConnection = 0x400000;
// Head returns this when the 64-bit record does not fit the 32-bit one.
constexpr int kHeadSizeTooLarge = -10;

// How a verb's flags reach the driver.
enum FlagRule { kRewriteFlags, kFlagsAsGiven, kKeepConnectionOnly };

// With kRewriteFlags, a low hex digit of exactly 1 loses its bit and gains kKeepConnection: 0x11
// becomes 0x400010, while 0x3 passes unchanged. kKeepConnectionOnly drops the caller's flags
// altogether.
int DriverFlags(int flags, int rule) {
  if (rule == kKeepConnectionOnly) return kKeepConnection;
  if (rule == kRewriteFlags && (flags & 0xF) == 1) return (flags & ~1) | kKeepConnection;
  return flags;
}

// Address 1 marks a Head call made without a record, as distinct from one given a null pointer. It
// is only compared and passed on, and must not be dereferenced.
_stat64i32* const kNoRecord32 = reinterpret_cast<_stat64i32*>(1);
_stat64* const kNoRecord64 = reinterpret_cast<_stat64*>(1);

}  // namespace

VEKHttpAsyncObject::~VEKHttpAsyncObject() = default;

bool VEKHttpAsyncObject::OnEvent(int, void*, void*) { return false; }

long VEKHttpAsyncObject::OnNotify() { return E_NOTIMPL; }

int32_t VEKHttpAsyncObject::Release() {
  // fetch_sub returns the count before the decrement, hence the - 1. Release and acquire ordering
  // make the other owners' writes visible to the thread that deletes.
  const int32_t left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  // The count comes from the local variable because the object may already be gone.
  return left;
}

// The copy shares the driver and the callback object instead of duplicating them, and takes one
// reference on each that ReleaseAll later gives back.
VEKHttpAsyncClient::VEKHttpAsyncClient(const VEKHttpAsyncClient& other)
    : m_driver(other.m_driver),
      m_callbackObject(other.m_callbackObject),
      m_keepErrorBody(other.m_keepErrorBody),
      m_fixedDriver(other.m_fixedDriver) {
  if (m_driver != nullptr) m_driver->AddRef();
  if (m_callbackObject != nullptr) m_callbackObject->AddRef();
}

VEKHttpAsyncClient& VEKHttpAsyncClient::operator=(const VEKHttpAsyncClient& other) {
  if (this == &other) return *this;
  // References first, so that sharing the same objects never drops them to zero in between.
  if (other.m_driver != nullptr) other.m_driver->AddRef();
  if (other.m_callbackObject != nullptr) other.m_callbackObject->AddRef();
  ReleaseAll();
  m_driver = other.m_driver;
  m_callbackObject = other.m_callbackObject;
  m_keepErrorBody = other.m_keepErrorBody;
  m_fixedDriver = other.m_fixedDriver;
  return *this;
}

VEKHttpAsyncClient::~VEKHttpAsyncClient() {
  // Has to come before ReleaseAll, which drops this client's reference and clears m_driver.
  if (m_driver != nullptr) m_driver->ReleaseFromClient();
  ReleaseAll();
}

// Clearing the pointers makes a second call harmless and lets operator= store the new ones over
// them.
void VEKHttpAsyncClient::ReleaseAll() {
  if (m_driver != nullptr) m_driver->Release();
  if (m_callbackObject != nullptr) m_callbackObject->Release();
  m_driver = nullptr;
  m_callbackObject = nullptr;
}

// Needs a driver, which the callers have checked. The option value is the object pointer itself,
// not the address of a variable holding it. Without a callback object the driver's setting is left
// as it is.
void VEKHttpAsyncClient::HandOverCallback() {
  if (m_callbackObject != nullptr) m_driver->SetOptions(VEKHTTP_OPTION_SET_CALLBACK, m_callbackObject, 8);
}

// Runs one verb in at most two passes: on url, then on the redirect location if the first pass
// answered 0x702. The result is -1 without a driver or when the first DRIVERSWITCH fails. If the
// second switch fails, or the second pass answers 0x702 again, the caller receives 0x702. The send
// callable gets driver, URL and flags as arguments because they are settled only inside the loop.
template <typename Send>
int VEKHttpAsyncClient::RunVerb(const char* url, int flags, int flagRule, bool bodyless, char** body, Send&& send) {
  if (m_driver == nullptr) return kResultNoDriver;
  char* redirect = nullptr;
  const char* target = url;
  int result = kResultNoDriver;
  for (int pass = 0; pass < 2; ++pass) {
    // Comes before the callback and the options, so that these reach the driver that will send.
    if (DRIVERSWITCH(target) != 0) break;
    HandOverCallback();
    // Applied in each pass, since the second may run on another driver.
    if (bodyless) {
      const uint32_t noBody = 0;
      m_driver->SetOptions(VEKHTTP_OPTION_BODY_MODE, &noBody, sizeof noBody);
    }
    result = static_cast<int>(send(m_driver, target, DriverFlags(flags, flagRule)));
    // Done whatever the result was, and before any second pass.
    m_driver->ClearInRequest();
    if (result != kRedirectNeedsOtherDriver || pass != 0) break;
    // The location is copied so that target does not depend on the driver's own string while the
    // next request runs. With no location or no memory, 0x702 is returned.
    const char* location = m_driver->GetLastRedirectUrl();
    if (location == nullptr || (redirect = strdup(location)) == nullptr) break;
    target = redirect;
    // Whatever the first pass handed out is not the answer.
    if (body != nullptr) {
      // The first body must therefore be null or come from malloc. It is cleared as well, so that
      // a failing second switch does not hand the caller a freed pointer.
      std::free(*body);
      *body = nullptr;
    }
  }
  // Still null if no redirect was taken, which free accepts.
  std::free(redirect);
  return result;
}

int VEKHttpAsyncClient::SetAsycObject(VEKHttpAsyncObject* object) { return SetAsyncObject(object); }

int VEKHttpAsyncClient::SetAsyncObject(VEKHttpAsyncObject* object) {
  // On this path the object is not retained, and the answer is E_FAIL rather than the -1 used
  // elsewhere.
  if (m_driver == nullptr) return E_FAIL;
  // Waits on the driver before the callback object it may be using is exchanged.
  m_driver->WaitForRelease();
  // The new reference is taken before the old one is dropped, so setting the same object again
  // cannot destroy it.
  if (object != nullptr) object->AddRef();
  if (m_callbackObject != nullptr) m_callbackObject->Release();
  m_callbackObject = object;
  // Null is passed on too, so that the driver also forgets the previous object.
  return static_cast<int>(m_driver->SetOptions(VEKHTTP_OPTION_SET_CALLBACK, object, 8));
}

// Opens no connection: it only checks that there is a driver and a host. The other two arguments
// are ignored.
int VEKHttpAsyncClient::Connect(const char* host, unsigned short, int) {
  return m_driver == nullptr || host == nullptr ? kResultNoDriver : 0;
}

// Runs the driver switch for url without sending a request.
int VEKHttpAsyncClient::Connection(const char* url) {
  if (m_driver == nullptr) return kResultNoDriver;
  return DRIVERSWITCH(url) == 0 ? 0 : kResultNoDriver;
}

// Null outputs mean no body is returned here, and RunVerb then has none to discard between its
// passes.
int VEKHttpAsyncClient::Get(const char* url, int flags, int* keepAlive) {
  return Get(url, flags, nullptr, nullptr, keepAlive);
}

int VEKHttpAsyncClient::Get(const char* url, int flags, char** body, int* length, int* keepAlive) {
  // Capturing by reference works because RunVerb calls the lambda before it returns and does not
  // keep it. Both passes therefore write to the same outputs.
  return RunVerb(url, flags, kRewriteFlags, false, body, [&](VEKHttpDriverBase* d, const char* u, int f) {
    return d->Get(u, f, body, length, keepAlive);
  });
}

int VEKHttpAsyncClient::GetSegment(const char* url, int flags, int mode, long start, uint64_t size, int* keepAlive) {
  return GetSegment(url, flags, mode, start, size, nullptr, nullptr, keepAlive);
}

int VEKHttpAsyncClient::GetSegment(const char* url, int flags, int mode, long start, uint64_t size, char** body,
                                   int* length, int* keepAlive) {
  return RunVerb(url, flags, kRewriteFlags, false, body, [&](VEKHttpDriverBase* d, const char* u, int f) {
    return d->GetSegment(u, f, mode, start, size, body, length, keepAlive);
  });
}

int VEKHttpAsyncClient::Post(const char* url, int flags, tagTypeFormat format, VEKSysHttpStreamer* streamer,
                             int* keepAlive) {
  return Post(url, flags, format, streamer, keepAlive, nullptr, nullptr);
}

int VEKHttpAsyncClient::Post(const char* url, int flags, tagTypeFormat format, VEKSysHttpStreamer* streamer,
                             int* keepAlive, char** body, int* length) {
  return RunVerb(url, flags, kRewriteFlags, false, body, [&](VEKHttpDriverBase* d, const char* u, int f) {
    return d->Post(u, f, format, streamer, keepAlive, body, length);
  });
}

// Sends no data: a null pointer with size 0.
int VEKHttpAsyncClient::Post(const char* url, int flags, tagTypeFormat format, int* keepAlive) {
  return Post(url, flags, nullptr, 0, format, keepAlive, nullptr, nullptr);
}

int VEKHttpAsyncClient::Post(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format,
                             int* keepAlive) {
  return Post(url, flags, data, size, format, keepAlive, nullptr, nullptr);
}

int VEKHttpAsyncClient::Post(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format,
                             int* keepAlive, char** body, int* length) {
  return RunVerb(url, flags, kRewriteFlags, false, body, [&](VEKHttpDriverBase* d, const char* u, int f) {
    return d->Post(u, f, data, size, format, keepAlive, body, length);
  });
}

int VEKHttpAsyncClient::Put(const char* url, int flags, tagTypeFormat format, int* keepAlive) {
  return Put(url, flags, nullptr, 0, format, keepAlive, nullptr, nullptr);
}

int VEKHttpAsyncClient::Put(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format,
                            int* keepAlive, char** body, int* length) {
  // The true sets the body mode option to 0 before sending, even though data may be present; Post
  // and Get leave that option alone.
  return RunVerb(url, flags, kRewriteFlags, true, body, [&](VEKHttpDriverBase* d, const char* u, int f) {
    return d->Put(u, f, data, size, format, keepAlive, body, length);
  });
}

int VEKHttpAsyncClient::Patch(const char* url, int flags, tagTypeFormat format, int* keepAlive) {
  return Patch(url, flags, nullptr, 0, format, keepAlive, nullptr, nullptr);
}

int VEKHttpAsyncClient::Patch(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format,
                              int* keepAlive, char** body, int* length) {
  return RunVerb(url, flags, kRewriteFlags, true, body, [&](VEKHttpDriverBase* d, const char* u, int f) {
    return d->Patch(u, f, data, size, format, keepAlive, body, length);
  });
}

// Passes the marker instead of null, so the driver can tell this call from one with a null record.
int VEKHttpAsyncClient::Head(const char* url) { return Head(url, kNoRecord32); }

int VEKHttpAsyncClient::Head(const char* url, _stat64i32* info) {
  // Translates the 32-bit marker into the 64-bit one and keeps null as null. Neither may reach the
  // conversion below, which writes through info.
  if (info == kNoRecord32 || info == nullptr) return Head64(url, info == nullptr ? nullptr : kNoRecord64);
  // Starts zeroed, so a request that fills in nothing still converts defined values.
  _stat64 wide{};
  const int result = Head64(url, &wide);
  // A failed conversion replaces the result of the request with -10.
  if (VEKStat64ToStat32(wide, *info) < 0) return kHeadSizeTooLarge;
  return result;
}

int VEKHttpAsyncClient::Head64(const char* url) { return Head64(url, kNoRecord64); }

// The flags argument of 0 has no effect: under kKeepConnectionOnly the driver always receives
// 0x400000.
int VEKHttpAsyncClient::Head64(const char* url, _stat64* info) {
  return RunVerb(url, 0, kKeepConnectionOnly, true, nullptr,
                 [&](VEKHttpDriverBase* d, const char* u, int f) { return d->Head(u, f, info); });
}

int VEKHttpAsyncClient::Options(const char* url, int flags) {
  return RunVerb(url, flags, kRewriteFlags, false, nullptr,
                 [&](VEKHttpDriverBase* d, const char* u, int f) { return d->Options(u, f); });
}

int VEKHttpAsyncClient::Delete(const char* url, int flags, int* keepAlive) {
  return Delete(url, flags, nullptr, nullptr, keepAlive);
}

int VEKHttpAsyncClient::Delete(const char* url, int flags, char** body, int* length, int* keepAlive) {
  // The flags go through unchanged: 1 reaches the driver as 1, where Get would turn it into
  // 0x400000. Link does the same.
  return RunVerb(url, flags, kFlagsAsGiven, true, body, [&](VEKHttpDriverBase* d, const char* u, int f) {
    return d->Delete(u, f, body, length, keepAlive);
  });
}

int VEKHttpAsyncClient::Link(const char* url, int flags, int* keepAlive) {
  return Link(url, flags, nullptr, nullptr, keepAlive);
}

int VEKHttpAsyncClient::Link(const char* url, int flags, char** body, int* length, int* keepAlive) {
  return RunVerb(url, flags, kFlagsAsGiven, true, body, [&](VEKHttpDriverBase* d, const char* u, int f) {
    return d->Link(u, f, body, length, keepAlive);
  });
}

// First step of a request made piece by piece. Unlike RunVerb it makes no second pass for a
// redirect, so 0x702 would go straight to the caller. The steps that follow do not switch drivers,
// so this has to come first.
int VEKHttpAsyncClient::OpenRequest(const char* verb, const char* url, unsigned long flags,
                                    const char** acceptTypes) {
  if (m_driver == nullptr || DRIVERSWITCH(url) != 0) return kResultNoDriver;
  HandOverCallback();
  return static_cast<int>(m_driver->OpenRequest(verb, url, flags, acceptTypes));
}

int VEKHttpAsyncClient::AddRequestHeaders(const char* headers, unsigned long modifiers) {
  if (m_driver == nullptr) return kResultNoDriver;
  return static_cast<int>(m_driver->AddRequestHeaders(headers, modifiers));
}

int VEKHttpAsyncClient::SendRequest(const char* data, uint64_t size) {
  if (m_driver == nullptr) return kResultNoDriver;
  // The last argument is 1 only when there is a pointer and a non-zero size; a null pointer with
  // size 10 passes 0.
  return static_cast<int>(m_driver->SendRequest(data, size, data != nullptr && size != 0 ? 1 : 0));
}

int VEKHttpAsyncClient::SendRawData(const char* data, uint64_t size) {
  if (m_driver == nullptr) return kResultNoDriver;
  return static_cast<int>(m_driver->SendRawData(data, size));
}

int VEKHttpAsyncClient::CloseRequest() {
  if (m_driver == nullptr) return kResultNoDriver;
  return static_cast<int>(m_driver->CloseRequest());
}

int VEKHttpAsyncClient::GetResponseHeaders(char** out, uint64_t* length, uint64_t* index, unsigned long level,
                                           const char* name) {
  if (m_driver == nullptr) return kResultNoDriver;
  return static_cast<int>(m_driver->GetResponseHeaders(out, length, index, level, name));
}

int VEKHttpAsyncClient::DownloadEx(int flags, uint64_t* length, char** body, int* done) {
  if (m_driver == nullptr) return kResultNoDriver;
  return static_cast<int>(m_driver->DownloadEx(flags, length, body, done));
}

int VEKHttpAsyncClient::GetOptions(unsigned long id, void* value, uint64_t* length) {
  if (m_driver == nullptr) return kResultNoDriver;
  return static_cast<int>(m_driver->GetOptions(id, value, length));
}

int VEKHttpAsyncClient::SetOptions(unsigned long id, const void* value, uint64_t length) {
  if (m_driver == nullptr) return kResultNoDriver;
  // Waits on the driver before any option changes, including the one stored in this client.
  m_driver->WaitForRelease();
  // This option is both kept in the client and forwarded to the driver. A null value or a wrong
  // size returns E_INVALIDARG before either happens.
  if (id == VEKHTTP_KEEP_ERROR_BODY) {
    if (length != sizeof m_keepErrorBody || value == nullptr) return E_INVALIDARG;
    std::memcpy(&m_keepErrorBody, value, sizeof m_keepErrorBody);
  }
  return static_cast<int>(m_driver->SetOptions(id, value, length));
}

// Not available on the asynchronous client; VEKHttpClient replaces it with a call to the driver.
int VEKHttpAsyncClient::Download(uint64_t*, char**) { return E_FAIL; }

int VEKHttpAsyncClient::Cancel() { return m_driver == nullptr ? kResultNoDriver : static_cast<int>(m_driver->Cancel()); }

// The synchronous client: the same code behind its own table.

VEKHttpClient::VEKHttpClient(const char* clientName, short major, short minor)
    : VEKHttpAsyncClient(clientName, major, minor, true) {}

VEKHttpClient::VEKHttpClient(const char* externDriverName, const char* clientName, short major, short minor)
    : VEKHttpAsyncClient(externDriverName, clientName, major, minor, true) {}

VEKHttpClient::VEKHttpClient(void* driver) : VEKHttpAsyncClient(driver, true) {}

VEKHttpClient::~VEKHttpClient() = default;

int VEKHttpClient::Get(const char* url, int flags, char** body, int* length, int* keepAlive) {
  // The qualified name matters here and in the forwarders below: a plain Get with these arguments
  // would find this method again and recurse without end.
  return VEKHttpAsyncClient::Get(url, flags, body, length, keepAlive);
}

int VEKHttpClient::GetSegment(const char* url, int flags, int mode, long start, uint64_t size, char** body,
                              int* length, int* keepAlive) {
  return VEKHttpAsyncClient::GetSegment(url, flags, mode, start, size, body, length, keepAlive);
}

int VEKHttpClient::Post(const char* url, int flags, tagTypeFormat format, VEKSysHttpStreamer* streamer,
                        int* keepAlive, char** body, int* length) {
  return VEKHttpAsyncClient::Post(url, flags, format, streamer, keepAlive, body, length);
}

int VEKHttpClient::Post(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format,
                        int* keepAlive, char** body, int* length) {
  return VEKHttpAsyncClient::Post(url, flags, data, size, format, keepAlive, body, length);
}

int VEKHttpClient::Put(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format,
                       int* keepAlive, char** body, int* length) {
  return VEKHttpAsyncClient::Put(url, flags, data, size, format, keepAlive, body, length);
}

int VEKHttpClient::Patch(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format,
                         int* keepAlive, char** body, int* length) {
  return VEKHttpAsyncClient::Patch(url, flags, data, size, format, keepAlive, body, length);
}

int VEKHttpClient::Head(const char* url, _stat64i32* info) { return VEKHttpAsyncClient::Head(url, info); }

int VEKHttpClient::Head64(const char* url, _stat64* info) { return VEKHttpAsyncClient::Head64(url, info); }

int VEKHttpClient::Options(const char* url, int flags) { return VEKHttpAsyncClient::Options(url, flags); }

int VEKHttpClient::Delete(const char* url, int flags, char** body, int* length, int* keepAlive) {
  return VEKHttpAsyncClient::Delete(url, flags, body, length, keepAlive);
}

int VEKHttpClient::Link(const char* url, int flags, char** body, int* length, int* keepAlive) {
  return VEKHttpAsyncClient::Link(url, flags, body, length, keepAlive);
}

int VEKHttpClient::OpenRequest(const char* verb, const char* url, unsigned long flags, const char** acceptTypes) {
  return VEKHttpAsyncClient::OpenRequest(verb, url, flags, acceptTypes);
}

int VEKHttpClient::AddRequestHeaders(const char* headers, unsigned long modifiers) {
  return VEKHttpAsyncClient::AddRequestHeaders(headers, modifiers);
}

int VEKHttpClient::SendRequest(const char* data, uint64_t size) { return VEKHttpAsyncClient::SendRequest(data, size); }

int VEKHttpClient::SendRawData(const char* data, uint64_t size) { return VEKHttpAsyncClient::SendRawData(data, size); }

int VEKHttpClient::CloseRequest() { return VEKHttpAsyncClient::CloseRequest(); }

int VEKHttpClient::GetResponseHeaders(char** out, uint64_t* length, uint64_t* index, unsigned long level,
                                      const char* name) {
  return VEKHttpAsyncClient::GetResponseHeaders(out, length, index, level, name);
}

int VEKHttpClient::DownloadEx(int flags, uint64_t* length, char** body, int* done) {
  return VEKHttpAsyncClient::DownloadEx(flags, length, body, done);
}

int VEKHttpClient::GetOptions(unsigned long id, void* value, uint64_t* length) {
  return VEKHttpAsyncClient::GetOptions(id, value, length);
}

int VEKHttpClient::SetOptions(unsigned long id, const void* value, uint64_t length) {
  return VEKHttpAsyncClient::SetOptions(id, value, length);
}

// Goes directly to the driver, because the base class version just returns E_FAIL.
int VEKHttpClient::Download(uint64_t* length, char** body) {
  if (m_driver == nullptr) return kResultNoDriver;
  return static_cast<int>(m_driver->Download(length, body));
}

int VEKHttpClient::BeginSendRequest(int chunked, uint64_t size) {
  if (m_driver == nullptr) return kResultNoDriver;
  // The argument order changes: the driver takes a fixed 1, then the size, then chunked.
  return static_cast<int>(m_driver->BeginSendRequest(1, size, chunked));
}

int VEKHttpClient::SendRequest(VEKSysHttpStreamer* streamer) {
  if (m_driver == nullptr) return kResultNoDriver;
  return static_cast<int>(m_driver->SendRequest(streamer));
}

// Returns the driver's own pointer without copying it; RunVerb duplicates the string before
// sending again.
const char* VEKHttpClient::GetLastRedirectUrl() {
  return m_driver == nullptr ? nullptr : m_driver->GetLastRedirectUrl();
}

// The answer depends on the current driver, so it can change after a switch; -1 means there is
// none.
int VEKHttpClient::GetType() { return m_driver == nullptr ? kResultNoDriver : m_driver->GetType(); }

int VEKHttpClient::Cancel() { return VEKHttpAsyncClient::Cancel(); }
