// Sending a message through a socket with the server-side protocol, and the one-call request and
// answer builders of both message classes.
#include <memory>
#include <new>
#include <string>

#include <veksys/httprequest.h>

#include "http/server/http_internal.h"
#include "trace/secret_mask.h"

namespace {

// Which failure a trace line names: connecting, sending or receiving.
enum Step { kConnect, kSend, kReceive };

// The step indexes both format tables, so their order must match the enum. The early return spares
// the masking when tracing is off.
void TraceFailure(bool serverRequest, const void* message, const char* uri, Step step, int code) {
  if (VEKSysHTTPIsTraceActive() == 0) return;
  if (serverRequest) {
    static const char* const kFormats[] = {"CSSHReq::Send:%p:cwp error::%x:%x\n", "CSSHReq::Send:%p:swp error::%x:%x\n",
                                           "CSSHReq::Send:%p:rwp error::%x:%x\n"};
    vek::http::Trace(kFormats[step], message, code, 1);
    return;
  }
  static const char* const kFormats[] = {"CSHPReq::Send:%p:cwp error:%s:%x:%x\n", "CSHPReq::Send:%p:swp error:%s:%x:%x\n",
                                         "CSHPReq::Send:%p:rwp error:%s:%x:%x\n"};
  // A query may carry a password.
  const std::string shown = uri != nullptr ? vek::trace::MaskMessage(uri) : std::string("null");
  vek::http::Trace(kFormats[step], message, shown.c_str(), code, 1);
}

}  // namespace

HRESULT VEKSysHTTPRequest::Send(int flags, VEKSysHTTPRequest** answer, VEKSockets** socket, int* error) {
  return SendMessage(flags, answer, socket, error, false);
}

// Connects if needed, sends, optionally waits for the answer, then decides what becomes of the
// socket. Each stage runs only if rc is still OK, so the first failure is the one reported, and
// the cleanup at the end is reached in either case.
HRESULT VEKSysHTTPRequest::SendMessage(int flags, VEKSysHTTPRequest** answer, VEKSockets** socketInOut, int* error,
                                       bool serverRequest) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = VEKSockOK;
  if (answer != nullptr) *answer = nullptr;
  VEKSockets* socket = socketInOut != nullptr ? *socketInOut : nullptr;
  const bool created = socket == nullptr;
  if (created) {
    socket = new (std::nothrow) VEKSockets();
    VEKSysSHProtocol* protocol = new (std::nothrow) VEKSysSHProtocol;
    if (socket == nullptr || protocol == nullptr || socket->SetExternalProtocol(protocol) != VEKSockOK) {
      // Deleting a null socket does nothing, so one branch covers all three failures; the protocol
      // reference taken by new is given back separately.
      delete socket;
      if (protocol != nullptr) protocol->Release(1);
      *error = VEKSockNoRecord;
      return E_FAIL;
    }
    protocol->Release(1);  // the socket holds its own reference
    // Handed out early, and set back to null below if the socket is destroyed.
    if (socketInOut != nullptr) *socketInOut = socket;
  }

  VEKSysSPResult result = VEKSysSPResultOK;
  int rc = VEKSockOK;
  // A socket that is still connected from an earlier message is used again as it is.
  if (socket->GetState() != VEKSockStateConnected) {
    rc = socket->ConnectWithProtocol(this, &result);
    if (rc != VEKSockOK) TraceFailure(serverRequest, this, m_uri, kConnect, rc);
  }
  if (rc == VEKSockOK) {
    rc = socket->SendWithProtocol(this, &result);
    if (rc != VEKSockOK) TraceFailure(serverRequest, this, m_uri, kSend, rc);
  }
  if (rc == VEKSockOK && (flags & VEKSysSHFlagWaitAnswer) != 0) {
    VEKISysSockProtocolRq* received = nullptr;
    // An answer to HEAD can announce a length that no body follows, which its bytes alone do not
    // show. So the message to be filled is made and flagged beforehand; for other methods the
    // pointer goes in null and the protocol supplies the message.
    if (m_method == VEKSysSHMethodHEAD) {
      VEKSysHTTPRequest* prepared =
          serverRequest ? new (std::nothrow) VEKSysSHRequest : new (std::nothrow) VEKSysHTTPRequest;
      if (prepared != nullptr) prepared->SetMethod(VEKSysSHMethodAnswer, VEKSysSHFlagHead);
      received = prepared;
    }
    // The answer is awaited as long as the connection stays open; the protocol's short wait
    // is for the bytes that follow the first ones.
    rc = socket->Wait(-1);
    if (rc == VEKSockOK) rc = socket->ReceiveWithProtocol(&received, &result);
    // Success without a message is turned into an error, so a caller who waits gets either an
    // answer or a failure.
    if (rc == VEKSockOK && received == nullptr) rc = VEKSockNotConnected;
    if (rc != VEKSockOK) {
      // This also frees the message prepared for HEAD when the wait or the receive failed.
      delete static_cast<VEKSysHTTPRequest*>(received);
      received = nullptr;
      TraceFailure(serverRequest, this, m_uri, kReceive, rc);
    }
    VEKSysHTTPRequest* message = static_cast<VEKSysHTTPRequest*>(received);
    if (answer != nullptr) {
      *answer = message;
    } else {
      // An answer nobody asked for is still read off the connection before it is dropped.
      delete message;
    }
  }

  // The server request keeps only a caller's socket open; a socket nobody was handed is destroyed.
  const bool keepAlive = (m_flags & vek::http::kKeepAliveBit) != 0;
  // A plain request that created its socket leaves it open for the caller after success with
  // keep-alive; a server request in the same case closes and deletes it.
  const bool keep = rc == VEKSockOK && keepAlive && (!serverRequest || !created);
  if (!keep) {
    // A caller's own socket is closed but not deleted, since the object belongs to the caller.
    socket->Close();
    if (created) {
      delete socket;
      if (socketInOut != nullptr) *socketInOut = nullptr;
    }
  } else if (created && socketInOut == nullptr) {
    delete socket;
  }
  *error = rc;
  return rc == VEKSockOK ? S_OK : E_FAIL;
}

