// nsdump: the command around the package reader and dumper. Prints a package
// as package text; a file that can't be read whole is dumped as far as it
// goes, then reported as "nsdump: FILE: problem" with exit status 1.
#include <cstdio>
#include <string>
#include <vector>

#include "pkgtools/package_dumper.h"
#include "pkgtools/package_reader.h"
#include "pkgtools/tool_io.h"

namespace {

const char kUsage[] =
    "Usage: nsdump [-o OUTPUT] PACKAGE\n"
    "Prints a package0 file as package text (see docs/nsdump.md): the directory\n"
    "fields, then every object with its offset, kind, size and class, with every\n"
    "CodeBlock's instructions disassembled. nspack assembles the text again.\n"
    "\n"
    "  -o OUTPUT  write the text to OUTPUT instead of standard output\n"
    "  --help     print this help and exit\n"
    "\n"
    "PACKAGE '-' reads standard input.\n";

int Usage(const std::string& message) {
  std::fprintf(stderr, "nsdump: %s\nTry 'nsdump --help'.\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output = "-";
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
      return Usage("only one package, please");
    } else {
      input = arg;
      haveInput = true;
    }
  }
  if (!haveInput) return Usage("no package file");
  std::string bytes, error;
  if (!zvr::pkg::ReadWholeFile(input, bytes, error)) {
    std::fprintf(stderr, "nsdump: %s\n", error.c_str());
    return 1;
  }
  zvr::pkg::ReadPackage package = zvr::pkg::ReadPackageBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  std::string text = zvr::pkg::DumpPackage(package, input == "-" ? "<stdin>" : input);
  if (!zvr::pkg::WriteWholeFile(output, text, error)) {
    std::fprintf(stderr, "nsdump: %s\n", error.c_str());
    return 1;
  }
  if (!package.error.empty()) {
    std::fprintf(stderr, "nsdump: %s: %s\n", input.c_str(), package.error.c_str());
    return 1;
  }
  return 0;
}
