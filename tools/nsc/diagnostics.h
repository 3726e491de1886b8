// Compile errors of nsc: a place in the source and a message. The driver
// reports them as "file:line:column: message" and exits with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace zvr::nsc {

// A place in one of the compiled source files; file indexes the list of
// file names that the driver keeps (the runtime library has its own index).
struct SourcePos {
  int file = 0;
  int line = 1;
  int column = 1;
};

class CompileError : public std::runtime_error {
 public:
  CompileError(SourcePos pos, const std::string& message)
      : std::runtime_error(message), pos_(pos) {}
  SourcePos Pos() const { return pos_; }

 private:
  SourcePos pos_;
};

}  // namespace zvr::nsc
