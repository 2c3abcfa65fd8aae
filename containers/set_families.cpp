// The exported set families: one instantiation of the set template each, and the destructor
// that anchors each named class in the library.
#include <veksys/sets.h>

using vek::ChainCore;
using vek::SetCore;

// Explicit instantiations stand in the templates' own namespace (clang insists).
namespace vek {
template class ChainCore<int, VEKSysTSSetOfInt>;
template class ChainCore<int, VEKSysTSHashSetOfInt>;
template class ChainCore<int, VEKSysTSLinkedSetOfInt>;
template class SetCore<VEKSysTSSetOfInt>;
template class SetCore<VEKSysTSHashSetOfInt>;
template class SetCore<VEKSysTSLinkedSetOfInt>;
}  // namespace vek

VEKSysTSSetOfInt::~VEKSysTSSetOfInt() = default;
VEKSysTSHashSetOfInt::~VEKSysTSHashSetOfInt() = default;
VEKSysTSLinkedSetOfInt::~VEKSysTSLinkedSetOfInt() = default;
