// Child program: QELSysTSVector when allocations fail (first chunk, a new chunk, a copy).
#include <veksys/tsvector.h>

#include <cstdint>

#include "tests/support/failing_allocations.h"

namespace {

void* E(int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + 16 * i)); }

}  // namespace

int main() {
  using vek::test::Check;
  using vek::test::FailAllocations;
  {
    // Armed before the constructor runs, so the vector starts without a chunk and each call below
    // has to cope with that.
    FailAllocations(0, 1);  // the first chunk
    QELSysTSVector v(10);
    Check(v.Insert(E(1)) == -1, "insert without a first chunk");
    void* occupant = nullptr;
    Check(v.TryInsertAt(0, E(1), occupant) == -1, "try-insert without a first chunk");
    Check(v.GetElementAt(0) == nullptr, "get without a first chunk");
    Check(v.Size() == 0, "size without a first chunk");
    QELSysTSVector::QELSysTSVectorIterator it = v.begin();
    // The dereference has to come first: with nothing to yield, it is what moves the iterator to
    // its end.
    Check(*it == nullptr && it == v.end(), "walk without a first chunk");
    // Only one allocation was set to fail, yet the vector stays unusable: growing it later does
    // not supply the first chunk.
    v.Reallocate(50);
    Check(v.Insert(E(1)) == -1, "reallocate without a first chunk");
  }
  {
    QELSysTSVector v(10);
    for (int i = 0; i < 10; ++i) v.Insert(E(i));
    FailAllocations(0, 1);  // the second chunk
    Check(v.Insert(E(10)) == -1, "insert without a new chunk");
    Check(v.Size() == 10, "size after a failed insert");
    Check(v.Insert(E(10)) == 10, "insert once memory is back");
    FailAllocations(0, 1);  // the copy itself
    // Starts non-null, so the null seen afterwards proves that Duplicate overwrote it.
    QELSysTSVector* copy = &v;
    v.Duplicate(copy);
    Check(copy == nullptr, "duplicate without memory");
    // Lets one allocation, the copy object, succeed and fails the next.
    FailAllocations(1, 1);  // the copy's chunk
    v.Duplicate(copy);
    Check(copy == nullptr, "duplicate without memory for its chunk");
    v.Duplicate(copy);
    Check(copy != nullptr && copy->Size() == 11 && copy->GetElementAt(10) == E(10), "duplicate");
    delete copy;
  }
  return vek::test::g_failures != 0;
}
