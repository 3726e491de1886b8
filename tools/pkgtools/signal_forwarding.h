// Running a program as a child process that answers, in place of the tool,
// the signals sent to end a run: SIGINT and SIGQUIT (a break at the
// terminal), SIGTERM and SIGHUP (timeout, a closed terminal, a cancelled
// job). nsc --run runs zvr this way, so that neither zvr nor nsc's
// temporary package outlives a signal sent to nsc alone.
#pragma once

#include <signal.h>

#include <string>

namespace zvr::pkg {

// From its construction to its end, those signals do not end the tool:
// until the child runs they are held back (blocked), and then each is sent
// on to the child, so that one which came while the tool was getting ready
// is not lost. The tool then ends with the child's status, once it has
// cleaned up after it.
class SignalForwarding {
 public:
  SignalForwarding();
  ~SignalForwarding();
  SignalForwarding(const SignalForwarding&) = delete;
  SignalForwarding& operator=(const SignalForwarding&) = delete;

  // Runs `program` with argv and envp (as posix_spawn takes them) and waits
  // for it. Returns its exit status, 128 + the signal's number when a signal
  // ended it, or -1 with `error` ("can't run PROGRAM: reason") when it could
  // not be started or waited for. Runs one child per object.
  int Run(const std::string& program, char* const argv[], char* const envp[], std::string& error);

 private:
  static constexpr int kSignalCount = 4;
  sigset_t savedMask_;                         // the mask before
  struct sigaction savedActions_[kSignalCount];  // the handlers before
};

}  // namespace zvr::pkg
