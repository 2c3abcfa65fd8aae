// The unique identifier and its machine part.
#include <veksys/uuid.h>

#include <veksys/netinfo.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/uuid_node.h"
#include "platform/system/clock.h"
#include "platform/system/environ.h"
#include "platform/wait/thread_info.h"

namespace vek::codecs {

namespace {

// The first interface with a MAC address, as the network information lists it; the search makes
// that adapter current, so GetMAC reads its address.
bool FirstInterfaceMac(unsigned char mac[6]) {
  QELSysNetworkInfo info;
  char* name = nullptr;
  int b[6];
  if (info.GetFirstInterfaceWithMAC(name) != 0 || info.GetMAC(b[0], b[1], b[2], b[3], b[4], b[5]) != 0) return false;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<unsigned char>(b[i]);
  return true;
}

void StoreBigEndian(unsigned char* out, uint32_t value) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

}  // namespace

uint32_t NodeFromAddressText(const char* text) {
  // Only the first 24 characters count; positions past a short text read as the zeros of the copy.
  char copy[25] = {};
  if (text) std::strncpy(copy, text, 24);
  static constexpr int kPositions[] = {6, 7, 9, 10, 12, 13, 15, 16};
  char digits[9] = {};
  for (int i = 0; i < 8; ++i) digits[i] = copy[kPositions[i]];
  // strtoul stops at the first zero, as the joined "%c" characters would.
  return static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
}

uint32_t EthernetNode::Get() {
  std::call_once(environmentRead_, [this] {
    std::string text;
    if (!platform::GetEnvironmentValue("VEKEthernetAddress", &text)) return;
    node_.store(NodeFromAddressText(text.c_str()), std::memory_order_relaxed);
    fromEnvironment_ = true;
  });
  if (fromEnvironment_) return node_.load(std::memory_order_relaxed);
  if (const uint32_t node = node_.load(std::memory_order_relaxed)) return node;
  unsigned char mac[6];
  if (!source_ || !source_(mac)) return 0;  // nothing stored: the next call asks again
  const uint32_t node = uint32_t{mac[2]} << 24 | uint32_t{mac[3]} << 16 | uint32_t{mac[4]} << 8 | uint32_t{mac[5]};
  node_.store(node, std::memory_order_relaxed);
  return node;
}

}  // namespace vek::codecs

uint32_t get_ethernet_address() {
  static vek::codecs::EthernetNode node(&vek::codecs::FirstInterfaceMac);
  return node.Get();
}

int getuuid_impl(unsigned char* uuid) {
  if (!uuid) return -1;
  static std::atomic<uint32_t> counter{0};
  std::memset(uuid, 0, 16);
  const uint32_t node = get_ethernet_address();
  // The low 32 bits only; past 2106 the field wraps, and process and counter still tell apart.
  const auto seconds = static_cast<uint32_t>(vek::platform::UtcMillisecondsNow() / 1000);
  const uint32_t process = vek::platform::CurrentProcessId();
  const uint32_t count = counter.fetch_add(1, std::memory_order_seq_cst);
  vek::codecs::StoreBigEndian(uuid, node);
  vek::codecs::StoreBigEndian(uuid + 4, process);
  vek::codecs::StoreBigEndian(uuid + 8, seconds);
  vek::codecs::StoreBigEndian(uuid + 12, count);
  return 0;
}
