// The one error path: FatalError writes the report and, while scripts run,
// the function-stack dump to standard error, then ExitProgram ends the run.
// The user's break request (SIGINT here) only sets a flag; long-running loops
// poll it with PollBreak and report from ordinary code.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

namespace zvr {

// Writes message and a line end (if message is not null), the dump, and
// exits with status 1.
[[noreturn]] void FatalError(const char* message);
// The two-part report: prefix without a line end, then name as the message.
[[noreturn]] void FatalErrorWithName(const char* prefix, const char* name);

// Releases the heap and package blocks, flushes every stream, ends the process.
// A complete run (status 0) whose standard output could not be written whole
// ends instead with "main: can't write standard output" and status 1.
[[noreturn]] void ExitProgram(int status);

// Stops with "main: can't write standard output" (after a pending break
// request, which a write interrupted by the break signal also fails on).
[[noreturn]] void StandardOutputFailed();
// Called after the machine writes to standard output: a failed write ends
// the run at once, so that output into a full device or a broken pipe is
// never lost silently and an endless program writing there stops.
inline void CheckStandardOutput() {
  if (std::ferror(stdout)) StandardOutputFailed();
}

#ifdef __EMSCRIPTEN__
// In the browser no signal arrives: the page raises the request in memory
// it shares with the machine's worker, and reading the flag asks the page
// every kPagePollInterval-th time (a call out of the machine costs more
// than a poll). Assigning sets the machine's own copy, as a handler would.
class PageBreakFlag {
 public:
  static constexpr uint32_t kPagePollInterval = 128;
  operator int() {
    if (raised_ == 0 && --countdown_ == 0) {
      countdown_ = kPagePollInterval;
      raised_ = AskPage();
    }
    return raised_;
  }
  PageBreakFlag& operator=(int value) {
    raised_ = value;
    return *this;
  }

 private:
  static int AskPage();
  int raised_ = 0;
  uint32_t countdown_ = kPagePollInterval;
};
extern PageBreakFlag gBreakRequested;
#else
// Set by the signal handler; polled by the loops that can run long.
extern volatile std::sig_atomic_t gBreakRequested;
#endif
// 1 once a break request has been acted on; never cleared.
extern int gBreakFlag;

// Installs the SIGINT handler (without SA_RESTART, so that a blocking read
// returns with EINTR and its caller can poll).
void InstallBreakHandler();
// Acts on a break request: the first ends the run with
// "DOSBreakHandler: quitting on user's request"; later ones return at once.
void DOSBreakHandler();

inline void PollBreak() {
  if (gBreakRequested) DOSBreakHandler();
}

}  // namespace zvr
