// The level dates on any text: a text shorter than fifteen characters reads as 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <veksys/appupgrade.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  VEKUnicodeString level;
  level.BuildFromUTF8(text.data(), text.size());
  QELSysAppUpgradeInfo info;
  const long long seconds = info.ConvertXmlDateTimeToTimeT(level);
  if (level.GetLengthInChar() < 15 && seconds != 0) std::abort();
  info.SetCodeLevel(level);
  info.SetBuildTimeFromCodeLevel();
  if (info.GetCodeBuildTime() != seconds) std::abort();
  return 0;
}
