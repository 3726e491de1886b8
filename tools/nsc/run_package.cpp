// Running a compiled package with zvr: the temporary file, finding zvr, and
// the child process (see run_package.h).
#include "nsc/run_package.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

// Turns a package held in memory into a run of zvr: the bytes go to a temporary file, posix_spawn
// starts the program on it, and the child's end becomes the return value. While the child lives, a
// scoped object routes signals to it through gChild, the one piece of state shared with the signal
// handler. Once the file is written, it is unlinked whether or not the spawn succeeds.
extern char** environ;

namespace zvr::nsc {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// With no slash the result is "."; "/usr/bin/nsc" gives "/usr/bin", and "/nsc" keeps the root as
// "/".
std::string Folder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// The child's process id, or 0 for none; the handler must test it, since kill with 0 would signal
// nsc's whole process group.
volatile std::sig_atomic_t gChild = 0;

extern "C" void ForwardSignal(int signal) {
  if (gChild > 0) kill(static_cast<pid_t>(gChild), signal);
}

// While it lives, SIGINT and SIGQUIT sent to nsc go on to zvr, which
// answers the user's break itself (from a terminal, zvr has its own copy
// too, and acts on the first).
class ForwardInterrupts {
 public:
  ForwardInterrupts() {
    struct sigaction forward = {};
    forward.sa_handler = ForwardSignal;
    sigemptyset(&forward.sa_mask);
    sigaction(SIGINT, &forward, &savedInt_);
    sigaction(SIGQUIT, &forward, &savedQuit_);
  }
  ~ForwardInterrupts() {
    // Cleared before the old handlers return, so a signal landing in between is not sent to a
    // child already waited for.
    gChild = 0;
    sigaction(SIGINT, &savedInt_, nullptr);
    sigaction(SIGQUIT, &savedQuit_, nullptr);
  }
  ForwardInterrupts(const ForwardInterrupts&) = delete;
  ForwardInterrupts& operator=(const ForwardInterrupts&) = delete;

 private:
  struct sigaction savedInt_;
  struct sigaction savedQuit_;
};

}  // namespace

std::string FindZvrBeside(const char* argv0) {
  char self[4096];
  // readlink adds no terminating zero, so one byte is kept back for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = 0;
    std::string candidate = Folder(self) + "/zvr";
    if (IsExecutableFile(candidate)) return candidate;
  }
  // Without a slash, argv0 is a bare command name and tells nothing of the folder.
  if (argv0 != nullptr && std::strchr(argv0, '/') != nullptr) {
    std::string candidate = Folder(argv0) + "/zvr";
    if (IsExecutableFile(candidate)) return candidate;
  }
  return "";
}

int RunPackage(const std::string& zvr, const std::vector<uint8_t>& package,
               const std::vector<std::string>& zvrOptions) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  std::string path = folder + "/nsc-run-XXXXXX.pkg";
  // Replaces the X's in path itself; 4 is the length of ".pkg".
  int fd = mkstemps(path.data(), 4);
  if (fd < 0) {
    std::cerr << "nsc: can't create a temporary package in " << folder << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  bool written = true;
  // A write may take only part of the bytes, so done advances by what was accepted; an empty
  // package skips the loop and counts as written.
  for (size_t done = 0; done < package.size() && written;) {
    ssize_t n = write(fd, package.data() + done, package.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  // close comes first in the condition so that the descriptor is released even after a failed
  // write.
  written = close(fd) == 0 && written;
  if (!written) {
    std::cerr << "nsc: can't write the temporary package " << path << "\n";
    unlink(path.c_str());
    return 1;
  }

  std::vector<std::string> args = {zvr};
  args.insert(args.end(), zvrOptions.begin(), zvrOptions.end());
  args.push_back(path);
  std::vector<char*> argv;
  // These pointers lead into args, which must not change until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"ZVR_SOURCE_POSITIONS=1"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ZVR_SOURCE_POSITIONS=", 21) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int status = 1;
  {
    ForwardInterrupts forward;
    pid_t child;
    // posix_spawn returns its error number instead of setting errno.
    int error = posix_spawn(&child, zvr.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (error == 0) gChild = child;
    if (error != 0) {
      std::cerr << "nsc: can't run " << zvr << ": " << std::strerror(error) << "\n";
    } else {
      int waited = 0;
      pid_t done;
      // The handlers are installed without SA_RESTART, so a forwarded signal can interrupt the
      // wait, which then resumes.
      while ((done = waitpid(child, &waited, 0)) < 0 && errno == EINTR) {
      }
      if (done < 0) {
        std::cerr << "nsc: lost " << zvr << ": " << std::strerror(errno) << "\n";
      } else if (WIFEXITED(waited)) {
        status = WEXITSTATUS(waited);
      } else if (WIFSIGNALED(waited)) {
        // SIGINT, signal 2, gives 130, as in a shell.
        status = 128 + WTERMSIG(waited);
      }
    }
  }
  unlink(path.c_str());
  return status;
}

}  // namespace zvr::nsc
