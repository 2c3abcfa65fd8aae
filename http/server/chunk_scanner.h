// A scanner of the chunked transfer coding that finds where a chunked body ends, fed with the
// bytes as they arrive; it can hand the chunks' data to a sink as it goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/server/http_internal.h"

namespace vek::http {

class ChunkScanner {
 public:
  enum Result { kMore, kDone, kMalformed };

  // Scans data[0, size): kDone with *used the bytes up to and including the body's last line
  // end, kMore when all were taken, kMalformed for a size line that is not "hex[ ;ext]\r\n", a
  // missing line end after a chunk, or trailer fields. sink, when given, receives each piece of
  // chunk data (false from it stops the scan as malformed).
  template <typename Sink>
  Result Feed(const char* data, size_t size, size_t* used, Sink&& sink);
  Result Feed(const char* data, size_t size, size_t* used) {
    return Feed(data, size, used, [](const char*, size_t) { return true; });
  }

 private:
  enum State { kSize, kExtension, kSizeEnd, kData, kDataCR, kDataLF, kFinalCR, kFinalLF, kEnded };
  // 15 hexadecimal digits at most, so that the size never overflows.
  static constexpr int kMaxDigits = 15;

  State m_state = kSize;
  uint64_t m_remaining = 0;
  int m_digits = 0;
};

template <typename Sink>
ChunkScanner::Result ChunkScanner::Feed(const char* data, size_t size, size_t* used, Sink&& sink) {
  size_t i = 0;
  auto fail = [&] {
    *used = i;
    return kMalformed;
  };
  while (i < size) {
    if (m_state == kEnded) break;
    if (m_state == kData) {
      const size_t piece = size - i < m_remaining ? size - i : static_cast<size_t>(m_remaining);
      if (!sink(data + i, piece)) return fail();
      i += piece;
      m_remaining -= piece;
      if (m_remaining == 0) m_state = kDataCR;
      continue;
    }
    const char c = data[i];
    switch (m_state) {
      case kSize: {
        const int digit = HexDigit(c);
        if (digit >= 0) {
          if (++m_digits > kMaxDigits) return fail();
          m_remaining = m_remaining * 16 + static_cast<uint64_t>(digit);
        } else if (m_digits == 0) {
          return fail();
        } else if (c == ' ' || c == ';') {
          m_state = kExtension;
        } else if (c == '\r') {
          m_state = kSizeEnd;
        } else {
          return fail();
        }
        break;
      }
      case kExtension:
        if (c == '\r') m_state = kSizeEnd;
        else if (c == '\n') return fail();
        break;
      case kSizeEnd:
        if (c != '\n') return fail();
        m_state = m_remaining == 0 ? kFinalCR : kData;
        break;
      case kDataCR:
        if (c != '\r') return fail();
        m_state = kDataLF;
        break;
      case kDataLF:
        if (c != '\n') return fail();
        m_state = kSize;
        m_digits = 0;
        break;
      case kFinalCR:
        if (c != '\r') return fail();
        m_state = kFinalLF;
        break;
      case kFinalLF:
        if (c != '\n') return fail();
        m_state = kEnded;
        break;
      default:
        break;
    }
    ++i;
  }
  *used = i;
  return m_state == kEnded ? kDone : kMore;
}

}  // namespace vek::http
