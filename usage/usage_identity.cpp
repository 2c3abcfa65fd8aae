// The identity values of the usage records and file names: computer name and hash, tenant,
// process id and user.
#include <veksys/digest.h>
#include <veksys/environ.h>
#include <veksys/usage.h>
#include <veksys/username.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/system/computer_name.h"
#include "platform/wait/thread_info.h"
#include "usage/usage_internal.h"

namespace {

// Reads the identity values from the platform and the environment on each call and returns them as
// Unicode texts. Platform names arrive as bytes and pass through FromUtf8, with a hash step where
// the caller's mode or the stage asks for it. Failures give a substitute or empty text instead of
// an error code.
constexpr int kSha256 = 2;
constexpr int kHexDigestMode = 2;
constexpr int kLoginNameBuffer = 1024;

std::string ComputerNameOrMessage() {
  std::string name;
  if (!vek::platform::ComputerName(name)) std::fputs("  GetComputerNameA failed\n", stdout);
  return name;
}

// Writes two lower-case digits per byte, high half first: 0xA7 becomes "a7". The digest buffer is
// owned here and released on both paths; a failed digest gives an empty text.
std::string HexSha256(const std::string& bytes) {
  unsigned char* digest = nullptr;
  uint32_t length = 0;
  if (FAILED(QELSysHash_Digest(kSha256, bytes.data(), static_cast<uint32_t>(bytes.size()), &digest, &length)) ||
      digest == nullptr) {
    std::free(digest);
    return {};
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size_t(length) * 2);
  for (uint32_t i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  std::free(digest);
  return hex;
}

VEKUnicodeString FromUtf8(const std::string& text) {
  VEKUnicodeString out;
  if (!text.empty()) out.BuildFromUTF8(text.data(), text.size());
  return out;
}

}  // namespace

// Only mode 2 returns the hash; other values, such as the -1 used by the recorders, return the
// plain name.
VEKUnicodeString QELSysGetHostName(int mode) {
  try {
    const std::string name = ComputerNameOrMessage();
    return FromUtf8(mode == kHexDigestMode ? HexSha256(name) : name);
  } catch (...) {
    return VEKUnicodeString();
  }
}

VEKUnicodeString QELSysGetTenant() {
  VEKUnicodeString tenant;
  if (!QELGetEnvInt("VQ_ONLINE_INSTANCE", &tenant)) tenant = "on_premise";
  return tenant;
}

VEKUnicodeString QELSysGetUpId() {
  // An unsigned 32-bit number has at most ten digits, so it fits with its terminator.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(vek::platform::CurrentProcessId()));
  return VEKUnicodeString(digits);
}

VEKUnicodeString QELSysGetUserName() {
  char login[kLoginNameBuffer] = {};
  // A failed query leaves the buffer zeroed: the user is then the hash of the empty name.
  VEKGetLoginName(login, kLoginNameBuffer);
  const VEKUnicodeString name = FromUtf8(login);
  VEKUnicodeString stage;
  // The readable name is returned only when the stage is "TRUE"; otherwise records and file names
  // carry its decimal hash.
  if (QELGetEnvInt("VEKDevelopmentStage", &stage) && stage == "TRUE") return name;
  return vek::usage::DecimalHash(name);
}
