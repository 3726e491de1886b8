// The command line shared by nspack and nsdump: option parsing and the
// reports of mistakes.
#include "pkgtools/tool_command_line.h"

#include <cstdio>

namespace zvr::pkg {

// Arguments are taken left to right and the first mistake or --help ends the pass, so input and
// output may already be set when the result isn't -1. A later -o replaces an earlier one.
int ParseToolCommandLine(const ToolDescription& tool, int argc, char** argv, std::string& input,
                         std::string& output) {
  bool haveInput = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(tool.usage, stdout);
      return 0;
    } else if (arg == "-o") {
      if (i + 1 >= argc) return ReportUsageError(tool, "-o needs a file name");
      // The next argument is taken whatever it looks like: "-o -h" names a file "-h".
      output = argv[++i];
    } else if (arg.size() > 2 && arg.compare(0, 2, "-o") == 0) {
      output = arg.substr(2);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // The size test lets a lone '-' through to be the input name.
      return ReportUsageError(tool, "unknown option " + arg);
    } else if (haveInput) {
      return ReportUsageError(tool, tool.secondInput);
    } else {
      input = arg;
      haveInput = true;
    }
  }
  if (!haveInput) return ReportUsageError(tool, tool.missingInput);
  // -1 can't be mistaken for an exit status, since those are 0 or 1 here.
  return -1;
}

int ReportUsageError(const ToolDescription& tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", tool.name, message.c_str(), tool.name);
  return 1;
}

int ReportToolError(const ToolDescription& tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool.name, message.c_str());
  return 1;
}

}  // namespace zvr::pkg
