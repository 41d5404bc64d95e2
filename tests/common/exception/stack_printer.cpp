// Prints the call stack of stackPrinterInner, its frames named by the resolver program given as
// the argument, else by the one found where it is installed: the subject of the tests of
// stripped and installed programs.
#include <cstdio>
#include <string>

#include "common/exception/stack.h"
#include "common/exception/symbolize.h"

std::string printed;

[[gnu::noinline]] void stackPrinterInner() { printed = common::exception::CurrentStack(); }

[[gnu::noinline]] void stackPrinterOuter() {
  stackPrinterInner();
  printed += "";  // keeps the call from becoming a jump
}

int main(int argc, char** argv) {
  if (argc > 2) return 2;
  if (argc == 2) common::exception::UseFrameResolver(argv[1]);
  stackPrinterOuter();
  std::fputs(printed.c_str(), stdout);
  return 0;
}
