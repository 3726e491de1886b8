// nspack: the command around the assembler. Reads one package text, writes
// the package0 file; errors go to standard error as file:line:column: message.
#include <cstdio>
#include <string>
#include <vector>

#include "pkgtools/assembler.h"
#include "pkgtools/package_writer.h"
#include "pkgtools/tool_command_line.h"
#include "pkgtools/tool_io.h"
#include "pkgtools/tool_output.h"

namespace {

// Turns one text input into one binary package in a straight run: settle the output name, read the
// whole input, assemble it in memory, write the result. PackMain returns the exit status and
// leaves at the first failure, so WriteOutput is reached only once a complete package exists.
// RunTool calls it with kTool, which carries the tool's name, usage text and messages.
const char kUsage[] =
    "Usage: nspack [-o OUTPUT] INPUT\n"
    "Assembles a package text into a package0 file (see docs/nspack.md).\n"
    "\n"
    "  -o OUTPUT   write the package to OUTPUT ('-' for standard output);\n"
    "              by default INPUT with its extension replaced by .pkg\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "INPUT '-' reads standard input (then -o is required).\n";

const zvr::pkg::ToolDescription kTool = {"nspack", kUsage, "only one input file, please", "no input file"};

int PackMain(int argc, char** argv) {
  std::string input, output;
  // A status of 0 or more ends the run here; a negative one means there is work to do.
  if (int status = zvr::pkg::ParseToolCommandLine(kTool, argc, argv, input, output); status >= 0) return status;
  if (output.empty()) {
    if (input == "-") return zvr::pkg::ReportUsageError(kTool, "reading standard input needs -o OUTPUT");
    output = zvr::pkg::ReplaceExtension(input, ".pkg");
  }
  std::string text, error;
  zvr::pkg::FileIdentity identity;
  if (!zvr::pkg::ReadWholeInput(input, zvr::pkg::kTextFileLimit, text, identity, error))
    return zvr::pkg::ReportToolError(kTool, error);
  // This needs the identity that reading the input filled in, and has to come before WriteOutput
  // can replace the input.
  if (zvr::pkg::WouldOverwriteInput(output, input, identity, error)) return zvr::pkg::ReportToolError(kTool, error);
  std::vector<uint8_t> package;
  try {
    package = zvr::pkg::AssemblePackage(text, input == "-" ? "<stdin>" : zvr::pkg::DisplayName(input));
  } catch (const zvr::pkg::AssemblyError& e) {
    // what() already begins with file, line and column, so it is printed as it is; a
    // PackageLimitError gets the file name added below.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  } catch (const zvr::pkg::PackageLimitError& e) {
    return zvr::pkg::ReportToolError(kTool, zvr::pkg::DisplayName(input) + ": " + e.what());
  }
  std::string().swap(text);
  if (!zvr::pkg::WriteOutput(output, package, error)) return zvr::pkg::ReportToolError(kTool, error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return zvr::pkg::RunTool(kTool, PackMain, argc, argv); }
