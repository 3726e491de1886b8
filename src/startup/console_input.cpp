// The next byte of standard input, with reads interrupted by a signal either
// ending the run (the break request) or tried again.
#include "startup/console_input.h"

#include <cerrno>
#include <cstdio>

#include "startup/fatal.h"

namespace zvr {

int ReadInputByte() {
  for (;;) {
    errno = 0;
    const int c = std::getc(stdin);
    if (c != EOF) return c;
    if (!std::ferror(stdin) || errno != EINTR) {
      PollBreak();
      return EOF;
    }
    std::clearerr(stdin);
    PollBreak();
  }
}

}  // namespace zvr
