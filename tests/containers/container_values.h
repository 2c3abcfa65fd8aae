// Test values for the container families: an element of each element type made from a small
// number, and the number read back, so contents compare as std::vector<int>.
#pragma once

#include <veksys/tsunicodestring.h>
#include <veksys/unicodestring.h>
#include <veksys/vectors.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace container_test {

template <class T>
T Make(int i) {
  if constexpr (std::is_same_v<T, VEKUnicodeString> || std::is_same_v<T, VEKSysTSUnicodeString>) {
    return T(std::to_string(i).c_str());
  } else if constexpr (std::is_same_v<T, VEKSysTSVectorOfBYTE>) {
    T v;  // i bytes, so the length tells the value back
    for (int k = 0; k < i; ++k) v.PutBack(static_cast<unsigned char>(k));
    return v;
  } else {
    return static_cast<T>(i);
  }
}

inline int KeyOf(int v) { return v; }
inline int KeyOf(unsigned char v) { return v; }
inline int KeyOf(unsigned short v) { return v; }
inline int KeyOf(const VEKUnicodeString& s) { return std::atoi(s.ConvertToChar()); }
inline int KeyOf(const VEKSysTSUnicodeString& s) { return std::atoi(s.ConvertToChar()); }
inline int KeyOf(const VEKSysTSVectorOfBYTE& v) { return v.GetLength(); }

// The contents of any vector or list, walked with its const iterator.
template <class C>
std::vector<int> Keys(const C& c) {
  std::vector<int> keys;
  auto it = c.cBegin();
  while (const auto* value = it.GetAsConstPtrGoToNext()) keys.push_back(KeyOf(*value));
  return keys;
}

template <class C>
C Filled(std::initializer_list<int> values) {
  C c;
  for (int v : values) c.PutBack(Make<typename std::remove_cvref_t<decltype(*c.cBegin().GetAsConstPtr())>>(v));
  return c;
}

}  // namespace container_test
