// Fake drivers of every kind for the facade tests: each one records the calls that reach it (verb,
// URL, flags, body mode, format, body) and answers from a process-wide script. Installed through
// the builder table's test hook.
#pragma once

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <veksys/filefunctions.h>
#include <veksys/httpclient.h>

#include "http/drivers/driver_builders.h"
#include "tests/support/scripted_transport.h"

namespace vek::test {

// One record for each call that goes through FakeDriver::Answer, in the order the calls came. The
// data is a copy, so it can be checked after the caller's buffer is gone; a format of -1 marks a
// call that takes none.
struct FakeCall {
  int driver = 0;  // serial of the driver that served it
  char kind = 0;
  std::string verb, url, data;
  int flags = 0;
  int bodyMode = -1;
  int format = -1;
};

// Answers are used up from the front, one for each call. An empty redirect leaves the driver's
// last redirect URL as it was.
struct FakeAnswer {
  long result = 0;
  std::string body;
  std::string redirect;  // the last redirect URL the driver reports afterwards
};

// The value is the caller's pointer and not a copy: compare it freely, but read through it only
// while the caller's storage still lives.
struct FakeOption {
  int driver = 0;
  unsigned long id = 0;
  const void* value = nullptr;
  uint64_t length = 0;
};

// Shared by all fakes of the process and never cleared here, so calls, counts and unused answers
// carry over from one test to the next unless the test resets them.
struct FakeScript {
  std::vector<FakeCall> calls;
  std::vector<FakeOption> options;
  std::deque<FakeAnswer> answers;  // empty: 0 and an empty body
  int built = 0;                   // drivers made so far (the serial of the last)
  int released = 0;                // drivers deleted
  int releasedFromClient = 0;
  std::string clientName;          // the client name the last driver was built with
};

// The static inside an inline function is one object for the whole program, whichever source file
// asks for it.
inline FakeScript& Script() {
  static FakeScript script;
  return script;
}

class FakeDriver : public ScriptedTransportDriver {
 public:
  // Serials start at 1 for a new script. A null client name is recorded as an empty string, but
  // goes on to ManageUserAgent as null.
  FakeDriver(char kind, const char* clientName, short major, short minor)
      : ScriptedTransportDriver({}, kind, major, minor), serial(++Script().built) {
    Script().clientName = clientName != nullptr ? clientName : "";
    ManageUserAgent(clientName);
  }
  ~FakeDriver() override { ++Script().released; }

  const int serial;

  long Get(const char* url, int flags, char** body, int* length, int* keepAlive) override {
    return Answer("GET", url, flags, -1, nullptr, 0, body, length, keepAlive);
  }
  // The segment's own arguments, those without a name here, are not recorded.
  long GetSegment(const char* url, int flags, int, long, uint64_t, char** body, int* length, int* keepAlive) override {
    return Answer("SEGMENT", url, flags, -1, nullptr, 0, body, length, keepAlive);
  }
  // The streamer is never read, so the record's data stays empty; the verb POSTSTREAM tells this
  // overload from the one with a buffer.
  long Post(const char* url, int flags, tagTypeFormat format, VEKSysHttpStreamer*, int* keepAlive, char** body,
            int* length) override {
    return Answer("POSTSTREAM", url, flags, format, nullptr, 0, body, length, keepAlive);
  }
  long Post(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
            char** body, int* length) override {
    return Answer("POST", url, flags, format, data, size, body, length, keepAlive);
  }
  long Put(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
           char** body, int* length) override {
    return Answer("PUT", url, flags, format, data, size, body, length, keepAlive);
  }
  long Patch(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
             char** body, int* length) override {
    return Answer("PATCH", url, flags, format, data, size, body, length, keepAlive);
  }
  long Head(const char* url, int flags, _stat64* info) override {
    const long result = Answer("HEAD", url, flags, -1, nullptr, 0, nullptr, nullptr, nullptr);
    // Besides null, the pointer value 1 is accepted and must not be written through. Otherwise the
    // structure is filled whatever the scripted result is.
    if (info != nullptr && info != reinterpret_cast<_stat64*>(1)) {
      *info = _stat64{};
      info->st_size = headSize;
      // The regular-file bit 0x8000 with read and write for the owner, 0x0180.
      info->st_mode = 0x8180;
    }
    return result;
  }
  long Options(const char* url, int flags) override {
    return Answer("OPTIONS", url, flags, -1, nullptr, 0, nullptr, nullptr, nullptr);
  }
  long Delete(const char* url, int flags, char** body, int* length, int* keepAlive) override {
    return Answer("DELETE", url, flags, -1, nullptr, 0, body, length, keepAlive);
  }
  long Link(const char* url, int flags, char** body, int* length, int* keepAlive) override {
    return Answer("LINK", url, flags, -1, nullptr, 0, body, length, keepAlive);
  }
  long OpenRequest(const char* verb, const char* url, unsigned long flags, const char**) override {
    return Answer(std::string("OPEN ") + (verb != nullptr ? verb : ""), url, static_cast<int>(flags), -1, nullptr, 0,
                  nullptr, nullptr, nullptr);
  }
  long SetOptions(unsigned long id, const void* value, uint64_t length) override {
    Script().options.push_back({serial, id, value, length});
    // The callback is recorded but kept from the base class; the other options take effect there,
    // and its result is returned.
    if (id == VEKHTTP_OPTION_SET_CALLBACK) return 0;
    return ScriptedTransportDriver::SetOptions(id, value, length);
  }
  long ReleaseFromClient() override {
    // Counts the call without deleting anything; released goes up in the destructor alone, so a
    // test can tell the two apart.
    ++Script().releasedFromClient;
    return 0;
  }

