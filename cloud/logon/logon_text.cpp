// The readers of the sign-in answers and the address builders of the web logon panel.
#include "cloud/logon/logon_text.h"

#include <veksys/httptools.h>
#include <veksys/unicodestring.h>

namespace vek::logon {
namespace {

constexpr std::u16string_view kLineEnd = u"\r\n";

// The value after label, searched from at, up to the line end; at moves past that line end.
bool LabelValue(std::u16string_view text, std::u16string_view label, size_t* at, std::u16string_view* value) {
  const size_t start = text.find(label, *at);
  if (start == std::u16string_view::npos) return false;
  const size_t from = start + label.size();
  const size_t end = text.find(kLineEnd, from);
  if (end == std::u16string_view::npos) return false;
  *value = text.substr(from, end - from);
  *at = end + kLineEnd.size();
  return true;
}

bool ReadDecimal(std::u16string_view digits, int* value) {
  if (digits.empty() || digits.size() > 9) return false;
  int number = 0;
  for (const char16_t c : digits) {
    if (c < u'0' || c > u'9') return false;
    number = number * 10 + (c - u'0');
  }
  *value = number;
  return true;
}

}  // namespace

EndPage ReadEndPage(std::u16string_view text) {
  EndPage page;
  constexpr std::u16string_view kSuccess = u"Success: ";
  const size_t success = text.find(kSuccess);
  if (success == std::u16string_view::npos) return page;
  page.found = true;
  size_t at = success;
  std::u16string_view value;
  if (!LabelValue(text, kSuccess, &at, &value) || value != u"true") return page;
  page.success = true;
  if (!LabelValue(text, u"Username: ", &at, &value) || value.empty()) return page;
  page.user.assign(value);
  if (!LabelValue(text, u"IdentifierLen: ", &at, &value)) return page;
  int length = 0;
  // A length that is no number, or that reaches past the page, stops here: the identifier is
  // never read beyond the text.
  if (!value.empty() && !ReadDecimal(value, &length)) return page;
  constexpr std::u16string_view kIdentifier = u"Identifier: ";
  const size_t label = text.find(kIdentifier, at);
  if (label == std::u16string_view::npos) return page;
  const size_t from = label + kIdentifier.size();
  if (static_cast<size_t>(length) > text.size() - from) return page;
  page.identifierLength = length;
  if (length > 0) {
    page.identifier.assign(text.substr(from, static_cast<size_t>(length)));
    page.hasIdentifier = true;
  }
  return page;
}

bool ReadReauthUrl(std::string_view body, std::string* url) {
  constexpr std::string_view kMember = "\"xzqr_reauth_url\":\"";
  const size_t at = body.find(kMember);
  if (at == std::string_view::npos) return false;
  const size_t from = at + kMember.size();
  const size_t end = body.find('"', from);
  if (end == std::string_view::npos) return false;
  url->assign(body.substr(from, end - from));
  return true;
}

bool ReadCasUser(std::string_view body, std::string* user) {
  constexpr std::string_view kOpen = "<cas:user>";
  const size_t open = body.find(kOpen);
  if (open == std::string_view::npos) return false;
  const size_t from = open + kOpen.size();
  const size_t close = body.find("</cas:user>", from);
  if (close == std::string_view::npos) return false;
  user->assign(body.substr(from, close - from));
  return true;
}

bool CutTicket(std::string_view address, std::string* ticket) {
  constexpr std::string_view kTicket = "ticket=";
  const size_t at = address.find(kTicket);
  if (at == std::string_view::npos) return false;
  const size_t from = at + kTicket.size();
  const size_t end = address.find('&', from);
  ticket->assign(address.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
  return true;
}

std::string WithSlash(std::string_view address) {
  std::string out(address);
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

std::string EncodeComponent(std::string_view text) {
  if (text.empty()) return {};
  VEKUnicodeString out;
  if (QELEncodeURIComponent(VEKUnicodeString(std::string(text).c_str()), out, 0) < 0) return {};
  return out.ConvertToChar();
}

std::string AddTenant(std::string_view address, std::string_view tenant) {
  std::string out(address);
  if (tenant.empty() || out.find("tenant=") != std::string::npos) return out;
  const std::string part = "?tenant=" + EncodeComponent(tenant);
  const size_t query = out.find('?');
  if (query == std::string::npos) return out + part;
  out.replace(query, 1, part + "&");
  return out;
}

}  // namespace vek::logon
