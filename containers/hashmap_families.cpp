// The exported hash-map families and the int-to-int chain: one instantiation of each template,
// and the destructor that anchors each named class in the library.
#include <veksys/hashmaps.h>

// Explicit instantiations stand in the templates' own namespace (clang insists).
namespace vek {
// Generates the member code of the map templates for the named map classes. A hash map needs two
// instantiations, its MapChain and its HashMapCore, and both must name the same key, value and map
// class; VEKSysTSLinkedMapOfIntToInt has a chain only. The map class is itself a template
// argument, so two maps with equal key and value types still get separate code.
template class MapChain<int, int, VEKSysTSLinkedMapOfIntToInt>;
template class MapChain<int, int, VEKSysTSHashMapOfIntToInt>;
template class MapChain<int, void*, VEKSysTSHashMapOfIntToVoidPtr>;
template class MapChain<VEKSysTSUnicodeString, int, VEKSysTSHashMapOfUnicodeStringToInt>;
template class MapChain<VEKSysTSUnicodeString, int, VEKSysTSMapOfUnicodeStringInt>;
template class MapChain<VEKSysTSUnicodeString, VEKSysTSUnicodeString,
                        VEKSysTSHashMapOfVEKSysTSUnicodeStringToVEKSysTSUnicodeString>;
template class MapChain<VEKSysTSUnicodeString, VEKSysTSUnicodeString, VEKSysTSMapOfUnicodeStringUnicodeString>;
template class HashMapCore<int, int, IntKeyHash, VEKSysTSHashMapOfIntToInt>;
template class HashMapCore<int, void*, IntKeyHash, VEKSysTSHashMapOfIntToVoidPtr>;
// ByteHash folds the key's UTF-16 bytes by 131 and keeps 31 bits: "a" is the bytes 97 and 0, so 97
// * 131 + 0 = 12707.
template class HashMapCore<VEKSysTSUnicodeString, int, ByteHash, VEKSysTSHashMapOfUnicodeStringToInt>;
template class HashMapCore<VEKSysTSUnicodeString, int, ByteHash, VEKSysTSMapOfUnicodeStringInt>;
// Same key and value types as the next map but another hash policy, so hash values must not be
// carried from one to the other.
template class HashMapCore<VEKSysTSUnicodeString, VEKSysTSUnicodeString, ContentHash,
                           VEKSysTSHashMapOfVEKSysTSUnicodeStringToVEKSysTSUnicodeString>;
template class HashMapCore<VEKSysTSUnicodeString, VEKSysTSUnicodeString, ByteHash,
                           VEKSysTSMapOfUnicodeStringUnicodeString>;
}  // namespace vek

// Defaulted outside the class, the destructors are ordinary functions with their one definition
// here.
VEKSysTSLinkedMapOfIntToInt::~VEKSysTSLinkedMapOfIntToInt() = default;
VEKSysTSHashMapOfIntToInt::~VEKSysTSHashMapOfIntToInt() = default;
VEKSysTSHashMapOfIntToVoidPtr::~VEKSysTSHashMapOfIntToVoidPtr() = default;
VEKSysTSHashMapOfUnicodeStringToInt::~VEKSysTSHashMapOfUnicodeStringToInt() = default;
VEKSysTSMapOfUnicodeStringInt::~VEKSysTSMapOfUnicodeStringInt() = default;
VEKSysTSHashMapOfVEKSysTSUnicodeStringToVEKSysTSUnicodeString::
    ~VEKSysTSHashMapOfVEKSysTSUnicodeStringToVEKSysTSUnicodeString() = default;
VEKSysTSMapOfUnicodeStringUnicodeString::~VEKSysTSMapOfUnicodeStringUnicodeString() = default;
