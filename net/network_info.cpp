// The snapshot of the host name and the network adapters, and its getters.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <veksys/netinfo.h>

#include "platform/text/format.h"
#include "platform/net/net_adapters.h"
#include "platform/net/sockets.h"

namespace {

constexpr int kIPv4TextSize = 16;
constexpr int kIPv6TextSize = 48;
constexpr int kMACTextSize = 24;

// Two non-zero bytes and four zero ones is the pattern of an adapter without a real address.
bool HasMAC(const QELSysNetworkInfoList* record) {
  // The first two bytes are not looked at: 02:42:00:00:00:00 counts as no address,
  // 00:00:00:00:00:01 as one.
  for (int i = 2; i < 6; ++i)
    if (record->mac[i] != 0) return true;
  return false;
}

// Frees the name with free and the record with delete, matching how each was allocated. The links
// are not followed, so a record in the list needs its next read beforehand.
void FreeRecord(QELSysNetworkInfoList* record) {
  std::free(record->name);
  delete record;
}

// The empty braces matter: Init sets the address flags only for addresses it finds and tests them
// afterwards, and GetIFName frees whatever name the record already holds.
QELSysNetworkInfoList* NewRecord() {
  auto* record = new (std::nothrow) QELSysNetworkInfoList{};
  return record;
}

}  // namespace

QELSysNetworkInfo::QELSysNetworkInfo()
    : m_first(nullptr), m_current(nullptr), m_defaultInterface(nullptr), m_firstWithMAC(nullptr), m_hostName{} {
  // Without a host name the adapters are not read, and the list stays empty. The result of Init is
  // dropped: if memory runs out, the object keeps the records linked so far.
  if (vek::platform::LocalHostName(m_hostName, sizeof m_hostName)) Init();
}

QELSysNetworkInfo::QELSysNetworkInfo(const QELSysNetworkInfo& other)
    : m_first(nullptr), m_current(nullptr), m_defaultInterface(nullptr), m_firstWithMAC(nullptr), m_hostName{} {
  CopyFrom(other);
}

QELSysNetworkInfo& QELSysNetworkInfo::operator=(const QELSysNetworkInfo& other) {
  // Clear would free the very list that CopyFrom is about to read.
  if (&other == this) return *this;
  Clear();
  CopyFrom(other);
  return *this;
}

QELSysNetworkInfo::~QELSysNetworkInfo() { Clear(); }

void QELSysNetworkInfo::Clear() {
  for (QELSysNetworkInfoList* record = m_first; record != nullptr;) {
    QELSysNetworkInfoList* next = record->next;
    FreeRecord(record);
    record = next;
  }
  // The current, default and MAC pointers own nothing; they point into the list just freed and
  // have to be reset together with it.
  m_first = m_current = m_defaultInterface = m_firstWithMAC = nullptr;
  m_hostName[0] = '\0';
}

// Copies the records and points the copy's current, default and MAC records at its own.
void QELSysNetworkInfo::CopyFrom(const QELSysNetworkInfo& other) {
  std::memcpy(m_hostName, other.m_hostName, sizeof m_hostName);
  QELSysNetworkInfoList* tail = nullptr;
  for (const QELSysNetworkInfoList* source = other.m_first; source != nullptr; source = source->next) {
    QELSysNetworkInfoList* copy = NewRecord();
    // Running out of memory ends the copy early: the list is shorter, and a special pointer whose
    // record was not reached stays null.
    if (copy == nullptr) break;
    *copy = *source;
    // The assignment above copied the source's name pointer. It is cleared first because GetIFName
    // frees the old name, which here would be the one the source still owns.
    copy->name = nullptr;
    copy->next = copy->last = nullptr;
    if (GetIFName(source->name != nullptr ? source->name : "", copy) != 0) {
      FreeRecord(copy);
      break;
    }
    if (tail == nullptr) m_first = copy; else tail->next = copy;
    tail = copy;
    // Only the head's last is maintained; it names the tail, so that Init can append without
    // walking the list.
    m_first->last = copy;
    // Comparing addresses in the source list finds the matching positions, so each special pointer
    // moves over to the new record at the same place.
    if (source == other.m_current) m_current = copy;
    if (source == other.m_defaultInterface) m_defaultInterface = copy;
    if (source == other.m_firstWithMAC) m_firstWithMAC = copy;
  }
}

