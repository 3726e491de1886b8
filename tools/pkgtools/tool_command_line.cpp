// The command line shared by nspack and nsdump, and the tools' reports (see
// tool_command_line.h).
#include "pkgtools/tool_command_line.h"

#include <cstdio>
#include <new>

#include "zvr_version.h"

namespace zvr::pkg {

// Arguments are taken left to right and the first one that settles the outcome returns at once, so
// "-x --help" reports the unknown option and never prints the usage.
int ParseToolCommandLine(const ToolDescription& tool, int argc, char** argv, std::string& input,
                         std::string& output) {
  // Kept apart from input, since an empty argument also counts as an input name.
  bool haveInput = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(tool.usage, stdout);
      return 0;
    } else if (arg == "--version") {
      return PrintToolVersion(tool);
    } else if (arg == "-o") {
      if (i + 1 >= argc) return ReportUsageError(tool, "-o needs a file name");
      // The next argument is taken whatever it looks like, so "-o -h" names a file "-h"; a later
      // -o replaces an earlier one.
      output = argv[++i];
    } else if (arg.size() > 2 && arg.compare(0, 2, "-o") == 0) {
      output = arg.substr(2);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return ReportUsageError(tool, "unknown option " + DisplayName(arg));
    } else if (haveInput) {
      return ReportUsageError(tool, tool.secondInput);
    } else {
      // A lone '-' gets here because the option test above needs more than one character.
      input = arg;
      haveInput = true;
    }
  }
  if (!haveInput) return ReportUsageError(tool, tool.missingInput);
  return -1;
}

int PrintToolVersion(const ToolDescription& tool) {
  std::printf("%s %s\n", tool.name, ZVR_VERSION);
  return 0;
}

int ReportUsageError(const ToolDescription& tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", tool.name, message.c_str(), tool.name);
  return 1;
}

int ReportToolError(const ToolDescription& tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool.name, message.c_str());
  return 1;
}

std::string DisplayName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (char ch : name) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the test below 0x20
    // and index kHex out of range.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      shown += "\\x";
      // A newline, 0x0A, gives the digits 0 and A, so \x0A.
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += ch;
    }
  }
  return shown;
}

int RunTool(const ToolDescription& tool, int (*toolMain)(int, char**), int argc, char** argv) {
  try {
    // Exceptions other than std::bad_alloc pass through to the caller.
    return toolMain(argc, argv);
  } catch (const std::bad_alloc&) {
    // Written without allocating: there may be no memory for a message.
    std::fprintf(stderr, "%s: out of memory\n", tool.name);
    return 1;
  }
}

}  // namespace zvr::pkg
