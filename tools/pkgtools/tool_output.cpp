// Writing a tool's output whole (see tool_output.h): standard output, a
// file replaced through a temporary file beside it, or a device, FIFO or
// link written through.
#include "pkgtools/tool_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

#include "pkgtools/tool_command_line.h"

namespace zvr::pkg {

namespace {

// The signals whose default action ends the tool, and that a temporary
// file must not outlive.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The temporary file's path, for the signal handler: a fixed buffer, since
// a handler may not allocate. Empty when there is no temporary file.
char gTemporaryPath[4096];

extern "C" void RemoveTemporaryAndEnd(int signal) {
  if (gTemporaryPath[0] != 0) unlink(gTemporaryPath);
  std::signal(signal, SIG_DFL);
  raise(signal);  // delivered when the handler returns, now by default
}

// Blocks the ending signals while it lives, so that the temporary file's
// path and its existence change together.
class BlockEndingSignals {
 public:
  BlockEndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kEndingSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~BlockEndingSignals() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  BlockEndingSignals(const BlockEndingSignals&) = delete;
  BlockEndingSignals& operator=(const BlockEndingSignals&) = delete;

 private:
  sigset_t saved_;
};

// While it lives, SIGXFSZ is ignored (a write past the file-size limit then
// fails with EFBIG and is reported), and, when `removeTemporary`, the ending
// signals remove gTemporaryPath before they end the tool (those that were
// ignored stay ignored).
class WriteSignals {
 public:
  explicit WriteSignals(bool removeTemporary) : removeTemporary_(removeTemporary) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &savedFileSize_);
    if (!removeTemporary_) return;
    for (size_t i = 0; i < kSignalCount; ++i) {
      sigaction(kEndingSignals[i], nullptr, &saved_[i]);
      if (saved_[i].sa_handler == SIG_IGN) continue;
      struct sigaction remove = {};
      remove.sa_handler = RemoveTemporaryAndEnd;
      sigemptyset(&remove.sa_mask);
      for (int s : kEndingSignals) sigaddset(&remove.sa_mask, s);
      sigaction(kEndingSignals[i], &remove, nullptr);
    }
  }
  ~WriteSignals() {
    sigaction(SIGXFSZ, &savedFileSize_, nullptr);
    if (!removeTemporary_) return;
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kEndingSignals[i], &saved_[i], nullptr);
  }
  WriteSignals(const WriteSignals&) = delete;
  WriteSignals& operator=(const WriteSignals&) = delete;

 private:
  static constexpr size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
  bool removeTemporary_;
  struct sigaction savedFileSize_;
  struct sigaction saved_[kSignalCount];
};

// Makes the file `path` names, its trailing XXXXXX replaced by letters and
// digits that name no existing file, as mkstemp does but with the mode of
// any new file: 0666, less the umask as open applies it.
int MakeTemporaryFile(char* path) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::minstd_rand random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  char* tail = path + std::strlen(path) - 6;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    for (int i = 0; i < 6; ++i) tail[i] = kLetters[random() % (sizeof kLetters - 1)];
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string CantCreate(const std::string& name, int error) {
  return "can't create " + DisplayName(name) + ": " + std::strerror(error);
}

std::string CantWrite(const std::string& name) { return "can't write " + DisplayName(name); }

bool WriteStandardOutput(std::string_view bytes, std::string& error) {
  WriteSignals signals(false);
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  written = std::fflush(stdout) == 0 && written;
  if (!written) error = CantWrite("-");
  return written;
}

// An existing output that is not a plain regular file: written in place.
bool WriteThrough(const std::string& name, std::string_view bytes, std::string& error) {
  WriteSignals signals(false);
  int fd = AboveStandardStreams(open(name.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
  if (fd < 0) {
    error = CantCreate(name, errno);
    return false;
  }
  bool written = WriteAll(fd, bytes);
  written = close(fd) == 0 && written;
  if (!written) error = CantWrite(name);
  return written;
}

// A new file, or a regular file replaced (`existing` its status): written
// to a temporary file in its folder, which is renamed over it when complete.
bool WriteReplacing(const std::string& name, const struct stat* existing, std::string_view bytes,
                    std::string& error) {
  if (existing != nullptr && access(name.c_str(), W_OK) != 0) {
    error = CantCreate(name, errno);
    return false;
  }
  size_t slash = name.find_last_of('/');
  std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string pattern = folder + "." + base.substr(0, 200) + ".XXXXXX";
  if (pattern.size() >= sizeof gTemporaryPath) {
    error = CantCreate(name, ENAMETOOLONG);
    return false;
  }

  WriteSignals signals(true);
  int fd;
  {
    BlockEndingSignals blocked;
    std::memcpy(gTemporaryPath, pattern.c_str(), pattern.size() + 1);
    fd = MakeTemporaryFile(gTemporaryPath);
    bool made = fd >= 0;
    fd = AboveStandardStreams(fd);
    if (fd < 0) {
      int reason = errno;
      if (made) unlink(gTemporaryPath);
      gTemporaryPath[0] = 0;
      error = CantCreate(name, reason);
      return false;
    }
  }
  // A new file keeps the mode it was made with; a file replaced passes its
  // own on.
  bool written = true;
  if (existing != nullptr) {
    mode_t mode = existing->st_mode & 07777;
    if (existing->st_uid != geteuid() || existing->st_gid != getegid()) {
      // Keeping the owner works for root only; a file then owned by the
      // user who replaced it is what any editor leaves, too.
      if (fchown(fd, existing->st_uid, existing->st_gid) != 0) mode &= 0777;
    }
    written = fchmod(fd, mode) == 0;
  }
  written = WriteAll(fd, bytes) && written;
  written = close(fd) == 0 && written;

  BlockEndingSignals blocked;
  if (written && rename(gTemporaryPath, name.c_str()) != 0) written = false;
  if (!written) {
    unlink(gTemporaryPath);
    error = CantWrite(name);
  }
  gTemporaryPath[0] = 0;
  return written;
}

}  // namespace

bool WriteOutput(const std::string& name, std::string_view bytes, std::string& error) {
  if (name == "-") return WriteStandardOutput(bytes, error);
  if (name.empty()) {
    error = CantCreate(name, ENOENT);
    return false;
  }
  struct stat info;
  if (lstat(name.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      error = CantCreate(name, errno);
      return false;
    }
    return WriteReplacing(name, nullptr, bytes, error);
  }
  if (S_ISREG(info.st_mode)) return WriteReplacing(name, &info, bytes, error);
  return WriteThrough(name, bytes, error);
}

bool WriteOutput(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error) {
  return WriteOutput(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

bool WouldOverwriteInput(const std::string& output, const std::string& inputName, const FileIdentity& input,
                         std::string& error) {
  bool same = output == inputName && output != "-";
  if (!same && input.known) {
    struct stat info;
    bool found = output == "-" ? fstat(STDOUT_FILENO, &info) == 0 : stat(output.c_str(), &info) == 0;
    same = found && info.st_dev == input.device && info.st_ino == input.inode;
  }
  if (same) error = DisplayName(output) + " would overwrite the input " + DisplayName(inputName);
  return same;
}

}  // namespace zvr::pkg