// Stores a private copy of name in the record. The copy is made before the old name is freed, so a
// failed allocation leaves the record as it was.
int QELSysNetworkInfo::GetIFName(const char* name, QELSysNetworkInfoList* record) {
  if (name == nullptr || record == nullptr) return -1;
  const size_t length = std::strlen(name);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return -1;
  std::memcpy(copy, name, length + 1);
  std::free(record->name);
  record->name = copy;
  return 0;
}

// Appends one record per usable adapter, in the order the system gives them. It returns -1 only
// when memory runs out, and the records linked before that remain.
int QELSysNetworkInfo::Init() {
  std::vector<vek::platform::NetworkAdapter> adapters;
  // A failing system call or a buffer that cannot be had leave the list empty; that is no error.
  if (!vek::platform::ReadNetworkAdapters(&adapters)) return 0;
  for (const vek::platform::NetworkAdapter& adapter : adapters) {
    QELSysNetworkInfoList* record = NewRecord();
    if (record == nullptr) return -1;
    if (GetIFName(adapter.name.c_str(), record) != 0) {
      FreeRecord(record);
      return -1;
    }
    if (adapter.physicalLength != 0) std::memcpy(record->mac, adapter.physical, sizeof record->mac);
    for (const vek::platform::NetworkAdapterAddress& address : adapter.unicast) {
      // Each address overwrites the one before it, so an adapter with two addresses of a family
      // keeps the last one. Other families are ignored.
      if (address.family == 2) {
        std::memcpy(record->ipv4, address.bytes, 4);
        record->hasIPV4 = 1;
      } else if (address.family == 23) {
        std::memcpy(record->ipv6, address.bytes, 16);
        record->hasIPV6 = 1;
      }
    }
    const bool hasMAC = HasMAC(record);
    // This may be set before the record is linked, because a record with a MAC is not dropped by
    // the test below.
    if (hasMAC && m_firstWithMAC == nullptr) m_firstWithMAC = record;
    if (record->hasIPV4 == 0 && record->hasIPV6 == 0 && !hasMAC) {
      FreeRecord(record);
      continue;
    }
    // The default is the first Ethernet adapter that is up and has a MAC. It can differ from
    // m_firstWithMAC: if the first adapter has a MAC but is down and the second qualifies, the
    // second becomes the default.
    if (m_defaultInterface == nullptr && adapter.ethernet && adapter.up && hasMAC) m_defaultInterface = record;
    if (m_first == nullptr) {
      m_first = m_current = record;
    } else {
      m_first->last->next = record;
    }
    m_first->last = record;
  }
  return 0;
}

// The pointer leads into the object itself and lasts no longer than it does. It is set even when
// -1 is returned, and then shows an empty string.
int QELSysNetworkInfo::GetDefaultHostName(char*& name) {
  name = m_hostName;
  return m_hostName[0] == '\0' ? -1 : 0;
}

// Rewinds the cursor that the address getters read from. The name belongs to the record, so
// callers must not free it; on an empty list it is left untouched.
int QELSysNetworkInfo::GetFirstIf(char*& name) {
  if (m_first == nullptr || m_current == nullptr) return -1;
  m_current = m_first;
  name = m_current->name;
  return 0;
}

// At the end the name becomes null, but the cursor stays on the last record, so GetIP and GetMAC
// still describe that adapter.
int QELSysNetworkInfo::GetNextIf(char*& name) {
  name = nullptr;
  if (m_first == nullptr || m_current == nullptr || m_current->next == nullptr) return -1;
  m_current = m_current->next;
  name = m_current->name;
  return 0;
}

// Makes chosen current: -1 without list, and -1 with a null name when there is no such record.
static int MoveTo(QELSysNetworkInfoList* first, QELSysNetworkInfoList* chosen, QELSysNetworkInfoList*& current,
                  char*& name) {
  if (first == nullptr) return -1;
  if (chosen == nullptr) {
    name = nullptr;
    return -1;
  }
  current = chosen;
  name = chosen->name;
  return 0;
}

// This moves the shared cursor: a GetNextIf afterwards continues behind the default adapter, not
// behind the one visited before.
int QELSysNetworkInfo::GetDefaultInterface(char*& name) {
  return MoveTo(m_first, m_defaultInterface, m_current, name);
}

