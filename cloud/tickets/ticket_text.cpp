// The texts of the ticket functions: the ticket's cut, the context's form and the help page's URL.
#include "cloud/tickets/ticket_text.h"

#include "cloud/cas/cas_text.h"

namespace vek::tickets {

// Cuts and builds the texts the ticket functions exchange, without any input or output of its own.
// CutTicket looks for the closing tag only after the opening one, so a stray "</ticket>" before it
// does no harm, and "<ticket></ticket>" succeeds with an empty ticket. The other two functions
// build a form body and a file URL from their parts.
bool CutTicket(std::string_view body, std::string* ticket) {
  constexpr std::string_view kOpen = "<ticket>";
  constexpr std::string_view kClose = "</ticket>";
  ticket->clear();
  const size_t open = body.find(kOpen);
  if (open == std::string_view::npos) return false;
  const size_t start = open + kOpen.size();
  const size_t close = body.find(kClose, start);
  if (close == std::string_view::npos) return false;
  ticket->assign(body.substr(start, close - start));
  return true;
}

// Only the first two dots split, so "R.O.P.x" gives Role=R, Organization=O and Project=P.x.
std::string SecurityContextForm(std::string_view context) {
  const size_t first = context.find('.');
  std::string form = "Role=" + vek::cas::FormEncode(context.substr(0, first));
  if (first == std::string_view::npos) return form;
  const std::string_view rest = context.substr(first + 1);
  const size_t second = rest.find('.');
  form += "&Organization=" + vek::cas::FormEncode(rest.substr(0, second));
  if (second != std::string_view::npos) form += "&Project=" + vek::cas::FormEncode(rest.substr(second + 1));
  return form;
}

std::string HelpPageUrl(std::string_view directory, std::string_view alias, std::string* path) {
  const bool unc = directory.size() >= 2 && directory[0] == '\\' && directory[1] == '\\';
  // A Linux directory brings its own leading '/': "file://" makes the URL's third one.
  const bool linux = !directory.empty() && directory[0] == '/';
  std::string prefix = unc ? "file:" : (linux ? "file://" : "file:///");
  std::string url = prefix + std::string(directory) + "\\resources\\html\\" + std::string(alias) + ".htm";
  for (char& c : url)
    if (c == '\\') c = '/';
  if (path != nullptr) *path = url.substr(unc ? 5 : prefix.size());
  return url;
}

}  // namespace vek::tickets
