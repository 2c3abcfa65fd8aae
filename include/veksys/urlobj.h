// VEKSysURLObj: one URL cut into scheme, host, port, user name, password, path and extra part,
// each owned by the object and offered as a read-only view, with the URL rebuilt from the parts.
#pragma once

#include <string>
#include <string_view>

#include <veksys/export.h>
#include <veksys/internetnumbers.h>
#include <veksys/wintypes.h>

class VEKUnicodeString;

// Every constructor parses (surrounding blanks and line ends trimmed) and records the result in
// the status; none throws. Scheme and host are lower-cased, the scheme keeps its "://", the port
// text is never empty after a successful parse, the extra part keeps its leading '?' (or '#').
// The rebuilt text names the port and keeps the password (mask it before tracing it). One
// object must not be used by two threads at once.
class VEK_API VEKSysURLObj {
 public:
  VEKSysURLObj(const char* url);
  VEKSysURLObj(std::string_view url);
  VEKSysURLObj(const VEKUnicodeString& url);
  // UTF-16 text, converted to UTF-8 first.
  VEKSysURLObj(const char16_t* url);
  // Re-parses other's rebuilt text.
  VEKSysURLObj(const VEKSysURLObj& other);
  // Takes other's parts, texts and status; other's component record is left all zero.
  VEKSysURLObj(VEKSysURLObj&& other) noexcept;
  ~VEKSysURLObj();
  // Swaps everything with other (taken by value), whose destructor frees the old parts.
  VEKSysURLObj& operator=(VEKSysURLObj other) noexcept;

  // Part by part (scheme numbers and ports, then presence, then bytes); an object whose status
  // is not 0 equals nothing, itself included.
  bool operator==(const VEKSysURLObj& other) const;
  bool operator!=(const VEKSysURLObj& other) const;

  // The parts' texts (a null view for a part the URL lacks) and the port in decimal.
  std::string_view GetScheme() const;
  std::string_view GetHost() const;
  std::string_view GetUserNameW() const;
  std::string_view GetPassword() const;
  std::string_view GetPath() const;
  std::string_view GetExtraInfo() const;
  std::string_view GetPort() const;

  // The rebuilt URL (empty without scheme or host).
  operator std::string_view() const;
  VEKUnicodeString ToString() const;

  // The status as an HRESULT: 0 after a complete parse, else the cracker's failure.
  HRESULT Init();
  bool IsValid() const;

 private:
  void Parse(std::string_view url);
  void FreeParts();
  void Swap(VEKSysURLObj& other) noexcept;
  std::string_view _getUrl() const;

  URL_COMPONENTSA m_parts;
  mutable std::string m_url;  // the rebuilt text, filled by the first call that needs it
  std::string m_portText;
  HRESULT m_status = 1;
};
