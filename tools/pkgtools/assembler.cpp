// The package assembler's entry points (see assembler.h). The work is done
// in three parts: the scanner (assembler_scanner.h) cuts the text into
// tokens on demand, the parser (assembler_parser.h) checks the whole text
// and notes its definitions, and the builder (assembler_builder.h) parses
// each definition's value again as it fills its objects. So only one value's
// syntax tree is held at a time, beside the text and the package being built.
#include "pkgtools/assembler.h"

#include "pkgtools/assembler_builder.h"
#include "pkgtools/assembler_parser.h"
#include "pkgtools/assembler_scanner.h"

namespace zvr::pkg {

// The base class is initialized before the members, so its message is composed while file and
// message are still whole; only then are both moved into the fields.
AssemblyError::AssemblyError(std::string file, int line, int column, std::string message)
    : std::runtime_error(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message),
      file_(std::move(file)),
      line_(line),
      column_(column),
      message_(std::move(message)) {}

void Assemble(std::string_view text, const std::string& fileName, PackageBuilder& builder) {
  assembly::Scanner scanner(text, fileName);
  assembly::Parser parser(scanner, fileName);
  assembly::Program program = parser.ParseProgram();
  assembly::BuildProgram(program, parser, builder, fileName);
}

// Starts from a fresh builder, so calls share no objects or directory settings. No bytes are
// written until the whole text has been assembled.
std::vector<uint8_t> AssemblePackage(std::string_view text, const std::string& fileName) {
  PackageBuilder builder;
  Assemble(text, fileName, builder);
  return builder.Write();
}

}  // namespace zvr::pkg