int QELSysNetworkInfo::GetFirstInterfaceWithMAC(char*& name) {
  return MoveTo(m_first, m_firstWithMAC, m_current, name);
}

// Reads the record last chosen by GetFirstIf, GetNextIf or MoveTo; on -1 the outputs are not
// written.
int QELSysNetworkInfo::GetIP(unsigned char& b1, unsigned char& b2, unsigned char& b3, unsigned char& b4) {
  if (!IsIPV4()) return -1;
  const unsigned char* a = m_current->ipv4;
  b1 = a[0];
  b2 = a[1];
  b3 = a[2];
  b4 = a[3];
  return 0;
}

int QELSysNetworkInfo::GetIP(char* text) {
  if (!IsIPV4() || text == nullptr) return -1;
  std::memset(text, 0, kIPv4TextSize);
  const unsigned char* a = m_current->ipv4;
  vek::platform::Format(text, kIPv4TextSize, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  return 0;
}

int QELSysNetworkInfo::GetIPV6(unsigned char& b1, unsigned char& b2, unsigned char& b3, unsigned char& b4,
                               unsigned char& b5, unsigned char& b6, unsigned char& b7, unsigned char& b8,
                               unsigned char& b9, unsigned char& b10, unsigned char& b11, unsigned char& b12,
                               unsigned char& b13, unsigned char& b14, unsigned char& b15, unsigned char& b16) {
  if (!IsIPV6()) return -1;
  unsigned char* out[16] = {&b1, &b2, &b3, &b4, &b5, &b6, &b7, &b8, &b9, &b10, &b11, &b12, &b13, &b14, &b15, &b16};
  for (int i = 0; i < 16; ++i) *out[i] = m_current->ipv6[i];
  return 0;
}

int QELSysNetworkInfo::GetIPV6(unsigned short& g1, unsigned short& g2, unsigned short& g3, unsigned short& g4,
                               unsigned short& g5, unsigned short& g6, unsigned short& g7, unsigned short& g8) {
  if (!IsIPV6()) return -1;
  unsigned short* out[8] = {&g1, &g2, &g3, &g4, &g5, &g6, &g7, &g8};
  const unsigned char* a = m_current->ipv6;
  // The first byte of each pair is the high one: 0x20 and 0x01 give 0x2001.
  for (int i = 0; i < 8; ++i) *out[i] = static_cast<unsigned short>(a[2 * i] << 8 | a[2 * i + 1]);
  return 0;
}

// Writes all eight groups without shortening zeros, so the loop-back address ends in :0001 after
// seven groups of 0000. That is 39 characters and the NUL.
int QELSysNetworkInfo::GetIPV6(char* text) {
  unsigned short g[8];
  if (text == nullptr || GetIPV6(g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]) != 0) return -1;
  std::memset(text, 0, kIPv6TextSize);
  vek::platform::Format(text, kIPv6TextSize, "%04X:%04X:%04X:%04X:%04X:%04X:%04X:%04X", g[0], g[1], g[2], g[3], g[4],
                        g[5], g[6], g[7]);
  return 0;
}

// No flag tells whether the adapter has a MAC: a record without one succeeds and gives six zeros.
int QELSysNetworkInfo::GetMAC(int& b1, int& b2, int& b3, int& b4, int& b5, int& b6) {
  if (m_first == nullptr || m_current == nullptr) return -1;
  const unsigned char* m = m_current->mac;
  b1 = m[0];
  b2 = m[1];
  b3 = m[2];
  b4 = m[3];
  b5 = m[4];
  b6 = m[5];
  return 0;
}

int QELSysNetworkInfo::GetMAC(char* text) {
  int m[6];
  if (text == nullptr || GetMAC(m[0], m[1], m[2], m[3], m[4], m[5]) != 0) return -1;
  std::memset(text, 0, kMACTextSize);
  vek::platform::Format(text, kMACTextSize, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return 0;
}

// The IP getters rely on this test, and on IsIPV6, to rule out a null cursor before they read the
// record.
bool QELSysNetworkInfo::IsIPV4() { return m_first != nullptr && m_current != nullptr && m_current->hasIPV4 != 0; }

bool QELSysNetworkInfo::IsIPV6() { return m_first != nullptr && m_current != nullptr && m_current->hasIPV6 != 0; }
