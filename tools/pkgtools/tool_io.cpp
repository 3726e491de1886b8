// Bounded reading of the tools' inputs (see tool_io.h).
#include "pkgtools/tool_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "pkgtools/tool_command_line.h"

namespace zvr::pkg {

namespace {

// A stream is read in blocks of this size, so that refusing one holds its
// limit and one block, never a doubled buffer.
constexpr size_t kBlockSize = size_t{1} << 20;

std::string TooLarge(const std::string& name, uint64_t limit) {
  return DisplayName(name) + ": too large (at most " + std::to_string(limit) + " bytes)";
}

}  // namespace

InputFile::~InputFile() {
  if (ownsFd_) close(fd_);
}

bool InputFile::Open(const std::string& name, uint64_t fileLimit, std::string& error) {
  name_ = name;
  if (name == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = AboveStandardStreams(open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd_ < 0) {
      error = "can't open " + DisplayName(name) + ": " + std::strerror(errno);
      return false;
    }
    ownsFd_ = true;
  }
  struct stat info;
  if (fstat(fd_, &info) != 0) {
    error = "can't read " + DisplayName(name);
    return false;
  }
  if (S_ISREG(info.st_mode)) {
    identity_ = {true, info.st_dev, info.st_ino};
    // Standard input may be a file that was partly read already.
    off_t at = name == "-" ? lseek(fd_, 0, SEEK_CUR) : 0;
    fileSize_ = static_cast<uint64_t>(info.st_size) - static_cast<uint64_t>(std::clamp<off_t>(at, 0, info.st_size));
    limit_ = fileLimit;
    if (fileSize_ > limit_) {
      error = TooLarge(name, limit_);
      return false;
    }
  } else {
    limit_ = std::min(fileLimit, kStreamLimit);
  }
  return true;
}

bool InputFile::ReadBlock(char* into, size_t size, size_t& got, std::string& error) {
  for (;;) {
    ssize_t n = read(fd_, into, size);
    if (n >= 0) {
      got = static_cast<size_t>(n);
      if (n == 0) atEnd_ = true;
      position_ += got;
      if (position_ > limit_) {
        error = TooLarge(name_, limit_);
        return false;
      }
      return true;
    }
    if (errno != EINTR) {
      error = "can't read " + DisplayName(name_);
      return false;
    }
  }
}

bool InputFile::Read(uint64_t count, std::string& out, std::string& error) {
  // A regular file's remaining bytes are known: they go into `out` at once.
  // What else comes (a stream, a file that grew) is gathered in blocks and
  // joined at the end, when its size is known.
  if (IsRegularFile() && !atEnd_ && position_ < fileSize_) {
    size_t want = static_cast<size_t>(std::min(count, fileSize_ - position_));
    size_t start = out.size();
    out.resize(start + want);
    size_t filled = 0;
    while (filled < want) {
      size_t got = 0;
      if (!ReadBlock(out.data() + start + filled, want - filled, got, error)) return false;
      if (got == 0) break;
      filled += got;
    }
    out.resize(start + filled);
    count -= filled;
  }
  std::vector<std::string> blocks;
  uint64_t gathered = 0;
  while (count > 0 && !atEnd_) {
    std::string block(static_cast<size_t>(std::min<uint64_t>(count, kBlockSize)), '\0');
    size_t filled = 0;
    while (filled < block.size()) {
      size_t got = 0;
      if (!ReadBlock(block.data() + filled, block.size() - filled, got, error)) return false;
      if (got == 0) break;
      filled += got;
    }
    block.resize(filled);
    count -= filled;
    gathered += filled;
    blocks.push_back(std::move(block));
  }
  out.reserve(out.size() + static_cast<size_t>(gathered));
  for (std::string& block : blocks) {
    out += block;
    std::string().swap(block);
  }
  return true;
}

bool InputFile::Skip(std::string& error) {
  // A regular file's length is known without reading it.
  if (IsRegularFile() && position_ <= fileSize_ && lseek(fd_, 0, SEEK_END) >= 0) {
    position_ = fileSize_;
    atEnd_ = true;
    return true;
  }
  std::vector<char> buffer(65536);
  while (!atEnd_) {
    size_t got = 0;
    if (!ReadBlock(buffer.data(), buffer.size(), got, error)) return false;
  }
  return true;
}

bool ReadWholeInput(const std::string& name, uint64_t fileLimit, std::string& contents, FileIdentity& identity,
                    std::string& error) {
  InputFile input;
  contents.clear();
  if (!input.Open(name, fileLimit, error)) return false;
  identity = input.Identity();
  // One byte more than the limit shows an input that is over it.
  return input.Read(input.Limit() + 1, contents, error);
}

int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int error = errno;
  close(fd);
  errno = error;
  return moved;
}

std::string ReplaceExtension(const std::string& name, const std::string& extension) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  // Without a slash, npos + 1 wraps to 0, so ".nsa" counts as having no extension, just like
  // "dir/.nsa".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
    return name + extension;
  return name.substr(0, dot) + extension;
}

}  // namespace zvr::pkg
