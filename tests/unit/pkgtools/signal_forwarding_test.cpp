// Running a child that answers the signals sent to end a run: SIGINT,
// SIGQUIT, SIGTERM and SIGHUP reach the child, whether they come while it
// runs or while the tool is still getting it ready, and the tool lives on to
// return the child's status. Each case runs the tool's side in a forked
// process, so that the signals hit nothing of the test itself.
#include "pkgtools/signal_forwarding.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace zvr::pkg {
namespace {

// Forks a process that sets up the forwarding, tells the test it has (by a
// byte on a pipe), calls `beforeRun`, runs `sh -c script` and ends with
// what Run returned. `sendSignal`, when not 0, is sent to that process once
// it is ready. Returns that process's wait status; `seconds` how long it
// took.
template <typename BeforeRun>
int RunInChild(const char* script, int sendSignal, BeforeRun beforeRun, double& seconds) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  auto start = std::chrono::steady_clock::now();
  pid_t tool = fork();
  if (tool == 0) {
    close(ready[0]);
    SignalForwarding forwarding;
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(99);
    beforeRun();
    char sh[] = "/bin/sh", dashC[] = "-c";
    std::string text = script;
    char* argv[] = {sh, dashC, text.data(), nullptr};
    char* envp[] = {nullptr};
    std::string error;
    int status = forwarding.Run("/bin/sh", argv, envp, error);
    _exit(status < 0 ? 98 : status);
  }
  close(ready[1]);
  char byte;
  bool isReady = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (isReady && sendSignal != 0) {
    usleep(100000);  // the child is most likely running by now
    kill(tool, sendSignal);
  }
  int status = 0;
  waitpid(tool, &status, 0);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status;
}

TEST(SignalForwarding, SignalsThatEndARunReachTheChild) {
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    double seconds = 0;
    int status = RunInChild("exec sleep 20", signal, [] {}, seconds);
    ASSERT_TRUE(WIFEXITED(status)) << "the tool itself was ended by signal " << signal;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_LT(seconds, 10);
  }
}

// A signal that comes before the child exists is held back and given to
// the child as soon as it runs, not lost.
TEST(SignalForwarding, SignalBeforeTheChildRunsIsNotLost) {
  double seconds = 0;
  int status = RunInChild("exec sleep 20", 0, [] { raise(SIGTERM); }, seconds);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_LT(seconds, 10);
}

TEST(SignalForwarding, ChildsStatusAndFailureToStart) {
  double seconds = 0;
  int status = RunInChild("exit 3", 0, [] {}, seconds);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);

  struct sigaction before, after;
  sigaction(SIGTERM, nullptr, &before);
  {
    SignalForwarding forwarding;
    char name[] = "missing";
    char* argv[] = {name, nullptr};
    char* envp[] = {nullptr};
    std::string error;
    EXPECT_EQ(forwarding.Run("/no/such/program", argv, envp, error), -1);
    EXPECT_EQ(error, "can't run /no/such/program: No such file or directory");
  }
  // The tool's own handling of the signals is back afterwards.
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGTERM));
}

}  // namespace
}  // namespace zvr::pkg
