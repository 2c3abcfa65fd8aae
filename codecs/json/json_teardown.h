// Destroying JSON subtrees in one walk: direct calls instead of a destructor per element, texts
// and blocks returned in batches. Used by the element destructors.
#pragma once

#include <vector>

#include <veksys/json.h>

namespace vek::json {

// Destroy a value's parts (nodes made by NewNode) with everything below them and return their
// blocks; null parts are skipped.
void DestroyParts(QELSysJSONArray* array, QELSysJSONObject* object) noexcept;

// Destroy the elements and return the storage; the vector is left empty, without storage.
void DestroyStorage(std::vector<QELSysJSONValue>& items) noexcept;
void DestroyStorage(std::vector<QELSysJSONPair>& items) noexcept;

}  // namespace vek::json
