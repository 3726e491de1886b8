// nspack: the command around the assembler. Reads one package text, writes
// the package0 file; errors go to standard error as file:line:column: message.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "pkgtools/assembler.h"
#include "pkgtools/tool_io.h"

namespace {

const char kUsage[] =
    "Usage: nspack [-o OUTPUT] INPUT\n"
    "Assembles a package text into a package0 file (see docs/nspack.md).\n"
    "\n"
    "  -o OUTPUT  write the package to OUTPUT ('-' for standard output);\n"
    "             by default INPUT with its extension replaced by .pkg\n"
    "  --help     print this help and exit\n"
    "\n"
    "INPUT '-' reads standard input (then -o is required).\n";

int Usage(const std::string& message) {
  std::fprintf(stderr, "nspack: %s\n%s", message.c_str(), "Try 'nspack --help'.\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  bool haveInput = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "-o") {
      if (i + 1 >= argc) return Usage("-o needs a file name");
      output = argv[++i];
    } else if (arg.size() > 2 && arg.compare(0, 2, "-o") == 0) {
      output = arg.substr(2);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else if (haveInput) {
      return Usage("only one input file, please");
    } else {
      input = arg;
      haveInput = true;
    }
  }
  if (!haveInput) return Usage("no input file");
  if (output.empty()) {
    if (input == "-") return Usage("reading standard input needs -o OUTPUT");
    output = zvr::pkg::ReplaceExtension(input, ".pkg");
  }
  std::string text, error;
  if (!zvr::pkg::ReadWholeFile(input, text, error)) {
    std::fprintf(stderr, "nspack: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> package;
  try {
    package = zvr::pkg::AssemblePackage(text, input == "-" ? "<stdin>" : input);
  } catch (const zvr::pkg::AssemblyError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (!zvr::pkg::WriteWholeFile(output, std::string(package.begin(), package.end()), error)) {
    std::fprintf(stderr, "nspack: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
