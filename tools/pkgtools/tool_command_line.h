// The command line shared by nspack and nsdump, "[-o OUTPUT] INPUT" with
// -h, --help and --version, and the way all three tools (nsc too) report: mistakes on
// standard error as "TOOL: message", a usage mistake followed by the hint at
// --help, names with their control characters escaped, and running out of
// memory as "TOOL: out of memory".
#pragma once

#include <string>

namespace zvr::pkg {

// What tells one tool's command line from the other's.
struct ToolDescription {
  const char* name;          // "nspack"
  const char* usage;         // the text that --help prints
  const char* secondInput;   // the complaint about a second input name
  const char* missingInput;  // the complaint when no input is named
};

// Reads argv: "-o OUTPUT" or "-oOUTPUT" sets output (left as it is
// otherwise; '-' is standard output), the one other argument is the input
// ('-' alone is standard input). Returns -1 when the tool goes on, or the
// exit status to end with: 0 after printing the usage for --help or -h, or
// the version for --version, 1 after a reported mistake.
int ParseToolCommandLine(const ToolDescription& tool, int argc, char** argv, std::string& input, std::string& output);

// "TOOL VERSION" on standard output, the version of the top CMakeLists.txt's
// project(); returns 0.
int PrintToolVersion(const ToolDescription& tool);

// "TOOL: message" and "Try 'TOOL --help'." on standard error; returns 1.
int ReportUsageError(const ToolDescription& tool, const std::string& message);
// "TOOL: message" on standard error; returns 1.
int ReportToolError(const ToolDescription& tool, const std::string& message);

// A file name as the tools print it: control characters (below 0x20, and
// 0x7F) written \xHH, so that a name never breaks a line; all else as given.
std::string DisplayName(const std::string& name);

// Runs a tool's main; when memory runs out there (std::bad_alloc), reports
// "TOOL: out of memory" and returns 1 in place of an abort.
int RunTool(const ToolDescription& tool, int (*toolMain)(int, char**), int argc, char** argv);

}  // namespace zvr::pkg
