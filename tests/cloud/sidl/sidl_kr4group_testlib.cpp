// Stand-in for the group library KR4GROUP: its UI locale for HTTP requests is "fr-FR".
#include <veksys/export.h>
#include <veksys/unicodestring.h>

extern "C" VEK_API long QELGetUILocaleNameForHttp(VEKUnicodeString& name) {
  name = "fr-FR";
  return 0;
}
