// Forwarding the signals that end a run to a child process (see
// signal_forwarding.h).
#include "pkgtools/signal_forwarding.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace zvr::pkg {

namespace {

constexpr int kForwardedSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The running child, 0 when there is none (before it starts, after it has
// been waited for), read by the handler.
volatile std::sig_atomic_t gChild = 0;

extern "C" void ForwardSignal(int signal) {
  pid_t child = static_cast<pid_t>(gChild);
  if (child > 0) kill(child, signal);
}

sigset_t ForwardedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kForwardedSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

static_assert(sizeof kForwardedSignals / sizeof kForwardedSignals[0] == 4);

SignalForwarding::SignalForwarding() {
  sigset_t set = ForwardedSet();
  sigprocmask(SIG_BLOCK, &set, &savedMask_);
  struct sigaction forward = {};
  forward.sa_handler = ForwardSignal;
  forward.sa_mask = set;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kForwardedSignals[i], &forward, &savedActions_[i]);
}

SignalForwarding::~SignalForwarding() {
  sigset_t set = ForwardedSet();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  gChild = 0;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kForwardedSignals[i], &savedActions_[i], nullptr);
  sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
}

int SignalForwarding::Run(const std::string& program, char* const argv[], char* const envp[], std::string& error) {
  // The child starts with the tool's mask from before, so that it is not
  // deaf to what it is sent.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &savedMask_);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child;
  int failure = posix_spawn(&child, program.c_str(), nullptr, &attributes, argv, envp);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) {
    error = "can't run " + program + ": " + std::strerror(failure);
    return -1;
  }
  gChild = child;
  // What was held back reaches the child now.
  sigset_t set = ForwardedSet();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);

  // Waited for without reaping first: until the child is reaped its number
  // can't be given to another process, so a signal forwarded meanwhile
  // reaches no stranger.
  siginfo_t info;
  int waited;
  while ((waited = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
  }
  int waitError = errno;
  sigprocmask(SIG_BLOCK, &set, nullptr);
  gChild = 0;
  int status = 0;
  pid_t reaped;
  while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0 || reaped < 0) {
    error = "lost " + program + ": " + std::strerror(waited < 0 ? waitError : errno);
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace zvr::pkg
