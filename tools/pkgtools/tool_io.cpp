// Whole-file input and output for nspack and nsdump (see tool_io.h).
#include "pkgtools/tool_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zvr::pkg {

// If the open fails, contents keeps its old value; after a read error it holds the bytes read so
// far.
bool ReadWholeFile(const std::string& name, std::string& contents, std::string& error) {
  FILE* f = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
  if (!f) {
    error = "can't open " + name + ": " + std::strerror(errno);
    return false;
  }
  contents.clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) contents.append(buffer, n);
  // fread gives 0 both at the end and on an error, so ferror decides, and it must be asked before
  // the stream is closed.
  bool failed = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (failed) {
    error = "can't read " + name;
    return false;
  }
  return true;
}

bool WriteWholeFile(const std::string& name, const std::string& contents, std::string& error) {
  FILE* f = name == "-" ? stdout : std::fopen(name.c_str(), "wb");
  if (!f) {
    error = "can't create " + name + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
  // Buffered bytes may fail only here. The call stands before "&& ok" so that the file is closed
  // even after a short write.
  ok = (f == stdout ? std::fflush(f) == 0 : std::fclose(f) == 0) && ok;
  if (!ok) error = "can't write " + name;
  return ok;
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
