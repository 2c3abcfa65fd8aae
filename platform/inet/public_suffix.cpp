// The public-suffix list through libpsl, loaded once.
#include "platform/inet/public_suffix.h"

#include <libpsl.h>

#include <string>

namespace vek::platform {
namespace {

const psl_ctx_t* List() {
  // psl_latest reads the newer of the given file and the built-in list's source.
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

}  // namespace

bool IsPublicSuffix(std::string_view domain) {
  const psl_ctx_t* list = List();
  if (list == nullptr || domain.empty()) return false;
  const std::string text(domain);
  return psl_is_public_suffix2(list, text.c_str(), PSL_TYPE_ANY) != 0;
}

}  // namespace vek::platform
