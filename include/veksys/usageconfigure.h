// QELSysUsageConfigure, the configuration record of a usage recorder, and the parser of one usage
// line ("key=value" items joined by ':') into a JSON object.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

class QELSysJSONObject;

// Receives the full path (UTF-8) of each usage file that became full, and the parameter given
// with the function; called on the recorder's consumer thread, or on the destroying thread for
// the last file.
using QELSysUsageRotateFunc = void (*)(const char* fileName, void* parameter);
// Stored and copied with the configuration only: nothing calls it.
using QELSysUsageConvertFunc = char* (*)(const char* text, void* parameter);

// The directory, name, size and count of the usage files, the function that takes full files in
// place of the outside sender, and the texts the records carry. Not locked: one thread at a time.
class VEK_API QELSysUsageConfigure {
 public:
  // Forced-at-exit off, file size 4096 bytes, 99 files, no functions, every text empty.
  QELSysUsageConfigure();
  QELSysUsageConfigure(const QELSysUsageConfigure& other);
  QELSysUsageConfigure(QELSysUsageConfigure&& other) noexcept;
  virtual ~QELSysUsageConfigure();
  // Copies every field (texts share their blocks).
  QELSysUsageConfigure& operator=(const QELSysUsageConfigure& other);
  // Copies the flag, size and count, takes both functions with their parameters and the ten
  // texts; the source keeps its flag, size and count and is left without functions and with
  // empty texts.
  QELSysUsageConfigure& operator=(QELSysUsageConfigure&& other) noexcept;

  // The texts, modifiable in place. FileLocation empty: the temporary directory's usage
  // directory; FileBaseName empty: the recorder builds one from the identity values.
  VEKUnicodeString& FileBaseName() { return m_fileBaseName; }
  VEKUnicodeString& FileLocation() { return m_fileLocation; }
  VEKUnicodeString& SchemaName() { return m_schemaName; }
  VEKUnicodeString& Version() { return m_version; }
  VEKUnicodeString& Service() { return m_service; }
  VEKUnicodeString& User() { return m_user; }
  VEKUnicodeString& LoginName() { return m_loginName; }
  VEKUnicodeString& Hostname() { return m_hostname; }
  VEKUnicodeString& TenantId() { return m_tenantId; }
  VEKUnicodeString& Upid() { return m_upid; }

  void SetFileSize(uint64_t size) { m_fileSize = size; }
  uint64_t GetFileSize() const { return m_fileSize; }
  void SetFileCount(uint64_t count) { m_fileCount = count; }
  uint64_t GetFileCount() const { return m_fileCount; }
  void SetRotateFunc(QELSysUsageRotateFunc function, void* parameter);
  QELSysUsageRotateFunc GetRotateFunc() const { return m_rotateFunc; }
  void* GetRotateFuncParam() const { return m_rotateParam; }
  void SetConvertFunc(QELSysUsageConvertFunc function, void* parameter);
  // With forced-at-exit the recorder's last file is handed over when the recorder is destroyed.
  void ForcedAtExit(bool forced) { m_forcedAtExit = forced ? -1 : 0; }
  bool IsForcedAtExit() const { return m_forcedAtExit != 0; }

 protected:
  // Every field back to its default.
  void Reset();

  int32_t m_forcedAtExit;
  uint64_t m_fileSize;
  uint64_t m_fileCount;
  QELSysUsageConvertFunc m_convertFunc;
  void* m_convertParam;
  QELSysUsageRotateFunc m_rotateFunc;
  void* m_rotateParam;
  VEKUnicodeString m_fileBaseName;
  VEKUnicodeString m_fileLocation;
  VEKUnicodeString m_schemaName;
  VEKUnicodeString m_version;
  VEKUnicodeString m_service;
  VEKUnicodeString m_user;
  VEKUnicodeString m_loginName;
  VEKUnicodeString m_hostname;
  VEKUnicodeString m_tenantId;
  VEKUnicodeString m_upid;
};

// Appends one member per "key=value" item of line (line itself is not changed) to object, in
// line order; the first "r_timestamp" that reads as a non-zero number becomes a number member,
// every other value a text. Keys and values are stored escaped, so any text yields valid JSON.
// 1 when the line holds no ':'; 0 when an item before a ':' was taken; E_FAIL when an item before
// a ':' has no '=' of its own (the members taken before it stay, the rest is not read). Writes
// its progress to the trace channel "PARSER" when configured. Thread-safe for distinct objects.
VEK_API HRESULT QELSysUsageParseOneCSVLine(VEKUnicodeString& line, QELSysJSONObject& object);
// Parses into a new object; unless that failed, json becomes the object's compact JSON text and
// the writer's result is returned. On a parse failure json is left alone and the failure returned.
VEK_API HRESULT QELSysUsageParseOneCSVLine(VEKUnicodeString& line, VEKUnicodeString& json);
