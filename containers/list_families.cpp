// The exported list families: one instantiation of the list template each, and the destructor
// that anchors each named class in the library.
#include <veksys/lists.h>

using vek::ChainCore;
using vek::ListCore;

// Explicit instantiations stand in the templates' own namespace (clang insists).
namespace vek {
template class ChainCore<int, VEKSysTSListOfInt>;
template class ChainCore<int, VEKSysTSLinkedListOfInt>;
template class ChainCore<VEKSysTSUnicodeString, VEKSysTSListOfUnicodeString>;
template class ChainCore<VEKSysTSVectorOfBYTE, VEKSysTSListOfVectorOfBYTE>;
template class ListCore<int, VEKSysTSListOfInt>;
template class ListCore<int, VEKSysTSLinkedListOfInt>;
template class ListCore<VEKSysTSUnicodeString, VEKSysTSListOfUnicodeString>;
template class ListCore<VEKSysTSVectorOfBYTE, VEKSysTSListOfVectorOfBYTE>;
}  // namespace vek

VEKSysTSListOfInt::~VEKSysTSListOfInt() = default;
VEKSysTSLinkedListOfInt::~VEKSysTSLinkedListOfInt() = default;
VEKSysTSListOfUnicodeString::~VEKSysTSListOfUnicodeString() = default;
VEKSysTSListOfVectorOfBYTE::~VEKSysTSListOfVectorOfBYTE() = default;
