// QELSysFileLogging: buffers appended to dated, numbered files of one log directory per process.
#pragma once

#include <veksys/export.h>
#include <veksys/tsunicodestring.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

// A log file is named <log directory><sequence>__<date of the write>__<name>, the log directory
// being <directory given to the first successful InitPath>\<date>__<pid>\ (created 0700; before
// it, the current directory). Results are S_OK or E_FAIL. Each Write opens, appends and closes
// its file (0600); an object is for one thread at a time, the process-wide state is thread-safe.
class VEK_API QELSysFileLogging {
 public:
  // Bit 0 of flags: sequence numbers come from the process-wide counter, shared by all such
  // loggers, so concurrent writers get distinct numbers.
  explicit QELSysFileLogging(unsigned int flags = 0);
  QELSysFileLogging(const QELSysFileLogging& other);
  QELSysFileLogging& operator=(const QELSysFileLogging& other);
  ~QELSysFileLogging();

  // Sets up the process-wide log directory the first time it succeeds (creating the directory
  // with its missing parents); once set, any later call answers S_OK and changes nothing. E_FAIL
  // for an empty directory; the creation's HRESULT when the directory cannot be made.
  HRESULT InitPath(const VEKUnicodeString& directory);
  HRESULT InitPath(const VEKSysTSUnicodeString& directory);

  // The object's own number becomes 1. S_OK.
  HRESULT ResetSequenceNumber();
  // Bit 0: the process-wide counter advances atomically and its new value is taken; otherwise
  // the object's own number advances. S_OK.
  HRESULT NextSequenceNumber();

  // Appends length bytes of buffer to the log file of name under the current sequence number
  // (or, in the forms taking one, under sequence, which becomes the object's number). E_FAIL for
  // an empty or null text name (an empty 8-bit name is allowed), a name holding '\' or '/', a
  // null buffer with a length, a file that cannot be opened and a write that stops short.
  HRESULT Write(const VEKUnicodeString& name, const char* buffer, unsigned int length);
  HRESULT Write(const VEKSysTSUnicodeString& name, const char* buffer, unsigned int length);
  HRESULT Write(const VEKUnicodeString& name, unsigned int sequence, const char* buffer, unsigned int length);
  HRESULT Write(const char* name, const char* buffer, unsigned int length);
  HRESULT Write(const char* name, unsigned int sequence, const char* buffer, unsigned int length);

 protected:
  // The date stamp of now, "%4d_%2d_%2d__%2d_%2d_%2d", preceded by the sequence number ("%10d__")
  // and followed by "__" when withSequence is not 0; blanks become '0'. S_OK.
  HRESULT ComposeDate(VEKUnicodeString& out, unsigned int withSequence);
  // The log directory, the stamp with the sequence number and name. S_OK.
  HRESULT ComposePathAndFileName(VEKUnicodeString& out, const VEKUnicodeString& name);

 private:
  HRESULT WriteUtf8Name(const char* name, size_t size, const char* buffer, unsigned int length);

  uint32_t m_sequenceNumber;
  uint32_t m_flags;
  VEKUnicodeString m_directory;  // the directory given to InitPath, as given
};
