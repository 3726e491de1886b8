// Compile errors of nsc: a place in the source and a message. The driver
// reports each as "file:line:column: message" and exits with status 1.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// Where recovery is reliable (at top-level statements, in separate
// functions) the compiler goes on after an error; it reports at most this
// many.
inline constexpr size_t kMaxReportedErrors = 20;

// Several errors of one compilation, in the order found; as a CompileError
// it is the first. truncated: the compilation stopped at the cap.
class CompileErrors : public CompileError {
 public:
  CompileErrors(std::vector<CompileError> all, bool truncated)
      : CompileError(all.front()), all_(std::move(all)), truncated_(truncated) {}
  const std::vector<CompileError>& All() const { return all_; }
  bool Truncated() const { return truncated_; }

 private:
  std::vector<CompileError> all_;
  bool truncated_;
};

// Collects errors; Check throws them all once there are any.
class ErrorList {
 public:
  // Records e; at the cap, throws what there is.
  void Add(const CompileError& e) {
    errors_.push_back(e);
    if (errors_.size() >= kMaxReportedErrors) throw CompileErrors(errors_, true);
  }
  bool Empty() const { return errors_.empty(); }
  void Check() const {
    if (!errors_.empty()) throw CompileErrors(errors_, false);
  }

 private:
  std::vector<CompileError> errors_;
};

}  // namespace zvr::nsc
