// The login ticket over the SIDL channel in plain HTTP mode, and the security context's selection
// on the legacy server's pages.
#include <cstdlib>
#include <string>

#include <veksys/cassignin.h>
#include <veksys/cmdargs.h>
#include <veksys/httpclient.h>
#include <veksys/loginticket.h>
#include <veksys/sidlcommunication.h>

#include "cloud/cas/cas_text.h"
#include "cloud/tickets/ticket_text.h"
#include "http/drivers/http_driver_internal.h"

namespace {

using vek::http::Utf8Of;

// Gets a login ticket with two GETs on one channel and a selection of the security context between
// them. QELSysGetLoginTicketAuth passes the context and the server on through the argument store,
// from which QELSysSetSecurityContext reads them back, so the arguments must be set before that
// call. The ticket is then cut out of the second answer. QELSysGetLoginTicket does the same after
// a CAS sign-in.
VEKUnicodeString FromUtf8(const std::string& text) {
  VEKUnicodeString out;
  if (!text.empty()) out.BuildFromUTF8(text.data(), text.size());
  return out;
}

// The argument's value, or false when it is absent or has none.
bool ArgumentValue(const char* name, std::string* value) {
  int hasValue = 0;
  VEKUnicodeString text;
  if (QELSysTSGetArg(name, hasValue, text) != S_OK || hasValue == 0) return false;
  *value = Utf8Of(text);
  return true;
}

// Presence alone counts, unlike in ArgumentValue: an argument set without a value is not replaced
// later.
bool HasArgument(const char* name) {
  int hasValue = 0;
  VEKUnicodeString text;
  return QELSysTSGetArg(name, hasValue, text) == S_OK;
}

// One GET on the channel; EndRequest's result. A secret exchange leaves nothing in the packet dump.
HRESULT Exchange(QELSysHTTPCommunication& channel, const std::string& url, bool secret) {
  HRESULT result = channel.SetUrl(url.c_str());
  if (result >= 0) result = channel.SetMethod("GET");
  if (result >= 0) result = channel.BeginRequest();
  // Set on each exchange, before EndRequest, because the channel is reused and would otherwise
  // keep the setting of the previous exchange.
  channel.SetSecretRequest(secret);
  if (result >= 0) result = channel.EndRequest();
  return result;
}

// Releases the channel on every way out of the function, early returns included. It must be built
// with a channel, as the pointer isn't tested.
struct ChannelReference {
  QELSysHTTPCommunication* channel;
  ~ChannelReference() { channel->Release(); }
};

}  // namespace

// The context and the server come from the arguments "Ctx" and "Url"; if either lacks a value,
// E_FAIL is returned before any request. A null tenant leaves the query out.
HRESULT QELSysSetSecurityContext(const char* tenant, unsigned int) {
  std::string context, server, preferred;
  const bool hasContext = ArgumentValue("Ctx", &context);
  const bool hasServer = ArgumentValue("Url", &server);
  ArgumentValue("Prfctx", &preferred);
  if (!hasContext || !hasServer) return E_FAIL;
  std::string url = server;
  // Joins with exactly one slash when the server ends in one or none: "H" and "H/" both give
  // "H/common/...".
  if (url.empty() || url.back() != '/') url += '/';
  url += "common/wbzSecurityContextSelectionProcess.jsp";
  // The tenant is encoded: "a&b" would otherwise add a parameter of its own.
  if (tenant != nullptr) url += "?tenant=" + vek::cas::FormEncode(tenant) + "&preferred=true";
  const std::string body = vek::tickets::SecurityContextForm(context);
  VEKHttpClient client(nullptr, 1, 1);
  char* answer = nullptr;
  int length = 0;
  const int posted = client.Post(url.c_str(), 1, body.data(), body.size(), VEKHTTP_FORMAT_FORM, nullptr, &answer,
                                 &length);
  // The answer's text isn't needed, but it is the caller's to free; success is judged by Post's 0
  // alone.
  std::free(answer);
  return posted == 0 ? S_OK : E_FAIL;
}

HRESULT QELSysGetLoginTicketAuth(const VEKUnicodeString& serverUrl, const VEKUnicodeString&,
                                 const VEKUnicodeString& securityContext, const VEKUnicodeString& tenant,
                                 VEKUnicodeString& ticket, VEKUnicodeString& message, VEKUnicodeString& message2) {
  message = VEKUnicodeString();
  message2 = VEKUnicodeString();
  ChannelReference holder{new QELSysHTTPCommunication(1)};
  QELSysHTTPCommunication& channel = *holder.channel;
  const std::string server = Utf8Of(serverUrl);
  const std::string context = Utf8Of(securityContext);
  const std::string tenantText = Utf8Of(tenant);
  // An empty tenant is sent as "OnPremise" in both GETs of this function.
  const std::string urlTenant = vek::cas::FormEncode(tenantText.empty() ? std::string("OnPremise") : tenantText);

  HRESULT result = Exchange(channel, server + "/?tenant=" + urlTenant, false);
  if (result < 0) return result;

  // Arguments already present win over the parameters, and QELSysSetSecurityContext works with
  // what the store holds.
  if (!HasArgument("Ctx")) QELSysTSAddArg("Ctx", &securityContext);
  if (!HasArgument("Url")) QELSysTSAddArg("Url", &serverUrl);
  // The result is left aside: the ticket request follows in either case, and its answer decides.
  QELSysSetSecurityContext(tenantText.c_str(), 0);

  // The answer is the ticket.
  result = Exchange(channel, server + "/ticket/get?tenant=" + urlTenant + "&runasctx=" + vek::cas::FormEncode(context),
                    true);
  if (result < 0) return result;
  std::string body;
  // Only a plain S_OK has a body to read; with another success code body stays empty and the cut
  // below gives E_FAIL.
  if (result == 0) {
    for (;;) {
      char* piece = nullptr;
      uint64_t size = 0;
      const HRESULT read = channel.Read(&piece, size);
      // The piece that comes with a non-S_OK success code still belongs to the answer, so it is
      // appended before the loop ends.
      if (read >= 0 && piece != nullptr) body.append(piece, size_t(size));
      std::free(piece);
      if (read < 0) return read;
      // The last read's code becomes the function's result, so a ticket can be returned with a
      // success code other than S_OK.
      result = read;
      if (read != S_OK || size == 0) break;
    }
  }
  std::string cut;
  if (!vek::tickets::CutTicket(body, &cut)) {
    ticket = VEKUnicodeString();
    return result < 0 ? result : E_FAIL;
  }
  ticket = FromUtf8(cut);
  return result;
}

HRESULT QELSysGetLoginTicket(const VEKUnicodeString& casUrl, const VEKUnicodeString& serverUrl,
                             const VEKUnicodeString& user, const VEKUnicodeString& password,
                             const VEKUnicodeString& securityContext, const VEKUnicodeString& tenant,
                             VEKUnicodeString& ticket, VEKUnicodeString& message, VEKUnicodeString& message2) {
  message = VEKUnicodeString();
  message2 = VEKUnicodeString();
  // The CAS sign-in has to succeed before a ticket is asked for. Its own code is replaced by
  // E_FAIL and the reason is given in message.
  if (QELSysCASLoginUnicode(casUrl, user, password, VEKUnicodeString()) < 0) {
    message = VEKUnicodeString("Error: CAS Authentication failed");
    return E_FAIL;
  }
  return QELSysGetLoginTicketAuth(serverUrl, user, securityContext, tenant, ticket, message, message2);
}
