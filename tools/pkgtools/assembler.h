// The package assembler: turns the text notation of docs/nspack.md (a part
// frame and the objects it reaches, functions written as instructions) into
// a PackageBuilder. nspack is a thin command around it; tests and other tools
// assemble text in-process with the same calls.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pkgtools/package_writer.h"

namespace zvr::pkg {

// The first error found; what() is "file:line:column: message".
class AssemblyError : public std::runtime_error {
 public:
  AssemblyError(std::string file, int line, int column, std::string message);
  const std::string& File() const { return file_; }
  int Line() const { return line_; }
  int Column() const { return column_; }
  const std::string& Message() const { return message_; }

 private:
  std::string file_;
  int line_;
  int column_;
  std::string message_;
};

// Assembles `text` (named `fileName` in error messages) into `builder`,
// which should be fresh. Throws AssemblyError.
void Assemble(std::string_view text, const std::string& fileName, PackageBuilder& builder);

// Assembles and serialises: the bytes of the package file. Throws AssemblyError.
std::vector<uint8_t> AssemblePackage(std::string_view text, const std::string& fileName = "<text>");

}  // namespace zvr::pkg
