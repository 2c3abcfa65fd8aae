// Test buffers of the UTF conversion tests: inputs copied to exactly their size, so that a read past the
// end shows under the sanitizers, and the reference decoding of UTF-8 text.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "veksys/ucalgorithm.h"

namespace ucalgorithm_test {

using Units = std::vector<unsigned short>;

template <typename T>
struct Exact {
  template <typename Range>
  explicit Exact(const Range& r) : data(new T[r.size() ? r.size() : 1]), size(r.size()) {
    std::copy(r.begin(), r.end(), data.get());
  }
  const T* begin() const { return data.get(); }
  const T* end() const { return data.get() + size; }
  std::unique_ptr<T[]> data;
  size_t size;
};
using ExactBytes = Exact<char>;
using ExactUnits = Exact<unsigned short>;

inline Units Utf8To16(const std::string& bytes) {
  ExactBytes in(bytes);
  Units out(bytes.size() + 1, 0xEEEE);
  out.resize(QELSysUCAlgorithm::unchecked::utf8to16(in.begin(), in.end(), out.data()) - out.data());
  return out;
}

}  // namespace ucalgorithm_test
