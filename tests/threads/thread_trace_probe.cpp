// Child program: runs one thread object through its life with the thread debug trace on stderr.
#include <veksys/thrdebug.h>
#include <veksys/threads.h>

#include <cstdio>

namespace {
int Three(void*) { return 3; }
}  // namespace

int main() {
  VEKThrDebugInit();
  auto* t = new VEKThreads("traced");
  t->SetFunction(Three, nullptr);
  std::printf("run=%d\n", t->Run());
  t->Join();
  std::fprintf(stderr, "--second join--\n");
  t->Join();
  std::fprintf(stderr, "--after second join--\n");
  char message[] = "hello";
  t->EmitTrace(message);
  std::printf("code=%d status=%u\n", t->GetThreadReturnCode(), t->GetStatus());
  delete t;
  return 0;
}
