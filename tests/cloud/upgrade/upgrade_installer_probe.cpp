// A stand-in launcher installer. "install MARKER EXIT SOCKET... PACKAGE": writes its arguments and
// the package's bytes to MARKER, sends the comeback datagram to SOCKET ("-" for none) and exits
// with EXIT. "nobody SOCKET": as the user nobody (started as root), sends the datagram and prints
// "sent" or "refused".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/support/comeback_sender.h"
#include "tests/support/other_user.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "nobody" && argc == 3) {
    if (!vek::test::BecomeNobody()) return 3;
    std::puts(vek::test::SendComeback(argv[2]) ? "sent" : "refused");
    return 0;
  }
  if (mode != "install" || argc < 6) return 2;
  std::ostringstream marker;
  for (int i = 2; i < argc; ++i) marker << "arg=" << argv[i] << "\n";
  std::ifstream package(argv[argc - 1], std::ios::binary);
  marker << "package=" << std::string(std::istreambuf_iterator<char>(package), {}) << "\n";
  std::ofstream(argv[2]) << marker.str();
  if (std::string(argv[4]) != "-") vek::test::SendComeback(argv[4]);
  return std::atoi(argv[3]);
}
