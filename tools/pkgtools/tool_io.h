// The inputs of the command-line tools: files and standard input read with a
// bound on their size, whatever they are (a regular file is refused by its
// size before any byte is read; a stream, such as a pipe or /dev/zero, is
// read up to a cap), the identity of what was read, and output names made
// from input names.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zvr::pkg {

// The largest source or package text read from a regular file: 256 MiB
// (a dump is about 5.5 times its package, so a package of 45 MB assembles
// from its dump).
inline constexpr uint64_t kTextFileLimit = uint64_t{256} << 20;
// The largest package file: 257 MiB, zvr's largest data area (256 MiB)
// with room for a directory.
inline constexpr uint64_t kPackageFileLimit = uint64_t{257} << 20;
// The most read from any stream (standard input, a pipe, a device): 32 MiB,
// so that refusing one never holds more than that.
inline constexpr uint64_t kStreamLimit = uint64_t{32} << 20;

// Device and inode of a regular file that was read; `known` is false for
// anything else (a stream, a device).
struct FileIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// One input, '-' for standard input, opened for reading. Every read counts
// against the input's limit: fileLimit for a regular file, kStreamLimit (or
// fileLimit when smaller) for anything else. Errors are "can't open NAME:
// reason", "can't read NAME" (a folder, too), and "NAME: too large (at most
// N bytes)".
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens the input; refuses a regular file larger than fileLimit.
  bool Open(const std::string& name, uint64_t fileLimit, std::string& error);
  // Appends at most `count` further bytes to `out` (fewer at the end of the
  // input), keeping no more memory than what it appends.
  bool Read(uint64_t count, std::string& out, std::string& error);
  // Reads on to the end of the input, keeping nothing: a stream is thus
  // measured (and refused when over its limit).
  bool Skip(std::string& error);

  // The bytes read so far, kept or skipped.
  uint64_t Position() const { return position_; }
  // Whether the end of the input was reached.
  bool AtEnd() const { return atEnd_; }
  bool IsRegularFile() const { return identity_.known; }
  // A regular file's size when it was opened.
  uint64_t FileSize() const { return fileSize_; }
  const FileIdentity& Identity() const { return identity_; }
  uint64_t Limit() const { return limit_; }

 private:
  // Reads up to `size` bytes into `into`; 0 at the end of the input.
  bool ReadBlock(char* into, size_t size, size_t& got, std::string& error);

  std::string name_;
  int fd_ = -1;
  bool ownsFd_ = false;
  bool atEnd_ = false;
  uint64_t position_ = 0;
  uint64_t fileSize_ = 0;
  uint64_t limit_ = 0;
  FileIdentity identity_;
};

// Reads a whole input ('-': standard input) into `contents`, bounded as
// InputFile reads; `identity` tells what was read.
bool ReadWholeInput(const std::string& name, uint64_t fileLimit, std::string& contents, FileIdentity& identity,
                    std::string& error);

// A file descriptor the tool opened, moved above 0, 1 and 2 when it got
// one of them (a standard stream was closed): else output meant for that
// stream would go to the file, and the stream would pass for the file.
// Returns the descriptor to use (-1 if it could not be moved, then closed).
int AboveStandardStreams(int fd);

// "dir/x.nsa" with ".pkg" gives "dir/x.pkg"; a name without extension gets it appended.
std::string ReplaceExtension(const std::string& name, const std::string& extension);

}  // namespace zvr::pkg
