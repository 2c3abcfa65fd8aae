// The state behind get_ethernet_address, with the address source as a parameter so that tests
// can give one of their own. Internal to the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <veksys/export.h>

namespace vek::codecs {

// Fills mac with the six bytes of the first interface that has a MAC address; false when none has.
using MacAddressSource = bool (*)(unsigned char mac[6]);

// The node value of one process (or one test): VEKEthernetAddress read at the first Get, else the
// source's answer, kept once it has one.
class VEK_API EthernetNode {
 public:
  explicit EthernetNode(MacAddressSource source) : source_(source) {}
  EthernetNode(const EthernetNode&) = delete;
  EthernetNode& operator=(const EthernetNode&) = delete;

  uint32_t Get();

 private:
  MacAddressSource source_;
  std::once_flag environmentRead_;
  bool fromEnvironment_ = false;
  // Concurrent first finders all store the same number.
  std::atomic<uint32_t> node_{0};
};

// The node of a VEKEthernetAddress text: the characters at 6, 7, 9, 10, 12, 13, 15 and 16 (the
// last four groups of "00:11:22:33:44:55") read as one hexadecimal number, unchecked otherwise. A
// text shorter than 17 characters reads zeros past its end.
VEK_API uint32_t NodeFromAddressText(const char* text);

}  // namespace vek::codecs
