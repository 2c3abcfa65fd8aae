// The exported vector families: one instantiation of the vector template each, and the
// destructor that anchors each named class in the library.
#include <veksys/vectors.h>

using vek::PlainElements;
using vek::StringElements;
using vek::VectorCore;

// Explicit instantiations stand in the templates' own namespace (clang insists).
namespace vek {
template class VectorCore<int, PlainElements<int>, VEKSysTSVectorOfInt>;
template class VectorCore<int, PlainElements<int>, VEKSysTSArrayListOfInt>;
template class VectorCore<unsigned char, PlainElements<unsigned char>, VEKSysTSVectorOfBYTE>;
template class VectorCore<unsigned char, PlainElements<unsigned char>, VEKSysTSVectorOfBoolean>;
template class VectorCore<unsigned short, PlainElements<unsigned short>, VEKSysTSVectorOfVEKUC2Bytes>;
template class VectorCore<VEKSysTSUnicodeString, StringElements<VEKSysTSUnicodeString>, VEKSysTSVectorOfUnicodeString>;
template class VectorCore<VEKUnicodeString, StringElements<VEKUnicodeString>, QELVectorOfUnicodeString>;
}  // namespace vek

VEKSysTSVectorOfInt::~VEKSysTSVectorOfInt() = default;
VEKSysTSArrayListOfInt::~VEKSysTSArrayListOfInt() = default;
VEKSysTSVectorOfBYTE::~VEKSysTSVectorOfBYTE() = default;
VEKSysTSVectorOfBoolean::~VEKSysTSVectorOfBoolean() = default;
VEKSysTSVectorOfVEKUC2Bytes::~VEKSysTSVectorOfVEKUC2Bytes() = default;
VEKSysTSVectorOfUnicodeString::~VEKSysTSVectorOfUnicodeString() = default;
QELVectorOfUnicodeString::~QELVectorOfUnicodeString() = default;