  // Opens the base class's flag to tests, which can set it before a call or see whether the facade
  // has cleared it.
  bool InRequest() const { return m_inRequest; }
  void MarkInRequest() { m_inRequest = true; }
  int64_t headSize = 0;

 private:
  // Records the call first and then answers it, so a call is on record even when no answer was
  // scripted; it then gets 0 and an empty body.
  long Answer(const std::string& verb, const char* url, int flags, int format, const char* data, uint64_t size,
              char** body, int* length, int* keepAlive) {
    FakeCall call;
    call.driver = serial;
    call.kind = GetType();
    call.verb = verb;
    call.url = url != nullptr ? url : "";
    call.flags = flags;
    call.bodyMode = m_bodyMode;
    call.format = format;
    if (data != nullptr) call.data.assign(data, size);
    Script().calls.push_back(std::move(call));
    // The send routine leaves the flag set; the facade clears it.
    m_inRequest = true;
    FakeAnswer answer;
    if (!Script().answers.empty()) {
      answer = std::move(Script().answers.front());
      Script().answers.pop_front();
    }
    if (!answer.redirect.empty()) SetLastRedirectUrl(answer.redirect.c_str());
    // The body comes from malloc and belongs to the caller, who has to free it. It ends in a NUL
    // that the length leaves out: "ok" takes 3 bytes and reports 2, and an empty body is still a
    // one-byte block, not null.
    if (body != nullptr) {
      *body = static_cast<char*>(std::malloc(answer.body.size() + 1));
      std::memcpy(*body, answer.body.c_str(), answer.body.size() + 1);
    }
    if (length != nullptr) *length = static_cast<int>(answer.body.size());
    if (keepAlive != nullptr) *keepAlive = 1;
    return answer.result;
  }
};

// A builder is a plain function that isn't told the kind, so the kind is compiled into it: one
// instance for each letter.
template <char Kind>
VEKHttpDriverBase* BuildFake(const char* clientName, short major, short minor) {
  return new FakeDriver(Kind, clientName, major, minor);
}

// For tests of what the facade does when no driver can be made.
inline VEKHttpDriverBase* BuildNothing(const char*, short, short) { return nullptr; }

// Every kind of the table builds a fake from now on.
inline void InstallFakeDrivers() {
  vek::http::SetDriverBuilderForTest('D', &BuildFake<'D'>);
  vek::http::SetDriverBuilderForTest('W', &BuildFake<'W'>);
  vek::http::SetDriverBuilderForTest('z', &BuildFake<'z'>);
  vek::http::SetDriverBuilderForTest('Z', &BuildFake<'Z'>);
}

}  // namespace vek::test
