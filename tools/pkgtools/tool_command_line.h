// The command line shared by nspack and nsdump, "[-o OUTPUT] INPUT" with
// --help, and the tools' way of reporting mistakes on standard error as
// "TOOL: message".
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
// otherwise), the one other argument is the input ('-' alone is a name).
// Returns -1 when the tool goes on, or the exit status to end with: 0 after
// printing the usage for --help or -h, 1 after a reported mistake.
int ParseToolCommandLine(const ToolDescription& tool, int argc, char** argv, std::string& input, std::string& output);

// "TOOL: message" and the hint at --help on standard error; returns 1.
int ReportUsageError(const ToolDescription& tool, const std::string& message);
// "TOOL: message" on standard error; returns 1.
int ReportToolError(const ToolDescription& tool, const std::string& message);

}  // namespace zvr::pkg
