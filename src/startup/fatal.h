// The one error path: FatalError writes the report and, while scripts run,
// the function-stack dump to standard error, then ExitProgram ends the run.
// The user's break request (SIGINT here) only sets a flag; long-running loops
// poll it with PollBreak and report from ordinary code.
#pragma once

#include <csignal>

namespace zvr {

// Writes message and a line end (if message is not null), the dump, and
// exits with status 1.
[[noreturn]] void FatalError(const char* message);
// The two-part report: prefix without a line end, then name as the message.
[[noreturn]] void FatalErrorWithName(const char* prefix, const char* name);

// Releases the heap and package blocks, flushes every stream, ends the process.
[[noreturn]] void ExitProgram(int status);

// Set by the signal handler; polled by the loops that can run long.
extern volatile std::sig_atomic_t gBreakRequested;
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
