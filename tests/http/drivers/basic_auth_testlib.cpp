// A stand-in for the outside credentials library: the user "v" with the password "x" for every
// URL, in texts of the C heap as the driver frees them.
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int VEKSysGetUserPwd(const char* url, char** user,
                                                                       char** password) {
  if (url == nullptr || user == nullptr || password == nullptr) return -1;
  *user = strdup("v");
  *password = strdup("x");
  return 0;
}
