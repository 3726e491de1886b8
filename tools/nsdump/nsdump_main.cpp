// nsdump: the command around the package reader and dumper. Prints a package
// as package text; a file that can't be read whole is dumped as far as it
// goes, then reported as "nsdump: FILE: problem" with exit status 1.
#include <cstdio>
#include <string>
#include <vector>

#include "pkgtools/package_dumper.h"
#include "pkgtools/package_reader.h"
#include "pkgtools/tool_command_line.h"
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

const zvr::pkg::ToolDescription kTool = {"nsdump", kUsage, "only one package, please", "no package file"};

}  // namespace

int main(int argc, char** argv) {
  std::string input, output = "-";
  if (int status = zvr::pkg::ParseToolCommandLine(kTool, argc, argv, input, output); status >= 0) return status;
  std::string bytes, error;
  if (!zvr::pkg::ReadWholeFile(input, bytes, error)) return zvr::pkg::ReportToolError(kTool, error);
  zvr::pkg::ReadPackage package = zvr::pkg::ReadPackageBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  std::string text = zvr::pkg::DumpPackage(package, input == "-" ? "<stdin>" : input);
  if (!zvr::pkg::WriteWholeFile(output, text, error)) return zvr::pkg::ReportToolError(kTool, error);
  if (!package.error.empty()) return zvr::pkg::ReportToolError(kTool, input + ": " + package.error);
  return 0;
}
