// CAS sign-in services: the checks a caller makes of an answer that may come from the sign-in.
#pragma once

#include <veksys/export.h>

class VEKHttpClient;

// True when the client's last answer carries the identity service's "X-QX-IAM-VERSION" header:
// the request went to the sign-in instead of its target. False only when the header is absent.
VEK_API bool IsRedirectedForLogin(VEKHttpClient& client);
