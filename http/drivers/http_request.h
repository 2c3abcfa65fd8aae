// The answer state one request shares between its driver and the Internet layer's status
// callback: a reference count and the connection-closed flag that makes the drivers reconnect.
#pragma once

#include <atomic>
#include <cstdint>

#include <veksys/export.h>

class VEK_API VEKHttpRequestBase {
 public:
  virtual ~VEKHttpRequestBase();
};

// Starts with one reference, held by its creator. Thread-safe.
class VEK_API VEKHttpRequest : public VEKHttpRequestBase {
 public:
  VEKHttpRequest() = default;
  VEKHttpRequest(const VEKHttpRequest&) = delete;
  VEKHttpRequest& operator=(const VEKHttpRequest&) = delete;

  int32_t AddRef() { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The holder that takes the count from 1 to 0 deletes the object; answers the count left.
  int32_t Release();

  void SetConnectionClosed(bool closed) { m_connectionClosed.store(closed ? 1 : 0, std::memory_order_release); }
  bool IsConnectionClosed() const { return m_connectionClosed.load(std::memory_order_acquire) != 0; }

 private:
  ~VEKHttpRequest() override = default;

  std::atomic<int32_t> m_references{1};
  std::atomic<int32_t> m_connectionClosed{0};
};
