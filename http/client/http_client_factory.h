// The one hook through which the library's downloads and uploads (file streams, lock bytes) make
// their HTTP client, so tests can install a client of their own.
#pragma once

#include <veksys/export.h>
#include <veksys/httpclient.h>

namespace vek {

// Builds the client of one transfer; the caller deletes it after the request. Null means no
// client could be made.
using HttpClientFactory = VEKHttpClient* (*)();

// Makes every later transfer build its client with factory (null: the library's own
// VEKHttpClient with no proxy and HTTP 1.1). Returns the factory it replaces. Thread-safe.
VEK_API HttpClientFactory SetFileStreamHttpClientFactory(HttpClientFactory factory);

// The client of the next transfer, from the installed factory; null without memory.
VEKHttpClient* MakeFileStreamHttpClient();

}  // namespace vek
