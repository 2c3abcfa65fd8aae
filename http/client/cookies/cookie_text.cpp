// Reading cookie texts: the attribute split, the attribute-name lower-casing, flag attributes,
// the date of Expires, and the records of the legacy cookie cache.
#include "http/client/cookies/cookie_text.h"

#include <veksys/httpcookies.h>

#include <cstdlib>
#include <new>
#include <cstring>
#include <ctime>
#include <string>

#include "http/client/string_hash.h"

namespace {

// Turns cookie text into values and records. The attribute readers expect a line already passed
// through CookieToLower, because they compare names exactly; FindAttribute locates a name and
// leaves the split to GetCookieAttr, whose results point into the caller's text. The Expires and
// Max-Age readers take such a value and yield seconds, absolute for the first and relative for the
// second. ParseCookieCacheRecords takes a different input, a cache file's text, and builds owned
// records that FreeCookie releases one at a time.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Compares without regard to ASCII case and counts from 0, so "Oct" gives 9; -1 marks anything
// else. ReadCookieExpires adds 1 before the day count.
int MonthOf(std::string_view name) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  if (name.size() != 3) return -1;
  for (int i = 0; i < 12; ++i) {
    bool same = true;
    for (int j = 0; j < 3; ++j) {
      char c = name[j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kMonths[i][j]) same = false;
    }
    if (same) return i;
  }
  return -1;
}

// Reads exactly count digits, with no sign or blank accepted. On failure *value is left untouched,
// so callers must test the result before using it.
bool Digits(std::string_view text, size_t at, size_t count, int* value) {
  if (at + count > text.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its very end: January and February
  // belong to the year before. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

// The results are pointers into text with lengths, not NUL-terminated copies, so they last only as
// long as text does. " path = /a ; secure" gives "path" and "/a". The outputs are written only on
// success.
HRESULT GetCookieAttr(const char* text, size_t length, const char** nameStart, size_t* nameLength,
                      const char** valueStart, size_t* valueLength, QELSysTrace** /*trace*/) {
  if (text == nullptr || nameStart == nullptr || nameLength == nullptr || valueStart == nullptr ||
      valueLength == nullptr)
    return E_INVALIDARG;
  const std::string_view all(text, strnlen(text, length));
  size_t at = 0;
  while (at < all.size() && IsBlank(all[at])) ++at;
  const size_t equal = all.find('=', at);
  if (equal == std::string_view::npos) return E_FAIL;
  size_t nameEnd = equal;
  while (nameEnd > at && IsBlank(all[nameEnd - 1])) --nameEnd;
  size_t value = equal + 1;
  while (value < all.size() && IsBlank(all[value])) ++value;
  size_t valueEnd = all.find(';', value);
  if (valueEnd == std::string_view::npos) valueEnd = all.size();
  while (valueEnd > value && IsBlank(all[valueEnd - 1])) --valueEnd;
  *nameStart = text + at;
  *nameLength = nameEnd - at;
  *valueStart = text + value;
  *valueLength = valueEnd - value;
  return S_OK;
}

void CookieToLower(char* line) {
  if (line == nullptr) return;
  // Starting at the first ';' keeps the cookie's own name and value as sent. Attribute values keep
  // their case too: "SID=Ab; Path=/X; Secure" becomes "SID=Ab; path=/X; secure".
  char* at = std::strchr(line, ';');
  if (at == nullptr) return;
  bool inName = true;
  for (; *at != '\0'; ++at) {
    if (*at == ';') {
      inName = true;
    } else if (*at == '=') {
      inName = false;
    } else if (inName && *at >= 'A' && *at <= 'Z') {
      *at = static_cast<char>(*at - 'A' + 'a');
    }
  }
}

namespace vek::http {

// The copy comes from malloc because FreeCookie hands these texts to std::free.
char* CopyText(const char* text, size_t n) {
  auto* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy == nullptr) return nullptr;
  // An empty view may carry a null pointer, which memcpy must not be given.
  if (n != 0) std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

// Texts may be null, so a half-filled record can be passed. Read next before calling when walking
// a chain.
void FreeCookie(VEKHttpCookie* cookie) {
  if (cookie == nullptr) return;
  for (char* text : {cookie->url, cookie->line, cookie->name, cookie->value, cookie->path, cookie->domain})
    std::free(text);
  delete cookie;
}

bool HasFlagAttribute(std::string_view lowered, std::string_view word) {
  // An occurrence inside a value must not end the search. In "sid=secure; secure" the one at 4
  // follows '=' and is skipped; the one at 12 follows ';' and counts.
  for (size_t at = lowered.find(word); at != std::string_view::npos; at = lowered.find(word, at + 1)) {
    const size_t before = at == 0 ? std::string_view::npos : lowered.find_last_of(";=", at - 1);
    if (before != std::string_view::npos && lowered[before] != ';') continue;
    // Only blanks between the separator and the word, and after the word up to ';' or the end.
    bool alone = true;
    // Rejects a longer word that merely contains this one, such as "insecure"; the loop after it
    // rejects "secure=1".
    for (size_t i = before == std::string_view::npos ? 0 : before + 1; i < at; ++i)
      if (!IsBlank(lowered[i])) alone = false;
    const size_t end = at + word.size();
    const size_t next = lowered.find(';', end);
    for (size_t i = end; i < (next == std::string_view::npos ? lowered.size() : next); ++i)
      if (!IsBlank(lowered[i])) alone = false;
    if (alone) return true;
  }
  return false;
}

bool FindAttribute(std::string_view lowered, std::string_view name, std::string_view* value) {
  // The whole line is searched for the spaced form first, so "a=1;path=/x; path=/y" yields "/y".
  for (const char* lead : {"; ", ";"}) {
    const std::string key = std::string(lead) + std::string(name) + "=";
    const size_t at = lowered.find(key);
    if (at == std::string_view::npos) continue;
    const char* nameStart = nullptr;
    const char* valueStart = nullptr;
    size_t nameLength = 0, valueLength = 0;
    // Dropping the ';' makes the split start at the attribute name. The returned value is a view
    // into lowered.
    const std::string_view rest = lowered.substr(at + 1);
    if (GetCookieAttr(rest.data(), rest.size(), &nameStart, &nameLength, &valueStart, &valueLength, nullptr) != S_OK)
      continue;
    *value = std::string_view(valueStart, valueLength);
    return true;
  }
  return false;
}

bool ReadCookieExpires(std::string_view text, int64_t* seconds) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '"')) text.remove_prefix(1);
  if (text.size() < 28) return false;
  // Skips a three-letter weekday. "Wed, 21 Oct 2015 07:28:00 GMT" leaves the day at offset 0,
  // month at 3, year at 7 and the time at 12, 15 and 18.
  text.remove_prefix(3);
  while (!text.empty() && (text.front() == ',' || IsBlank(text.front()))) text.remove_prefix(1);
  // "DD Mon YYYY HH:MM:SS"
  int day, year, hours, minutes, secs;
  if (!Digits(text, 0, 2, &day) || !Digits(text, 7, 4, &year) || !Digits(text, 12, 2, &hours) ||
      !Digits(text, 15, 2, &minutes) || !Digits(text, 18, 2, &secs))
    return false;
  const int month = text.size() >= 6 ? MonthOf(text.substr(3, 3)) : -1;
  // A seconds value of 60 admits a leap second, which counts as the first second of the next
  // minute.
  if (month < 0 || day < 1 || day > 31 || hours > 23 || minutes > 59 || secs > 60) return false;
  *seconds = DaysFromCivil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day)) * 86400 +
             hours * 3600 + minutes * 60 + secs;
  return true;
}

