// Entry names from paths and back to Unicode, the result mapping, the lock-bytes modes of the
// open modes, entry dates, the browsing-table records and minizip's 64-bit pass-throughs.
#include <unzip.h>

#include <cstring>
#include <string>
#include <vector>

#include <veksys/codepage.h>
#include <veksys/compress.h>
#include <veksys/lockbytes.h>
#include <veksys/path.h>
#include <veksys/syserrors.h>
#include <veksys/unicodestring.h>
#include <veksys/zipentry.h>

#include "storage/zip/zip_io.h"

#include "platform/system/clock.h"
#include "platform/system/errors.h"

namespace {

// Empty input skips the build call and gives a default string.
VEKUnicodeString StringOf(std::u16string_view units) {
  VEKUnicodeString out;
  if (!units.empty()) out.BuildFromWChar(units.data(), units.size());
  return out;
}

// Always adds a terminator, so the bytes need none, and they may be null when n is 0. The caller
// frees the copy with delete[].
char* CopyOf(const char* bytes, size_t n) {
  char* copy = new char[n + 1];
  if (n != 0) std::memcpy(copy, bytes, n);
  copy[n] = '\0';
  return copy;
}

// The text without its long-path prefix: "\\?\UNC\srv" is "\\srv", "\\?\C:\x" is "C:\x".
std::u16string WithoutLongPrefix(std::u16string text) {
  // Tested before the shorter prefix, which this text also starts with: dropping only four units
  // would leave "UNC\srv".
  if (text.compare(0, 8, u"\\\\?\\UNC\\") == 0) return text.replace(0, 8, u"\\\\");
  if (text.compare(0, 4, u"\\\\?\\") == 0) text.erase(0, 4);
  return text;
}

// How many units to drop from the front of a path text to make it an entry name.
HRESULT FrontToDrop(std::u16string_view text, const QELSysPath* root, size_t* drop) {
  *drop = 0;
  // With root "C:\data", the path "C:\data\a.txt" drops 7 units and the separator, leaving
  // "a.txt". The root's long-path prefix is removed as the path's was, so that the two compare.
  if (root != nullptr) {
    const std::u16string rootText = WithoutLongPrefix(vek::storage::ZipUnitsOf(root->ToString()));
    if (!rootText.empty() && text.substr(0, rootText.size()) == rootText) {
      *drop = rootText.size() + (vek::storage::ZipIsSeparator(rootText.back()) ? 0 : 1);
      // The path is the root itself: the separator counted above isn't there, and the name becomes
      // empty.
      if (*drop > text.size()) *drop = text.size();
      return S_OK;
    }
  }
  // A network path loses server and share: in "\\srv\share\a.txt" the separators are found at 5
  // and 11, so 12 units go and "a.txt" stays. Without a separator after the share there is nothing
  // to name, hence ZIP_E_BADNAME.
  if (text.size() >= 4 && text[0] == u'\\' && text[1] == u'\\') {
    const size_t server = text.find(u'\\', 2);
    const size_t share = server == std::u16string_view::npos ? server : text.find(u'\\', server + 1);
    if (share == std::u16string_view::npos) return ZIP_E_BADNAME;
    *drop = share + 1;
  } else if (text.size() >= 4 && text[1] == u':' && text[2] == u'\\') {
    *drop = 3;
  } else {
    // A rooted name (Linux paths arrive so) loses its separators: no entry name is absolute.
    while (*drop < text.size() && vek::storage::ZipIsSeparator(text[*drop])) ++*drop;
  }
  return S_OK;
}

// Built on the first call and shared by later ones.
const QELSysCodePage& CodePage437() {
  static const QELSysCodePage page("437");
  return page;
}

// The UTF-8 name of a valid Unicode path record (0x7075, version 1, the raw name's CRC-32).
bool UnicodePathRecord(const unsigned char* extra, unsigned long length, const char* rawName,
                       unsigned long nameLength, VEKUnicodeString& out) {
  // Each record is a 2-byte id and a 2-byte size, low byte first, then the data. The bytes 75 70
  // 08 00 announce a Unicode path of 8 bytes: version, 4 bytes of CRC and a 3-byte name.
  unsigned long at = 0;
  while (at + 4 <= length) {
    const unsigned id = extra[at] | unsigned(extra[at + 1]) << 8;
    const unsigned long size = extra[at + 2] | unsigned(extra[at + 3]) << 8;
    const unsigned char* data = extra + at + 4;
    // The loop condition keeps length - at - 4 from wrapping, which makes this comparison valid
    // for every size.
    if (size > length - at - 4) return false;  // a record reaching past the field
    if (id == 0x7075 && size >= 5 && data[0] == 1) {
      const unsigned stored = data[1] | unsigned(data[2]) << 8 | unsigned(data[3]) << 16 | unsigned(data[4]) << 24;
      // The checksum ties the record to the raw name. If it differs, the name was changed without
      // the record, so the record is passed over and the search goes on.
      if (stored == VEKSysCRC32(rawName, static_cast<unsigned int>(nameLength))) {
        out.BuildFromUTF8(reinterpret_cast<const char*>(data + 5), size - 5);
        if (size == 5) out = "";
        return true;
      }
    }
    at += 4 + size;
  }
  return false;
}

// Seconds since 1970 of a proleptic Gregorian date and time, as if it were UTC.
long long WallSeconds(long long year, long long month, long long day, long long hour, long long minute,
                      long long second) {
  // Months count from 0 and may lie outside 0 to 11: month -1 of 1980 becomes month 11 of 1979.
  year += month / 12;
  month %= 12;
  if (month < 0) month += 12, --year;
  // Years are counted from March here, which puts the leap day at the end, so January and February
  // belong to the year before.
  const long long y = month < 2 ? year - 1 : year;
  // Eras are 400 years, 146097 days each; the adjustment for negative years makes the division
  // round down.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long m = month + 1;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves day 0 to 1 January 1970. For that date era is 4, yoe 369, doy 306 and doe 135080,
  // and 584388 + 135080 - 719468 is 0.
  const long long days = era * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

HRESULT ZipResultToHRESULT(int result) {
  switch (result) {
    case 0: return S_OK;
    case -1:
    // Depends on the thread's last error, so nothing may overwrite that between the failing call
    // and this one.
    case -101: return QELConvertError(static_cast<int>(vek::platform::GetLastError()), 7);
    case -2:
    case -3:
    case -4:
    case -5:
    case -6: return VEKSysZlibResult(result);
    case -102: return ZIP_E_BADARGUMENT;
    case -103: return ZIP_E_BADARCHIVE;
    case -104: return ZIP_E_NOMEMORY;
    case -105: return ZIP_E_CRC;
    case -106: return ZIP_E_VERSION;
    // Unlisted codes from -7 to -100 and positive ones count as success, while -107 and below
    // fail. Callers that already know of a failure use ZipFailure, which never returns success.
    default: return result < -106 ? E_FAIL : S_OK;
  }
}

// Modes 3 and 4 leave out STGM_READWRITE, and 4 also lets others share the file. Only mode 1 asks
// for creation; any value not listed opens for reading and writing. Either output may be null.
HRESULT BuildModes(int zipOpenMode, DWORD* lockBytesMode, DWORD* creation) {
  DWORD mode = VEKSTGM_NONAMEFILTER | STGM_READWRITE | VEKSTGM_BUFFERED;
  DWORD create = 0;
  switch (zipOpenMode) {
    case 3: mode = VEKSTGM_NONAMEFILTER | VEKSTGM_BUFFERED; break;
    case 4: mode = VEKSTGM_NONAMEFILTER | VEKSTGM_POSITIONED | STGM_SHARE_DENY_NONE; break;
    case 1:
      mode = VEKSTGM_NONAMEFILTER | STGM_CREATE | STGM_READWRITE | VEKSTGM_BUFFERED;
      create = VEKSTG_CREATE;
      break;
    default: break;
  }
  if (lockBytesMode != nullptr) *lockBytesMode = mode;
  if (creation != nullptr) *creation = create;
  return S_OK;
}

// Rewrites name in place as the entry name and, if entryName is given, stores a copy there that
// the caller frees with delete[]. A path that FrontToDrop rejects leaves both untouched.
HRESULT BuildName(VEKUnicodeString* name, const QELSysPath* root, char** entryName, int isDirectory, int zipFlags) {
  if (name == nullptr) return ZIP_E_BADARGUMENT;
  std::u16string text = WithoutLongPrefix(vek::storage::ZipUnitsOf(*name));
  size_t drop = 0;
  const HRESULT hr = FrontToDrop(text, root, &drop);
  if (FAILED(hr)) return hr;
  text.erase(0, drop);
  // Without this flag value the separators stay as they are, a directory gets no trailing slash,
  // and the bytes come from ConvertToChar instead of UTF-8.
  if ((zipFlags & 0xF0) != 0x10) {
    *name = StringOf(text);
    if (entryName != nullptr) {
      const char* narrow = name->ConvertToChar();
      *entryName = CopyOf(narrow, std::strlen(narrow));
    }
    return S_OK;
  }
  for (char16_t& c : text) {
    if (c == u'\\') c = u'/';
  }
  // The slash marks a directory entry. A directory whose name was dropped entirely becomes "/".
  if (isDirectory && (text.empty() || text.back() != u'/')) text += u'/';
  *name = StringOf(text);
  if (entryName != nullptr) {
    // A UTF-16 unit needs at most 3 bytes in UTF-8, so 4 for each and one more always suffice.
    std::vector<char> utf8(size_t(name->GetLengthInChar()) * 4 + 1);
    size_t size = 0;
    name->ConvertToUTF8(utf8.data(), &size);
    *entryName = CopyOf(utf8.data(), size);
  }
  return S_OK;
}

void ZipEntryNameToUnicode(VEKUnicodeString& out, void* unzipHandle, unsigned long flags, const char* rawName,
                           unsigned long nameLength, unsigned long extraLength, const unsigned char* extra) {
  if (rawName == nullptr) nameLength = 0;
  // Bit 11 of an entry's flags declares the name to be UTF-8, which settles the matter before any
  // extra field is looked at. Otherwise a valid Unicode path record comes first, then code page
  // 437.
  if ((flags & 0x800) != 0) {
    out = "";
    if (nameLength != 0) out.BuildFromUTF8(rawName, nameLength);
    return;
  }
  std::vector<unsigned char> own;
  // The caller knows the extra field's length but not its bytes, so they are fetched from the
  // archive's current entry; the handle must still stand on the entry being named. own is declared
  // outside this block because extra points into it afterwards.
  if (extra == nullptr && extraLength != 0 && unzipHandle != nullptr) {
    own.resize(extraLength);
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(unzipHandle, &info, nullptr, 0, own.data(), extraLength, nullptr, 0) == UNZ_OK) {
      // Takes the smaller length, so the parser never goes beyond what was filled in.
      extraLength = info.size_file_extra < extraLength ? info.size_file_extra : extraLength;
      extra = own.data();
    }
  }
  if (extra != nullptr && UnicodePathRecord(extra, extraLength, rawName ? rawName : "", nameLength, out)) return;
  const std::string raw(rawName != nullptr ? rawName : "", nameLength);
  bool high = false;
  for (unsigned char c : raw) high = high || c >= 0x80;
  // Plain ASCII reads the same in code page 437, so only names with a byte of 0x80 or more are
  // converted.
  if (high && CodePage437().IsValid()) {
    // Each byte of this code page gives one UTF-16 unit.
    std::vector<unsigned short> units(raw.size() + 1);
    int produced = 0;
    CodePage437().ConvertMBCSToUTF16(raw.data(), static_cast<int>(raw.size()), units.data(), &produced);
    out = "";
    if (produced > 0) out.BuildFromUCChar(units.data(), produced);
    return;
  }
  out = raw.c_str();
}

void DosTimeToTime_t(const tm_unz_s* date, __int64* time) {
  if (date == nullptr || time == nullptr) return;
  // minizip's fields are unsigned: a DOS month of 0 arrives as 0xFFFFFFFF. They are read as the
  // int fields of a struct tm, so that month is December of the year before, as mktime takes it.
  const auto field = [](uInt value) { return static_cast<long long>(static_cast<int>(value)); };
  const long long fullYear = field(date->tm_year);
  // A year of 1980 becomes 80, as in a struct tm; smaller values are taken as already counted from
  // 1900.
  const long long year = fullYear >= 1901 ? fullYear - 1900 : fullYear;
  const long long wall = WallSeconds(1900 + year, field(date->tm_mon), field(date->tm_mday), field(date->tm_hour),
                                     field(date->tm_min), field(date->tm_sec));
  long long utc = -1;
  bool daylight = false;
  // The fields are local time, so the seconds computed as if UTC are shifted here. A time that
  // can't be converted is stored as -1.
  if (!vek::platform::LocalWallClockToUtcSeconds(wall, &utc, &daylight)) utc = -1;
  *time = utc;
}

int unzGetCurrentFileInfo_w(void* unzipHandle, unz_file_info64_s* info, char* name, unsigned long nameSize,
                            void* extra, unsigned long extraSize, char* comment, unsigned long commentSize) {
  return unzGetCurrentFileInfo64(unzipHandle, info, name, nameSize, extra, extraSize, comment, commentSize);
}

int unzGoToFirstFile_w(void* unzipHandle) { return unzGoToFirstFile(unzipHandle); }

int unzGoToNextFile_w(void* unzipHandle) { return unzGoToNextFile(unzipHandle); }

// Checks both pointers itself and answers UNZ_PARAMERROR before minizip sees a null.
int unzGetFilePos_w(void* unzipHandle, unz64_file_pos_s* position) {
  if (unzipHandle == nullptr || position == nullptr) return UNZ_PARAMERROR;
  return unzGetFilePos64(unzipHandle, position);
}

// The name is copied by length, so the raw name needs no terminator; a null one leaves m_name
// null. Both minizip records start zeroed.
ZipInfo::ZipInfo(const char* rawName, unsigned long length)
    : m_info(new unz_file_info64()), m_position(new unz64_file_pos()), m_name(nullptr) {
  if (rawName != nullptr) m_name = CopyOf(rawName, length);
}

ZipInfo::ZipInfo() : m_info(new unz_file_info64()), m_position(new unz64_file_pos()), m_name(nullptr) {}

ZipInfo::~ZipInfo() {
  delete m_info;
  delete m_position;
  delete[] m_name;
}

// Answers 1 for equal names and 0 for different ones, the reverse of strcmp, and -1 when a record
// is missing. Two records without names are equal, but a missing name differs from an empty one.
int ZipInfo::Compare(void* a, void* b) {
  if (a == nullptr || b == nullptr) return -1;
  const char* x = static_cast<ZipInfo*>(a)->m_name;
  const char* y = static_cast<ZipInfo*>(b)->m_name;
  if (x == nullptr || y == nullptr) return x == y ? 1 : 0;
  return std::strcmp(x, y) == 0 ? 1 : 0;
}

// Depends on the name alone, so records that Compare calls equal share a hash. A missing name
// hashes as an empty one, to 0.
unsigned int ZipInfo::Hash(void* a) {
  if (a == nullptr) return 0xFFFFFFFFu;
  const char* name = static_cast<ZipInfo*>(a)->m_name;
  uint32_t h = 0;
  // The shift is arithmetic and copies the sign bit down; a logical shift would change the hash of
  // values from 0x80000000 up.
  auto mixRight = [](uint32_t value, int shift) {
    return value ^ static_cast<uint32_t>(static_cast<int32_t>(value) >> shift);
  };
  for (const char* p = name != nullptr ? name : ""; *p != '\0'; ++p) {
    // Bytes are sign-extended, so 0x80 adds 0xFFFFFF80. Multiplying by 1025 equals adding the
    // value shifted left by 10; 9 and 32769 below do the same for shifts of 3 and 15.
    h = (h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)))) * 1025u;
    h = mixRight(h, 6);
  }
  h *= 9u;
  h = mixRight(h, 11);
  h *= 32769u;
  return h;
}
