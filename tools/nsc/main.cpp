// nsc, the NewtonScript compiler: compiles source files into one package0
// file that zvr runs, or (with --run) runs it at once with the zvr beside
// nsc. Errors go to standard error as "file:line:column: message", and the
// exit status is then 1; warnings go there as
// "file:line:column: warning: message [-Wkind]" and change nothing else.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "nsc/diagnostics.h"
#include "nsc/program_compiler.h"
#include "nsc/run_package.h"
#include "nsc/warnings.h"
#include "pkgtools/package_writer.h"
#include "pkgtools/tool_io.h"

namespace {

// Reads the options, loads the sources, compiles them into a package held in memory, prints the
// warnings, and then runs the package or writes it. Each stage starts only after the one before it
// has succeeded, and a failure returns 1 at once. So a compile error leaves an existing output
// file untouched. The list of loaded files is shared by the compiler, the warnings and the error
// reports, which use a position's file number to find the name.
constexpr const char* kUsage =
    "Usage: nsc [-o output.pkg] [-w] [-Wno-KIND] source.ns [source.ns...]\n"
    "       nsc --run [-w] [-Wno-KIND] source.ns [source.ns...] [-- zvr options]\n"
    "Compiles NewtonScript source files into one package for zvr.\n"
    "  -o FILE     the package to write (default: the first source with .pkg)\n"
    "  -w          no warnings\n"
    "  -Wno-KIND   no warnings of one kind: comparison-statement, unused,\n"
    "              undefined-function, local-call, quoted-store,\n"
    "              argument-count\n"
    "  --run       runs the program with the zvr beside nsc, source positions\n"
    "              on, and exits with zvr's status; the arguments after --\n"
    "              go to zvr before the package\n"
    "  -           as a source: standard input\n"
    "  -h, --help  shows this text\n";

// Only a dot after the last slash starts an extension: "src/main.ns" gives "src/main.pkg", but
// "a.b/prog" has its dot at 1 before the slash at 3 and gives "a.b/prog.pkg".
std::string DefaultOutput(const std::string& source) {
  size_t slash = source.find_last_of('/');
  size_t dot = source.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return source + ".pkg";
  return source.substr(0, dot) + ".pkg";
}

// files must be the list that was compiled, because pos.file is looked up in it.
void ReportError(const std::vector<zvr::nsc::SourceFile>& files, const zvr::nsc::CompileError& e) {
  zvr::nsc::SourcePos pos = e.Pos();
  std::cerr << zvr::nsc::SourceFileName(files, pos.file) << ":" << pos.line << ":" << pos.column << ": " << e.what()
            << "\n";
}

}  // namespace

int main(int argc, char** argv) {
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
    if (arg == "--") {
      // Options are read from left to right, so --run has to stand before the -- to count.
      if (!run) {
        std::cerr << "nsc: -- passes options to zvr and needs --run\n" << kUsage;
        return 1;
      }
      // Everything after -- is handed on unread, and the loop ends, so source files must come
      // before it.
      zvrOptions.assign(argv + i + 1, argv + argc);
      break;
    }
    if (arg == "--run") {
      run = true;
    } else if (arg == "-o") {
      if (i + 1 >= argc) {
        std::cerr << "nsc: -o needs a file name\n";
        return 1;
      }
      // The next argument is taken as it stands, even when it begins with '-'. A later -o replaces
      // an earlier one.
      output = argv[++i];
    } else if (arg == "-w") {
      warnings = false;
    } else if (arg.rfind("-Wno-", 0) == 0) {
      zvr::nsc::WarningKind kind;
      // Five is the length of "-Wno-", so only the kind's name is looked up.
      if (!zvr::nsc::WarningKindOfFlag(arg.substr(5), kind)) {
        std::cerr << "nsc: unknown warning " << arg << "\n" << kUsage;
        return 1;
      }
      silenced.insert(kind);
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::cerr << "nsc: unknown option " << arg << "\n" << kUsage;
      return 1;
    } else {
      // A lone "-" gets here because the option test above asks for more than one character.
      sources.push_back(arg);
    }
  }
  if (sources.empty()) {
    std::cerr << "nsc: no source file\n" << kUsage;
    return 1;
  }
  std::string zvr;
  if (run) {
    if (!output.empty()) {
      std::cerr << "nsc: --run writes no package file; leave out -o\n";
      return 1;
    }
    // Looked up before any source is read, so that a missing zvr is reported without compiling
    // first.
    zvr = zvr::nsc::FindZvrBeside(argv[0]);
    if (zvr.empty()) {
      std::cerr << "nsc: --run needs zvr in nsc's folder\n";
      return 1;
    }
  }
  if (output.empty() && !run) output = DefaultOutput(sources[0]);

  std::vector<zvr::nsc::SourceFile> files;
  for (const std::string& name : sources) {
    std::string text, error;
    if (!zvr::pkg::ReadWholeFile(name, text, error)) {  // a folder, too, can't be read
      std::cerr << "nsc: " << error << "\n";
      return 1;
    }
    // Files are added in command-line order. The text is moved, as it is not used again in this
    // loop.
    files.push_back({name == "-" ? "<stdin>" : name, std::move(text)});
  }

  std::vector<uint8_t> package;
  try {
    package = zvr::nsc::CompilePackage(files);
  } catch (const zvr::nsc::CompileErrors& errors) {
    // One throw can carry several errors, and each is printed with its own place.
    for (const zvr::nsc::CompileError& e : errors.All()) ReportError(files, e);
    if (errors.Truncated()) std::cerr << "nsc: stopped after " << errors.All().size() << " errors\n";
    return 1;
  } catch (const zvr::nsc::CompileError& e) {
    ReportError(files, e);
    return 1;
  } catch (const zvr::pkg::PackageLimitError& e) {
    std::cerr << "nsc: " << (run ? std::string("the package") : output) << ": " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    // Stands last because it would also catch the exceptions derived from std::exception that have
    // handlers of their own.
    std::cerr << "nsc: internal error: " << e.what() << "\n";
    return 1;
  }

  // Reached only for a program that compiled, so warnings never mix with compile errors.
  if (warnings) {
    for (const zvr::nsc::Warning& w : zvr::nsc::ProgramWarnings(files)) {
      if (silenced.count(w.kind) != 0) continue;
      std::cerr << zvr::nsc::SourceFileName(files, w.pos.file) << ":" << w.pos.line << ":" << w.pos.column
                << ": warning: " << w.message << " [-W" << zvr::nsc::WarningFlag(w.kind) << "]\n";
    }
  }

  if (run) return zvr::nsc::RunPackage(zvr, package, zvrOptions);

  // A package that could not be written whole is removed; a file that could
  // not be opened (a folder, say) is left alone.
  std::FILE* out = std::fopen(output.c_str(), "wb");
  if (out == nullptr) {
    std::cerr << "nsc: can't create " << output << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  // A short count means that not everything was accepted, on a full disk for example.
  bool written = std::fwrite(package.data(), 1, package.size(), out) == package.size();
  // fclose stands first in the condition so that it runs even after a short write. Buffered data
  // may reach the disk only at the close, so its result counts too.
  written = std::fclose(out) == 0 && written;
  if (!written) {
    std::cerr << "nsc: can't write " << output << "\n";
    std::remove(output.c_str());
    return 1;
  }
  return 0;
}
