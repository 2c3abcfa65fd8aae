// Fetches a login ticket from the content server argv[1] with the HTTP and SIDL channels tracing to
// the standard error, and prints "probe:ticket=<ticket>" on the standard output.
#include <cstdio>

#include <veksys/loginticket.h>
#include <veksys/trace.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int created = 0;
  if (QELSysTraceCreateManager("-E HTTP InternetInfo TessivoTools", &created) != 0) return 3;
  VEKUnicodeString ticket, message, message2;
  const HRESULT result =
      QELSysGetLoginTicketAuth(VEKUnicodeString(argv[1]), "u", "r.o.p", "", ticket, message, message2);
  std::printf("probe:result=%08x\nprobe:ticket=%s\n", unsigned(result), ticket.IsEmpty() ? "" : ticket.ConvertToChar());
  std::fflush(stdout);
  QELSysTraceDestroyManager();
  return 0;
}