bool ReadCookieMaxAge(std::string_view text, int64_t* seconds) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // Eighteen digits stay below the int64_t limit, so neither the accumulation nor the negation can
  // overflow. A lone '-' is refused here as empty.
  if (text.empty() || text.size() > 18) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *seconds = negative ? -value : value;
  return true;
}

VEKHttpCookie* ParseCookieCacheRecords(std::string_view data) {
  // The entry is read as a NUL-terminated text: a NUL ends it.
  data = data.substr(0, data.find('\0'));
  VEKHttpCookie* first = nullptr;
  // tail points at the link to fill next, which keeps file order without a special case for the
  // first cookie.
  VEKHttpCookie** tail = &first;
  while (!data.empty()) {
    std::string_view lines[9];
    bool complete = true;
    for (auto& line : lines) {
      const size_t end = data.find('\n');
      if (end == std::string_view::npos) {
        complete = false;
        break;
      }
      line = data.substr(0, end);
      data.remove_prefix(end + 1);
    }
    // Cookies already chained are still returned when a later record stops the reading.
    if (!complete) break;
    // The path keeps the slash: "example.com/docs" splits into "example.com" and "/docs".
    const size_t slash = lines[2].find('/');
    if (slash == std::string_view::npos) break;
    for (int i = 3; i < 8; ++i) {
      if (lines[i].empty() || lines[i].find_first_not_of("0123456789") != std::string_view::npos) complete = false;
    }
    if (!complete || lines[8] != "*") break;
    auto* cookie = new (std::nothrow) VEKHttpCookie();
    if (cookie == nullptr) break;
    const std::string line = std::string(lines[0]) + "=" + std::string(lines[1]);
    cookie->name = CopyText(lines[0].data(), lines[0].size());
    cookie->value = CopyText(lines[1].data(), lines[1].size());
    cookie->line = CopyText(line.data(), line.size());
    cookie->domain = CopyText(lines[2].data(), slash);
    cookie->path = CopyText(lines[2].data() + slash, lines[2].size() - slash);
    if (cookie->name == nullptr || cookie->value == nullptr || cookie->line == nullptr || cookie->domain == nullptr ||
        cookie->path == nullptr) {
      // The cookie is not linked yet, so freeing it leaves the chain intact.
      FreeCookie(cookie);
      break;
    }
    cookie->nameLength = static_cast<unsigned>(lines[0].size());
    cookie->valueLength = static_cast<unsigned>(lines[1].size());
    cookie->domainLength = static_cast<unsigned>(slash);
    cookie->pathLength = static_cast<unsigned>(lines[2].size() - slash);
    // Skipping the dot gives ".example.com" and "example.com" the same hash, while the stored
    // domain keeps its dot.
    const char* domain = cookie->domain[0] == '.' ? cookie->domain + 1 : cookie->domain;
    cookie->hash = VEKHttpStringHash(domain);
    // The lowest bit of the fourth line is the secure flag, so an odd number sets it. The
    // temporary string supplies the NUL that strtoul needs. The other four numbers are checked for
    // digits but not stored.
    cookie->secure = (std::strtoul(std::string(lines[3]).c_str(), nullptr, 10) & 1u) != 0;
    *tail = cookie;
    tail = &cookie->next;
  }
  return first;
}

}  // namespace vek::http
