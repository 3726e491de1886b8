// nsc, the NewtonScript compiler: compiles source files into one package0
// file that zvr runs, or (with --run) runs it at once with the zvr beside
// nsc. Errors go to standard error as "file:line:column: message", and the
// exit status is then 1; warnings go there as
// "file:line:column: warning: message [-Wkind]" and change nothing else.
#include <iostream>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "nsc/diagnostics.h"
#include "nsc/program_compiler.h"
#include "nsc/run_package.h"
#include "nsc/warnings.h"
#include "pkgtools/package_writer.h"
#include "pkgtools/tool_command_line.h"
#include "pkgtools/tool_io.h"
#include "pkgtools/tool_output.h"

namespace {

// The -Wno- kinds listed here are only text: CompileMain asks WarningKindOfFlag whether a kind
// exists, so a kind added or renamed there must be changed here by hand as well.
constexpr const char* kUsage =
    "Usage: nsc [-o OUTPUT] [-w] [-Wno-KIND] source.ns [source.ns...]\n"
    "       nsc --run [-w] [-Wno-KIND] source.ns [source.ns...] [-- zvr options]\n"
    "Compiles NewtonScript source files into one package for zvr.\n"
    "  -o OUTPUT   the package to write ('-' for standard output; default:\n"
    "              the first source with .pkg)\n"
    "  -w          no warnings\n"
    "  -Wno-KIND   no warnings of one kind: comparison-statement, unused,\n"
    "              undefined-function, local-call, quoted-store,\n"
    "              argument-count, undefined-variable, string-comparison\n"
    "  --run       runs the program with the zvr beside nsc, source positions\n"
    "              on, and exits with zvr's status; the arguments after --\n"
    "              go to zvr before the package\n"
    "  -           as a source: standard input (then -o or --run is required)\n"
    "  -h, --help  shows this text\n"
    "  --version   shows nsc's version\n";

const zvr::pkg::ToolDescription kTool = {"nsc", kUsage, nullptr, "no source file"};

// The file number in an error's position is an index into files, so files must still hold the
// sources in the order they were compiled.
void ReportError(const std::vector<zvr::nsc::SourceFile>& files, const zvr::nsc::CompileError& e) {
  zvr::nsc::SourcePos pos = e.Pos();
  std::cerr << zvr::pkg::DisplayName(zvr::nsc::SourceFileName(files, pos.file)) << ":" << pos.line << ":"
            << pos.column << ": " << e.what() << "\n";
}

// Works in stages, each returning early on failure: the whole command line is checked, then every
// source is read, then the package is built in memory, and only then is it written or run. A
// compile error therefore leaves an existing output file as it was.
int CompileMain(int argc, char** argv) {
  using zvr::pkg::ReportToolError;
  using zvr::pkg::ReportUsageError;
  std::vector<std::string> sources;
  std::string output;
  bool warnings = true;
  std::set<zvr::nsc::WarningKind> silenced;
  bool run = false;
  std::vector<std::string> zvrOptions;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") return zvr::pkg::PrintToolVersion(kTool);
    if (arg == "--") {
      // Tested at the moment '--' is met, so --run has to come before it on the command line.
      if (!run) return ReportUsageError(kTool, "-- passes options to zvr and needs --run");
      // Everything after '--' is taken unread: in "nsc --run a.ns -- -x" i is 3, so the range
      // starts at argv[4] and holds just "-x".
      zvrOptions.assign(argv + i + 1, argv + argc);
      break;
    }
    if (arg == "--run") {
      run = true;
    } else if (arg == "-o") {
      if (i + 1 >= argc) return ReportUsageError(kTool, "-o needs a file name");
      output = argv[++i];
    } else if (arg.size() > 2 && arg.compare(0, 2, "-o") == 0) {
      // The joined form: "-oout.pkg" gives "out.pkg". A bare "-o" was taken by the branch above.
      output = arg.substr(2);
    } else if (arg == "-w") {
      warnings = false;
    } else if (arg.rfind("-Wno-", 0) == 0) {
      zvr::nsc::WarningKind kind;
      // Drops the five characters of "-Wno-", so "-Wno-unused" looks up "unused".
      if (!zvr::nsc::WarningKindOfFlag(arg.substr(5), kind))
        return ReportUsageError(kTool, "unknown warning " + zvr::pkg::DisplayName(arg));
      silenced.insert(kind);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // Must stay after the known options, which also begin with '-'. A lone "-" fails the size
      // test and falls through to the sources, as standard input.
      return ReportUsageError(kTool, "unknown option " + zvr::pkg::DisplayName(arg));
    } else {
      sources.push_back(arg);
    }
  }
  if (sources.empty()) return ReportUsageError(kTool, kTool.missingInput);
  std::string zvr;
  if (run) {
    // Checked after the loop, so -o and --run conflict in either order.
    if (!output.empty()) return ReportUsageError(kTool, "--run writes no package file; leave out -o");
    std::string problem = zvr::nsc::ZvrOptionsProblem(zvrOptions);
    if (!problem.empty()) return ReportToolError(kTool, problem);
    zvr = zvr::nsc::FindZvrBeside(argv[0]);
    if (zvr.empty()) return ReportToolError(kTool, "--run needs zvr in nsc's folder");
  } else if (output.empty()) {
    if (sources[0] == "-") return ReportUsageError(kTool, "reading standard input needs -o OUTPUT");
    output = zvr::pkg::ReplaceExtension(sources[0], ".pkg");
  }

