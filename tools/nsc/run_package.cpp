// Running a compiled package with zvr: the temporary file, finding zvr, and
// the child process (see run_package.h).
#include "nsc/run_package.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "pkgtools/signal_forwarding.h"
#include "pkgtools/tool_command_line.h"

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

// Whether zvr takes the argument as a package although it begins with the
// switch character, as it does for an absolute path under '/'.
bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The switch character as zvr reads it: the first byte of SWITCHAR, '/'
// when it is unset, empty, or a byte above 0x7F (which begins a character
// of several bytes, or is 0xFF, the answer of no setting).
char ZvrSwitchCharacter() {
  const char* setting = std::getenv("SWITCHAR");
  if (setting != nullptr && setting[0] != 0 && static_cast<unsigned char>(setting[0]) < 0x80) return setting[0];
  return '/';
}

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// Whether zvr reads text as the heap size it says: decimal digits (after
// spaces and a '+', as zvr allows them) making 1 to 65535. zvr itself keeps
// the low 16 bits of any number and stops at the first other character, so
// that 100000 would quietly be 34464 and 65536 no heap at all.
bool IsHeapSize(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return false;
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    if (value > 65535) return false;
  }
  return value >= 1;
}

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

std::string ZvrOptionsProblem(const std::vector<std::string>& zvrOptions) {
  // zvr's own walk over its arguments: a package is what does not begin
  // with the switch character or names a regular file; H, I and O take the
  // next argument as their value, whatever it is.
  char switchCharacter = ZvrSwitchCharacter();
  for (size_t i = 0; i < zvrOptions.size(); ++i) {
    const std::string& argument = zvrOptions[i];
    if (argument.empty() || argument[0] != switchCharacter || IsRegularFile(argument)) continue;
    char letter = argument.size() > 1 ? UpperCase(argument[1]) : 0;
    if (letter != 'H' && letter != 'I' && letter != 'O') continue;
    if (i + 1 == zvrOptions.size()) return "zvr option " + pkg::DisplayName(argument) + " needs a value";
    const std::string& value = zvrOptions[++i];
    if (letter == 'H' && !IsHeapSize(value)) {
      return "zvr option " + pkg::DisplayName(argument) + " " + pkg::DisplayName(value) +
             ": the heap size is 1 to 65535 bytes";
    }
  }
  return "";
}

int RunPackage(const std::string& zvr, const std::vector<uint8_t>& package,
               const std::vector<std::string>& zvrOptions) {
  // Signals that end a run are held back from here on and go to zvr once it
  // runs, so that nsc always lives to remove its temporary package.
  zvr::pkg::SignalForwarding forwarding;
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  std::string path = folder + "/nsc-run-XXXXXX.pkg";
  int fd = mkstemps(path.data(), 4);
  if (fd < 0) {
    std::cerr << "nsc: can't create a temporary package in " << folder << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  // A file-size limit makes the write fail (and the file be removed) rather
  // than end nsc.
  struct sigaction ignore = {}, savedFileSize;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &savedFileSize);
  bool written = true;
  for (size_t done = 0; done < package.size() && written;) {
    ssize_t n = write(fd, package.data() + done, package.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  written = close(fd) == 0 && written;
  sigaction(SIGXFSZ, &savedFileSize, nullptr);
  if (!written) {
    std::cerr << "nsc: can't write the temporary package " << path << "\n";
    unlink(path.c_str());
    return 1;
  }

  std::vector<std::string> args = {zvr};
  args.insert(args.end(), zvrOptions.begin(), zvrOptions.end());
  args.push_back(path);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"ZVR_SOURCE_POSITIONS=1"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ZVR_SOURCE_POSITIONS=", 21) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string error;
  int status = forwarding.Run(zvr, argv.data(), envp.data(), error);
  if (status < 0) {
    std::cerr << "nsc: " << error << "\n";
    status = 1;
  }
  unlink(path.c_str());
  return status;
}

}  // namespace zvr::nsc
