// Helper process for the reader's trace tests: runs one reading operation of a QELSysJSON
// document, so that its "QELSysJSON" channel is set up from this process's own environment.
// Reports on standard output begin with "probe:"; trace lines go where the configuration sends them.
//   json_trace_probe load|traverse|tokenize|tokenize-unbounded|walk <text>
#include <veksys/jsonreader.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/wait/thread_info.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  char* text = argv[2];
  std::printf("probe:tid=%016zX\n", static_cast<size_t>(vek::platform::CurrentThreadId()));
  std::fflush(stdout);
  HRESULT hr = E_UNEXPECTED;
  {
    QELSysJSON document;
    if (mode == "load") {
      QELSysJSONValue value;
      hr = document.Load(value, text);
    } else if (mode == "traverse") {
      QELSysJSONTraverse traverse;
      hr = document.Parse(text, traverse);
    } else if (mode == "tokenize") {
      QELSysJSONTokenizer tokenizer;
      hr = document.Parse(tokenizer, text, std::strlen(text));
    } else if (mode == "tokenize-unbounded") {
      QELSysJSONTokenizer tokenizer;
      hr = document.Parse(tokenizer, text);
    } else if (mode == "walk") {
      QELSysJSONWalker walker;
      hr = document.Walk(walker, text);
    } else {
      return 2;
    }
  }
  std::printf("probe:hr=%08X\n", static_cast<unsigned>(hr));
  return 0;
}
