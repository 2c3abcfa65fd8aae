// The shared answer state of one request.
#include "http/drivers/http_request.h"

VEKHttpRequestBase::~VEKHttpRequestBase() = default;

int32_t VEKHttpRequest::Release() {
  const int32_t left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}
