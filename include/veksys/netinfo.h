// The local machine's network: TCP ports a listener could open now (QELSysNetstatInfo), and a
// snapshot of the host name and the adapters with their addresses (QELSysNetworkInfo). A free
// port may be taken by someone else as soon as it is returned. Each object serves one thread.
#pragma once

#include <veksys/export.h>

class VEK_API QELSysNetstatInfo {
 public:
  QELSysNetstatInfo();
  ~QELSysNetstatInfo();
  QELSysNetstatInfo(const QELSysNetstatInfo&) = default;
  QELSysNetstatInfo& operator=(const QELSysNetstatInfo& other);

  // The first port after the start port (0: any the system gives) that an IPv4 listener can
  // bind on every local address, or on 127.0.0.1 for the local forms. The search ends at 65535,
  // returned even when busy; 0 when the system gives no port at all.
  unsigned int GetFreePort();
  unsigned int GetLocalFreePort();
  // Set the start port, then search as above.
  unsigned int GetNextFreePort(unsigned int start);
  unsigned int GetNextLocalFreePort(unsigned int start);
  // Whether a listener can be opened on port now; the int is not used.
  bool IsPortNumberFree(unsigned int port, int unused = 0);
  bool IsLocalPortNumberFree(unsigned int port, int unused = 0);

 private:
  unsigned int m_startPort;
};

// One adapter of the snapshot.
struct QELSysNetworkInfoList {
  char* name;               // owned, possibly empty
  unsigned char hasIPV4;    // 1 when an IPv4 unicast address was found
  unsigned char hasIPV6;
  unsigned char mac[6];     // zero when the adapter has none
  unsigned char ipv4[4];    // network byte order
  unsigned char ipv6[16];
  QELSysNetworkInfoList* next;
  QELSysNetworkInfoList* last;  // in the head record only
};

// Getters answer 0, or -1 without a list, without a current record, or without the address
// asked for; the names handed out point into the snapshot. Text buffers must hold 16 (IPv4), 48
// (IPv6) and 24 (MAC) bytes.
class VEK_API QELSysNetworkInfo {
 public:
  // Takes the snapshot; an unreadable host name leaves it empty.
  QELSysNetworkInfo();
  // Copies own their own list.
  QELSysNetworkInfo(const QELSysNetworkInfo& other);
  QELSysNetworkInfo& operator=(const QELSysNetworkInfo& other);
  ~QELSysNetworkInfo();

  int GetDefaultHostName(char*& name);
  int GetFirstIf(char*& name);
  // -1 on the last record, which stays current.
  int GetNextIf(char*& name);
  // The first Ethernet adapter that is up and has a MAC address.
  int GetDefaultInterface(char*& name);
  // The first adapter whose MAC address has a non-zero byte among its last four.
  int GetFirstInterfaceWithMAC(char*& name);

  int GetIP(unsigned char& b1, unsigned char& b2, unsigned char& b3, unsigned char& b4);
  int GetIP(char* text);  // "%d.%d.%d.%d"
  int GetIPV6(unsigned char& b1, unsigned char& b2, unsigned char& b3, unsigned char& b4, unsigned char& b5,
              unsigned char& b6, unsigned char& b7, unsigned char& b8, unsigned char& b9, unsigned char& b10,
              unsigned char& b11, unsigned char& b12, unsigned char& b13, unsigned char& b14, unsigned char& b15,
              unsigned char& b16);
  int GetIPV6(unsigned short& g1, unsigned short& g2, unsigned short& g3, unsigned short& g4, unsigned short& g5,
              unsigned short& g6, unsigned short& g7, unsigned short& g8);
  int GetIPV6(char* text);  // eight "%04X" groups with colons
  // The six bytes, also when they are zero.
  int GetMAC(int& b1, int& b2, int& b3, int& b4, int& b5, int& b6);
  int GetMAC(char* text);  // "%02X:%02X:%02X:%02X:%02X:%02X"
  bool IsIPV4();
  bool IsIPV6();

 protected:
  // Stores a copy of name in record: 0, or -1 for a null argument or no memory.
  int GetIFName(const char* name, QELSysNetworkInfoList* record);
  // Reads the adapter list: 0, or -1 when a record could not be allocated.
  int Init();

 private:
  void Clear();
  void CopyFrom(const QELSysNetworkInfo& other);

  QELSysNetworkInfoList* m_first;
  QELSysNetworkInfoList* m_current;
  QELSysNetworkInfoList* m_defaultInterface;
  QELSysNetworkInfoList* m_firstWithMAC;
  char m_hostName[257];
};
