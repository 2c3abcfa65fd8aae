// The exported set families: one instantiation of the set template each, and the destructor
// that anchors each named class in the library.
#include <veksys/sets.h>

using veksys::containers::ChainCore;
using veksys::containers::SetCore;

// Explicit instantiations stand in the templates' own namespace (clang insists).
namespace veksys::containers {
template class ChainCore<int, VEKSysTSSetOfInt>;
template class ChainCore<int, VEKSysTSHashSetOfInt>;
template class ChainCore<int, VEKSysTSLinkedSetOfInt>;
template class SetCore<VEKSysTSSetOfInt>;
template class SetCore<VEKSysTSHashSetOfInt>;
template class SetCore<VEKSysTSLinkedSetOfInt>;
}  // namespace veksys::containers

VEKSysTSSetOfInt::~VEKSysTSSetOfInt() = default;
VEKSysTSHashSetOfInt::~VEKSysTSHashSetOfInt() = default;
VEKSysTSLinkedSetOfInt::~VEKSysTSLinkedSetOfInt() = default;