  std::vector<zvr::nsc::SourceFile> files;
  for (const std::string& name : sources) {
    std::string text, error;
    zvr::pkg::FileIdentity identity;
    if (!zvr::pkg::ReadWholeInput(name, zvr::pkg::kTextFileLimit, text, identity, error))  // a folder can't be read
      return ReportToolError(kTool, error);
    // Each input is compared with the output before anything is compiled or written; a run has no
    // output file to compare.
    if (!run && zvr::pkg::WouldOverwriteInput(output, name, identity, error)) return ReportToolError(kTool, error);
    // The position in files becomes the file number in source positions, so sources are added in
    // command-line order.
    files.push_back({name == "-" ? "<stdin>" : name, std::move(text)});
  }

  std::vector<uint8_t> package;
  try {
    package = zvr::nsc::CompilePackage(files);
  } catch (const zvr::nsc::CompileErrors& errors) {
    for (const zvr::nsc::CompileError& e : errors.All()) ReportError(files, e);
    if (errors.Truncated()) std::cerr << "nsc: stopped after " << errors.All().size() << " errors\n";
    return 1;
  } catch (const zvr::nsc::CompileError& e) {
    ReportError(files, e);
    return 1;
  } catch (const zvr::pkg::PackageLimitError& e) {
    return ReportToolError(kTool, (run ? std::string("the package") : zvr::pkg::DisplayName(output)) + ": " + e.what());
  } catch (const std::bad_alloc&) {
    // Without this handler the std::exception one below would catch it and report an internal
    // error.
    throw;  // reported as running out of memory
  } catch (const std::exception& e) {
    return ReportToolError(kTool, std::string("internal error: ") + e.what());
  }

  // Reached only when compilation succeeded. With -w the warnings are not even computed; silenced
  // kinds are computed and then skipped.
  if (warnings) {
    for (const zvr::nsc::Warning& w : zvr::nsc::ProgramWarnings(files)) {
      if (silenced.count(w.kind) != 0) continue;
      std::cerr << zvr::pkg::DisplayName(zvr::nsc::SourceFileName(files, w.pos.file)) << ":" << w.pos.line << ":"
                << w.pos.column << ": warning: " << w.message << " [-W" << zvr::nsc::WarningFlag(w.kind) << "]\n";
    }
  }
  // Empties the list once the last message that needs a source name is out; nothing below may look
  // up a position in files.
  files.clear();

  if (run) return zvr::nsc::RunPackage(zvr, package, zvrOptions);
  std::string error;
  if (!zvr::pkg::WriteOutput(output, package, error)) return ReportToolError(kTool, error);
  return 0;
}

}  // namespace

// An exception that CompileMain lets out, such as the rethrown bad_alloc, passes to RunTool.
int main(int argc, char** argv) { return zvr::pkg::RunTool(kTool, CompileMain, argc, argv); }
