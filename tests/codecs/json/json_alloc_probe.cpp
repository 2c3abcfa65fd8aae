// Helper process: fails each allocation of the JSON copy assignments in turn (arrays, objects and
// values whose parts carry element lists) and checks that no exception leaves them and that the
// source stays whole. Exit code 0 when every check held.
#include <veksys/json.h>
#include <veksys/jsonreader.h>

#include "tests/support/failing_allocations.h"

#include <cstdio>
#include <string>

using vek::test::Check;
using vek::test::FailAllocations;

namespace {

QELSysJSONArray SourceArray() {
  QELSysJSONArray array;
  for (int i = 0; i < 6; ++i) array.Add(QELSysJSONValue(QELSysJSONArray()));
  array.Add(QELSysJSONValue());
  array.GetValues();  // the element list, which a copy copies as well
  return array;
}

QELSysJSONObject SourceObject() {
  QELSysJSONObject object;
  for (int i = 0; i < 6; ++i) object.Add(QELSysJSONPair(("k" + std::to_string(i)).c_str(), i));
  object.GetPairs();
  return object;
}

// Runs assign with the allocation at position k failing, for every k until one run meets no
// failure; true when no exception escaped any of them.
template <class Assign>
bool EveryFailureStaysInside(Assign assign, const char* what) {
  for (int k = 0; k < 10000; ++k) {
    bool escaped = false;
    FailAllocations(k, 1);
    try {
      assign();
    } catch (...) {
      escaped = true;
    }
    const bool untouched = vek::test::g_failNext == 1;  // no allocation failed: all were tried
    FailAllocations(0, 0);
    if (escaped) {
      std::printf("exception escaped %s at allocation %d\n", what, k);
      return false;
    }
    if (untouched) return true;
  }
  return false;
}

// Loads text with the allocation at position k failing, for every k: a load either fails with
// E_POINTER or succeeds with the whole tree, never with a container left empty.
bool LoadsWholeOrFail(const char* text) {
  QELSysJSON document;
  VEKUnicodeString expected;
  {
    QELSysJSONValue value;
    if (document.Load(value, text) != S_OK) return false;
    value.ChildSaveAsJSON(expected, true, VEKUnicodeString());
  }
  for (int k = 0; k < 10000; ++k) {
    QELSysJSONValue value;
    FailAllocations(k, 1);
    const HRESULT hr = document.Load(value, text);
    const bool untouched = vek::test::g_failNext == 1;
    FailAllocations(0, 0);
    if (hr == S_OK) {
      VEKUnicodeString written;
      value.ChildSaveAsJSON(written, true, VEKUnicodeString());
      if (!(written == expected)) {
        std::printf("a load with allocation %d failing succeeded with a different tree\n", k);
        return false;
      }
    } else if (hr != E_POINTER) {
      std::printf("a load with allocation %d failing gave %08x\n", k, unsigned(hr));
      return false;
    }
    if (untouched) return true;
  }
  return false;
}

}  // namespace

int main() {
  QELSysJSONArray array = SourceArray();
  QELSysJSONObject object = SourceObject();
  QELSysJSONValue arrayValue(array);
  QELSysJSONValue objectValue(object);
  arrayValue.ToArray().GetValues();
  objectValue.ToObject().GetPairs();

  Check(EveryFailureStaysInside([&] { QELSysJSONArray target; target = array; }, "the array copy"),
        "array copy assignment");
  Check(EveryFailureStaysInside([&] { QELSysJSONObject target; target = object; }, "the object copy"),
        "object copy assignment");
  Check(EveryFailureStaysInside([&] { QELSysJSONValue target; target = arrayValue; }, "the value copy"),
        "value copy assignment of an array");
  Check(EveryFailureStaysInside([&] { QELSysJSONValue target; target = objectValue; }, "the value copy"),
        "value copy assignment of an object");
  Check(array.Count() == 7 && object.Count() == 6, "the sources stay whole");
  Check(LoadsWholeOrFail(R"([{"a":[1,{"b":[]}],"c":{"d":{"e":"text"}}},[[],{}],{"f":[true,null]}])"),
        "loads under failing allocations");
  return vek::test::g_failures != 0;
}
