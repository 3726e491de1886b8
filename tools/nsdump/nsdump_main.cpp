// nsdump: the command around the package reader and dumper. Prints a package
// as package text; a file that can't be read whole is dumped as far as it
// goes, then reported as "nsdump: FILE: problem" with exit status 1.
#include <span>
#include <string>

#include "memory/format.h"
#include "pkgtools/package_dumper.h"
#include "pkgtools/package_reader.h"
#include "pkgtools/tool_command_line.h"
#include "pkgtools/tool_io.h"
#include "pkgtools/tool_output.h"

namespace {

const char kUsage[] =
    "Usage: nsdump [-o OUTPUT] PACKAGE\n"
    "Prints a package0 file as package text (see docs/nsdump.md): the directory\n"
    "fields, then every object with its offset, kind, size and class, with every\n"
    "CodeBlock's instructions disassembled. nspack assembles the text again.\n"
    "\n"
    "  -o OUTPUT   write the text to OUTPUT ('-', the default: standard output)\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "PACKAGE '-' reads standard input.\n";

const zvr::pkg::ToolDescription kTool = {"nsdump", kUsage, "only one package, please", "no package file"};

int DumpMain(int argc, char** argv) {
  std::string input, output = "-";
  if (int status = zvr::pkg::ParseToolCommandLine(kTool, argc, argv, input, output); status >= 0) return status;
  std::string error;
  zvr::pkg::InputFile file;
  if (!file.Open(input, zvr::pkg::kPackageFileLimit, error)) return zvr::pkg::ReportToolError(kTool, error);
  if (zvr::pkg::WouldOverwriteInput(output, input, file.Identity(), error))
    return zvr::pkg::ReportToolError(kTool, error);

  // The fixed directory tells how much of the file the reader looks at;
  // the rest is only counted.
  std::string bytes;
  if (!file.Read(zvr::kPackageFixedDirectorySize, bytes, error)) return zvr::pkg::ReportToolError(kTool, error);
  auto view = [&bytes] { return std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); };
  uint64_t needed = zvr::pkg::PackageBytesNeeded(view());
  if (needed > bytes.size() && !file.Read(needed - bytes.size(), bytes, error))
    return zvr::pkg::ReportToolError(kTool, error);
  if (!file.Skip(error)) return zvr::pkg::ReportToolError(kTool, error);
  zvr::pkg::ReadPackage package = zvr::pkg::ReadPackageBytes(view(), file.Position());
  std::string().swap(bytes);

  std::string text = zvr::pkg::DumpPackage(package, input == "-" ? "<stdin>" : input);
  if (!zvr::pkg::WriteOutput(output, text, error)) return zvr::pkg::ReportToolError(kTool, error);
  if (!package.error.empty())
    return zvr::pkg::ReportToolError(kTool, zvr::pkg::DisplayName(input) + ": " + package.error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return zvr::pkg::RunTool(kTool, DumpMain, argc, argv); }
