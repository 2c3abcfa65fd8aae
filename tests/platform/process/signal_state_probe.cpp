// Helper process for the spawn tests: reports the signal state it started with. Exit code: bit 0
// when any signal is blocked, bit 1 when SIGUSR1 is ignored; 64 when the state cannot be read.
#include <csignal>
#include <cstdio>

int main() {
  sigset_t blocked;
  if (sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0) return 64;
  int code = 0;
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&blocked, s) == 1) code |= 1;
  struct sigaction action{};
  if (sigaction(SIGUSR1, nullptr, &action) != 0) return 64;
  if (action.sa_handler == SIG_IGN) code |= 2;
  return code;
}
