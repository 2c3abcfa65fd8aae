// Test values for the hash-map families: keys and values of every family made from small
// numbers and read back, and the bucket count of a map found from its Hash.
#pragma once

#include <veksys/hashmaps.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "tests/containers/container_values.h"

namespace hashmap_test {

template <class T>
T Of(int i) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(static_cast<intptr_t>(i));
  else
    return container_test::Make<T>(i);
}
inline int Back(void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }
template <class T>
int Back(const T& v) {
  return container_test::KeyOf(v);
}

// Keys and values of a family's types for the typed suites.
template <class K, class V>
struct ValuesOf {
  static K Key(int i) { return Of<K>(i); }
  static V Val(int i) { return Of<V>(i); }
  static constexpr bool kComparable = !std::is_pointer_v<V>;
};

// A family with its key and value types and the unreduced hash of its buckets.
template <class M, class K, class V, class H>
struct Family {
  using Map = M;
  using Key = K;
  using Val = V;
  static unsigned int Raw(const K& key) { return H::Of(key); }
};
using vek::ByteHash;
using vek::ContentHash;
using vek::IntKeyHash;
using S = VEKSysTSUnicodeString;
using IntToInt = Family<VEKSysTSHashMapOfIntToInt, int, int, IntKeyHash>;
using IntToPtr = Family<VEKSysTSHashMapOfIntToVoidPtr, int, void*, IntKeyHash>;
using StrToInt = Family<VEKSysTSHashMapOfUnicodeStringToInt, S, int, ByteHash>;
using MapStrInt = Family<VEKSysTSMapOfUnicodeStringInt, S, int, ByteHash>;
using StrToStr = Family<VEKSysTSHashMapOfVEKSysTSUnicodeStringToVEKSysTSUnicodeString, S, S, ContentHash>;
using MapStrStr = Family<VEKSysTSMapOfUnicodeStringUnicodeString, S, S, ByteHash>;

// The bucket count n: the smallest n from `from` on for which Hash agrees with the raw hash
// modulo n on a spread of keys.
template <class F>
int TableLength(const typename F::Map& m, int from = 1) {
  for (int n = from; n < (1 << 20); ++n) {
    bool agrees = true;
    for (int k = 0; k < 64 && agrees; ++k) {
      const auto key = Of<typename F::Key>(k * 7919 + 1);
      agrees = m.Hash(key) == F::Raw(key) % static_cast<unsigned int>(n);
    }
    if (agrees) return n;
  }
  return -1;
}

// Keys in iteration order.
template <class M>
std::vector<int> Keys(const M& m) {
  std::vector<int> keys;
  auto it = m.cBegin();
  while (const auto* key = it.GetKeyAsPtrGoToNext()) keys.push_back(Back(*key));
  return keys;
}

}  // namespace hashmap_test
