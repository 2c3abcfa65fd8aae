// Inter-thread messages: the reference-counted message base, its holder, the library's own two
// message classes, their factories and the message's wire form on a TCP connection.
#pragma once

#include <atomic>
#include <cstdint>

#include <veksys/export.h>

class VEKSockets;
class VEKThrMessageQueue;

namespace vek::messaging {
struct HolderAccess;
}  // namespace vek::messaging

// A message names its class (IsA) and the library whose "VEKThrMsgCreate" + class factory rebuilds
// it (GetLoadName), and turns its contents into a byte block and back. It starts with one reference;
// the last Release deletes it. Counting is thread-safe; nothing else in a message is guarded.
class VEK_API VEKThrMessage {
 public:
  VEKThrMessage();
  // A copy is a new message with its own single reference; only the version is copied.
  VEKThrMessage(const VEKThrMessage& other);
  VEKThrMessage& operator=(const VEKThrMessage& other);

  // "VEKThrMessage" here; every class answers its own text, always at the same address.
  virtual const char* IsA() const;
  // "KR4MT" (this library) here.
  virtual const char* GetLoadName() const;
  // -1 when name is the very pointer the class's IsA answers (or a base class's), else 0.
  virtual int IsAKindOf(const char* name) const;
  // The contents as a block allocated with malloc (the caller frees it) and its length; either out
  // pointer may be null. The base sets null/0 and answers 0; a class that cannot travel answers -1.
  virtual int StreamData(void** data, int* length);
  // Reads the contents back from a block of length bytes; the base reads nothing and answers 0.
  virtual int UnstreamData(const void* data, int length);
  virtual ~VEKThrMessage();
  // 0 (and nothing changes) when the count is already 0; else the count before the increment.
  virtual uint32_t AddRef();
  // The count after the decrement; at 0 the message is deleted. 0 on a count that was already 0.
  virtual uint32_t Release();
  // StreamData, answering 0 whatever it answered.
  virtual int Stream(void** data, int* length);
  // UnstreamData's answer.
  virtual int Unstream(const void* data, int length);

  void GetVersion(unsigned short& version) const { version = m_version; }
  void SetVersion(unsigned short version) { m_version = version; }

  static const char* ClassName();

 private:
  std::atomic<uint32_t> m_refCount{1};
  unsigned short m_version = 0;
};

// Holds one reference to one message (or none). One holder serves one thread at a time; holders of
// the same message may live on different threads.
class VEK_API VEKThrMessage_var {
 public:
  VEKThrMessage_var() = default;
  // Takes a reference of its own (AddRef) on a non-null message.
  VEKThrMessage_var(VEKThrMessage* message);
  VEKThrMessage_var(const VEKThrMessage_var& other);
  VEKThrMessage_var(VEKThrMessage_var&& other) noexcept;
  ~VEKThrMessage_var();
  // Nothing when both hold the same message; else releases the old one and references the new.
  VEKThrMessage_var& operator=(const VEKThrMessage_var& other);
  VEKThrMessage_var& operator=(VEKThrMessage_var&& other) noexcept;

  bool operator!() const { return m_message == nullptr; }
  bool operator==(VEKThrMessage* message) const { return m_message == message; }
  bool operator!=(VEKThrMessage* message) const { return m_message != message; }
  operator VEKThrMessage*() const { return m_message; }
  VEKThrMessage* operator->() const { return m_message; }
  VEKThrMessage* GetPointer() const { return m_message; }

 private:
  // The queue hands a reference from holder to store and back without counting it twice.
  friend struct vek::messaging::HolderAccess;
  VEKThrMessage* m_message = nullptr;
};

// Put into a queue when one of its peer connections closes. It cannot travel: its streaming
// answers -1, so on a socket it goes without data.
class VEK_API VEKThrConnexionCloseMsg : public VEKThrMessage {
 public:
  VEKThrConnexionCloseMsg() = default;
  explicit VEKThrConnexionCloseMsg(VEKThrMessageQueue* queue) : m_queue(queue) {}
  VEKThrConnexionCloseMsg(const VEKThrConnexionCloseMsg& other);
  VEKThrConnexionCloseMsg& operator=(const VEKThrConnexionCloseMsg& other);

  const char* IsA() const override;
  int IsAKindOf(const char* name) const override;
  int StreamData(void** data, int* length) override;
  int UnstreamData(const void* data, int length) override;

  // The queue whose connection closed; not owned.
  VEKThrMessageQueue* GetMessageQueue() const { return m_queue; }
  void SetMessageQueue(VEKThrMessageQueue* queue) { m_queue = queue; }

  static const char* ClassName();

 private:
  VEKThrMessageQueue* m_queue = nullptr;
};

// The outside main-loop library's message ("KR4FM"), without contents.
class VEK_API VEKSysThrMsgTTI : public VEKThrMessage {
 public:
  const char* IsA() const override;
  const char* GetLoadName() const override;
  int IsAKindOf(const char* name) const override;

  static const char* ClassName();
};

extern "C" {
// The factories a receiver finds by name: a new message with one reference, or null.
VEK_API VEKThrMessage* VEKThrMsgCreateVEKThrConnexionCloseMsg();
VEK_API VEKThrMessage* VEKThrMsgCreateVEKSysThrMsgTTI();
}

// Sends message on socket: the 16-byte big-endian header (version, load-name length, class-name
// length, data length, reserved at offset 12), the class name, the load name, the data. 0 when every
// byte went (also for a null message), else the first failing send's code; -1, with nothing sent,
// for a class or load name longer than a receiver accepts (1,023 and 255 bytes).
VEK_API int VEKThrMessageWriteToSocket(VEKThrMessage* message, VEKSockets* socket, int reserved);

// Reads one message from socket and rebuilds it: the message with one reference for the caller, or
// null. Null for a broken stream (short read, a name longer than 1,023/255 bytes, data longer than
// the VEKThrMsgMaxData setting, 64 MiB by default), and for a message whose factory is missing or
// whose library may not be loaded (then the bytes are consumed and the stream stays in step).
VEK_API VEKThrMessage* VEKThrMessageReadFromSocket(VEKSockets* socket);

// Rebuilds a message through the factory "VEKThrMsgCreate" + className of the library loadName:
// a bare name that is "KR4MT" (this library), a library already loaded by VEKThrLibraryManager, or a
// file in this library's directory. Otherwise, or without the factory, it writes "Invalid
// VEKThrMessage : /<load name>/<factory name>/" on stderr and answers null. Never throws.
VEK_API VEKThrMessage* VEKThrMessage_GetExternalMessageFromBuffer(char* className, char* loadName, char* data,
                                                                  int length, unsigned short version);