// The out pointer has two roles: without the send flag it receives the request itself, with it the
// answer, which is null if none was awaited or the sending failed.
HRESULT VEKSysHTTPRequest::BuildRequest(VEKSysHTTPRequest* request, VEKSysSHMethod method, const char* uri,
                                        VEKSysHTTPRequest** out, int flags, int sendFlags, VEKSockets** socket,
                                        int* error) {
  // Ownership is taken before any check, so each early return deletes the request. This also lets
  // callers pass a failed allocation, which the null test below catches.
  std::unique_ptr<VEKSysHTTPRequest> owned(request);
  const bool accepted = method == VEKSysSHMethodGET || method == VEKSysSHMethodPOST || method == VEKSysSHMethodPUT ||
                        method == VEKSysSHMethodHEAD || method == VEKSysSHMethodDELETE;
  if (owned == nullptr || !accepted || uri == nullptr) return E_FAIL;
  if (owned->SetMethod(method) != S_OK || owned->SetURI(uri) != S_OK) return E_FAIL;
  if ((flags & VEKSysSHFlagSend) == 0) {
    // An unsent request needs somewhere to go, and waiting for an answer makes no sense without
    // sending.
    if (out == nullptr || (sendFlags & VEKSysSHFlagWaitAnswer) != 0) return E_FAIL;
    *out = owned.release();
    return S_OK;
  }
  if ((flags & VEKSysSHFlagClose) != 0) owned->SkipDefaultRqHeader(VEKSysSHRqHeaderConnection);
  VEKSysHTTPRequest* answer = nullptr;
  const HRESULT sent = owned->Send(sendFlags, &answer, socket, error);
  if (out != nullptr) {
    *out = answer;
  } else {
    delete answer;
  }
  return sent;
}

// Takes ownership of the answer like BuildRequest. Content goes in with mode 1, which copies it,
// so the caller may release its buffer afterwards and the const_cast leads to no write.
HRESULT VEKSysHTTPRequest::BuildAnswer(VEKSysHTTPRequest* answer, VEKSysSHStatus status, const void* content,
                                       unsigned long long length, VEKSysHTTPRequest** out, int flags,
                                       VEKSockets** socket, int* error) {
  std::unique_ptr<VEKSysHTTPRequest> owned(answer);
  if (owned == nullptr) return E_FAIL;
  // The HEAD form needs a length to announce; with length 0 the answer is built as an ordinary one
  // without a body.
  const bool headAnswer = (flags & VEKSysSHFlagHead) != 0 && length > 0;
  owned->SetMethod(VEKSysSHMethodAnswer, headAnswer ? VEKSysSHFlagHead : 0);
  if (owned->SetStatus(status) != S_OK) return E_FAIL;
  if (headAnswer) {
    // Null data with a length of 500 announces 500 bytes and stores none, even if the caller
    // passed content.
    owned->SetContent(nullptr, length, 1);
  } else if (content != nullptr && length > 0 &&
             owned->SetContent(const_cast<void*>(content), length, 1) != S_OK) {
    return E_FAIL;
  }
  if ((flags & VEKSysSHFlagSend) == 0) {
    if (out == nullptr) return E_FAIL;
    *out = owned.release();
    return S_OK;
  }
  if ((flags & VEKSysSHFlagClose) != 0) owned->SkipDefaultRqHeader(VEKSysSHRqHeaderConnection);
  // A sent answer is destroyed on return, so the caller gets null instead of a dangling pointer.
  if (out != nullptr) *out = nullptr;
  // Flags of 0 mean that nothing is awaited after an answer.
  return owned->Send(0, nullptr, socket, error);
}

HRESULT VEKSysHTTPRequest::EasyRequest(VEKSysSHMethod method, const char* uri, VEKSysHTTPRequest** request,
                                       int flags, int sendFlags, VEKSockets** socket, int* error) {
  // If the allocation fails, BuildRequest receives null and returns E_FAIL.
  return BuildRequest(new (std::nothrow) VEKSysHTTPRequest, method, uri, request, flags, sendFlags, socket, error);
}

HRESULT VEKSysHTTPRequest::EasyAnswer(VEKSysSHStatus status, const void* content, unsigned long long length,
                                      VEKSysHTTPRequest** answer, int flags, VEKSockets** socket, int* error) {
  return BuildAnswer(new (std::nothrow) VEKSysHTTPRequest, status, content, length, answer, flags, socket, error);
}
