// The next byte of standard input, with reads interrupted by a signal either
// ending the run (the break request) or tried again. Before a read that
// goes to the system for more input, standard output is flushed, so that a
// prompt the program wrote is seen before the program waits for the answer.
// Where the C library
// shows how much of stdin it holds read ahead, a read that would block first
// waits for input with the break signal blocked and checked, and unblocked
// only inside the wait, so that a break arriving just before the read still
// ends the wait at once.
#include "startup/console_input.h"

#include <cerrno>
#include <cstdio>

#if defined(__GLIBC__) && !defined(__EMSCRIPTEN__)
#include <poll.h>
#include <signal.h>
#define ZVR_WAIT_FOR_INPUT 1
#else
#define ZVR_WAIT_FOR_INPUT 0
#endif

#include "startup/fatal.h"

namespace zvr {

namespace {

#if ZVR_WAIT_FOR_INPUT
// Returns once stdin has a byte read ahead or its descriptor is ready (with
// data, an end or an error), acting on a break request made before or
// during the wait.
void WaitForInput() {
  if (stdin->_IO_read_ptr < stdin->_IO_read_end) return;  // a byte read ahead
  if (std::feof(stdin) || fileno(stdin) < 0) return;       // the read will not wait
  sigset_t interrupt, previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  if (sigprocmask(SIG_BLOCK, &interrupt, &previous) != 0) return;
  for (;;) {
    if (gBreakRequested) break;
    pollfd input = {fileno(stdin), POLLIN, 0};
    const int ready = ppoll(&input, 1, nullptr, &previous);
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  PollBreak();
}
#endif

// Writes out what the program has written so far when the next read may
// wait for input. A byte already read ahead is delivered without a flush,
// so that a program reading a file byte by byte does not write its output
// byte by byte. A failed flush ends the run like any failed write.
void FlushBeforeWaiting() {
#if ZVR_WAIT_FOR_INPUT
  if (stdin->_IO_read_ptr < stdin->_IO_read_end) return;
#endif
  std::fflush(stdout);
  CheckStandardOutput();
}

}  // namespace

int ReadInputByte() {
  FlushBeforeWaiting();
  for (;;) {
#if ZVR_WAIT_FOR_INPUT
    WaitForInput();
#endif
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
