// The server's request class: a message with command and parameter accessors over its URI.
#include <new>

#include <veksys/httprequest.h>

// Gives HTTP messages a command and parameter vocabulary by forwarding to the base class: the
// command is the URI, and a parameter is one entry of its query. Copying and assignment hand over
// to the base class as well. The static helpers create an object of this class and let the base
// builders fill it and, depending on the flags, send it.
VEKSysSHRequest::VEKSysSHRequest() = default;

VEKSysSHRequest::VEKSysSHRequest(VEKSysHTTPRequest& source, int mode) : VEKSysHTTPRequest(source, mode) {}

VEKSysSHRequest::VEKSysSHRequest(const VEKSysSHRequest& source) : VEKSysHTTPRequest(source) {}

VEKSysSHRequest& VEKSysSHRequest::operator=(const VEKSysSHRequest& source) {
  VEKSysHTTPRequest::operator=(source);
  return *this;
}

VEKSysSHRequest::~VEKSysSHRequest() = default;

HRESULT VEKSysSHRequest::Send(int flags, VEKSysHTTPRequest** answer, VEKSockets** socket, int* error) {
  return SendMessage(flags, answer, socket, error, true);
}

HRESULT VEKSysSHRequest::SetCommand(const char* text) { return SetURI(text); }

HRESULT VEKSysSHRequest::GetCommand(char* buffer, int size, int* length) { return GetURI(buffer, size, length, 36); }

// This overload reads nothing and fails for every argument; the buffer version above is the one
// that returns the command.
HRESULT VEKSysSHRequest::GetCommand(const char*) { return E_FAIL; }

HRESULT VEKSysSHRequest::SetParameter(const char* name, const char* value) { return SetURIQuery(name, value); }

HRESULT VEKSysSHRequest::GetParameter(const char* name, char* buffer, int size, int* length) {
  return GetURIQuery(name, buffer, size, length);
}

HRESULT VEKSysSHRequest::GetParameters(char***, char*, int*) { return E_FAIL; }

HRESULT VEKSysSHRequest::EasyRequest(VEKSysSHMethod method, const char* uri, VEKSysHTTPRequest** request, int flags,
                                     int sendFlags, VEKSockets** socket, int* error) {
  // With nothrow, a failed allocation reaches BuildRequest as a null pointer instead of raising an
  // exception.
  return BuildRequest(new (std::nothrow) VEKSysSHRequest, method, uri, request, flags, sendFlags, socket, error);
}

HRESULT VEKSysSHRequest::EasyAnswer(VEKSysSHStatus status, const void* content, unsigned long long length,
                                    VEKSysHTTPRequest** answer, int flags, VEKSockets** socket, int* error) {
  return BuildAnswer(new (std::nothrow) VEKSysSHRequest, status, content, length, answer, flags, socket, error);
}
