// The usage line parser: "key=value" items joined by ':' into the members of a JSON object.
#include <veksys/json.h>
#include <veksys/trace.h>
#include <veksys/usageconfigure.h>

#include <new>
#include <string>
#include <string_view>

#include "usage/usage_internal.h"

namespace {

constexpr std::u16string_view kTimestampKey = u"r_timestamp";

// The "PARSER" channel of one parse. Each parse has a slot of its own: a slot shared by the
// process would let one thread destroy the channel while another writes through it.
class ParserChannel {
 public:
  ParserChannel() { QELSysTraceCreate__(&m_channel, "PARSER"); }
  ~ParserChannel() { QELSysTraceDestroy__(&m_channel); }
  ParserChannel(const ParserChannel&) = delete;
  ParserChannel& operator=(const ParserChannel&) = delete;
  QELSysTrace* operator->() const { return m_channel; }
  explicit operator bool() const { return m_channel != nullptr; }

 private:
  QELSysTrace* m_channel = nullptr;
};

void AppendText(QELSysJSONObject& object, std::u16string_view key, std::u16string_view value) {
  VEKUnicodeString text = vek::usage::FromUnits(value.data(), value.size());
  object.Add(QELSysJSONPair(vek::usage::EscapedCopy(vek::usage::FromUnits(key.data(), key.size())), std::move(text),
                            true));
}

HRESULT Parse(VEKUnicodeString& line, QELSysJSONObject& object) {
  ParserChannel channel;
  // The parse reads a copy: the caller's line may be changed while the members are built.
  const VEKUnicodeString copy = line;
  const std::string narrow = channel ? vek::usage::Utf8Of(copy) : std::string();
  if (channel) channel->Info("Parsing usage line: %s", narrow.c_str());

  const auto* units = reinterpret_cast<const char16_t*>(copy.ConvertToUCChar());
  const std::u16string_view text(units != nullptr ? units : u"", units != nullptr ? size_t(copy.GetLengthInChar()) : 0);
  HRESULT result = S_FALSE;
  int count = 0;
  ULONGLONG timestamp = 0;
  size_t start = 0;
  for (size_t colon = text.find(u':'); colon != std::u16string_view::npos; colon = text.find(u':', start)) {
    const std::u16string_view item = text.substr(start, colon - start);
    // An '=' beyond the ':' belongs to a later item: this one has none of its own.
    const size_t equal = item.find(u'=');
    if (equal == std::u16string_view::npos) {
      if (channel) channel->Warning("%s not found", "=");
      result = E_FAIL;
      break;
    }
    const std::u16string_view key = item.substr(0, equal);
    const std::u16string_view value = item.substr(equal + 1);
    bool stored = false;
    if (timestamp == 0 && key == kTimestampKey) {
      ULONGLONG number = 0;
      // A value that reads as no number stays text.
      if (vek::usage::FromUnits(value.data(), value.size()).ConvertToNum(&number, "%I64u") == 1) {
        timestamp = number;
        object.Add(QELSysJSONPair(VEKUnicodeString("r_timestamp"), static_cast<__int64>(number)));
        stored = true;
      }
    }
    if (!stored) AppendText(object, key, value);
    ++count;
    result = S_OK;
    start = colon + 1;
  }
  // After a malformed item the rest of the line is not read.
  if (result != E_FAIL) {
    const std::u16string_view last = text.substr(start);
    const size_t equal = last.find(u'=');
    if (equal != std::u16string_view::npos) {
      AppendText(object, last.substr(0, equal), last.substr(equal + 1));
      ++count;
    } else if (channel) {
      channel->Warning("%s not found", "=");
    }
  }
  if (channel) channel->Info("Parsed %d item(s) for line %s", count, narrow.c_str());
  return result;
}

}  // namespace

HRESULT QELSysUsageParseOneCSVLine(VEKUnicodeString& line, QELSysJSONObject& object) {
  try {
    return Parse(line, object);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT QELSysUsageParseOneCSVLine(VEKUnicodeString& line, VEKUnicodeString& json) {
  try {
    QELSysJSONObject object;
    const HRESULT parsed = Parse(line, object);
    if (FAILED(parsed)) return parsed;
    VEKUnicodeString text;
    const HRESULT written = object.Stringify(text, true, VEKUnicodeString());
    if (SUCCEEDED(written)) json = std::move(text);
    return written;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}
