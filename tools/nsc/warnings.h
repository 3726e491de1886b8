// nsc's warnings: mistakes that compile but are most likely not what the
// program means. They are found on the syntax tree of the program's own
// files (not the runtime library's), never stop the compilation, and each
// kind can be silenced on its own (-Wno-<flag>) or all together (-w).
#pragma once

#include <string>
#include <vector>

#include "nsc/ast.h"
#include "nsc/program_compiler.h"

namespace zvr::nsc {

enum class WarningKind {
  kComparisonStatement,  // x = 5; as a statement: the comparison's result is dropped
  kUnused,               // a local or parameter that is never read
  kUndefinedFunction,    // a call of a global function that nothing defines
  kLocalCall,            // f(...) where f is a local: it calls the global function f
  kQuotedStore,          // a store into a quoted constant or a string literal
  kArgumentCount,        // F(...) with another number of arguments than F takes
  kUndefinedVariable,    // a read of a name that is no variable the program or the machine defines
  kStringComparison,     // x = "literal": = and <> compare strings by identity
};

// The flag that names a kind: "unused" for -Wno-unused.
const char* WarningFlag(WarningKind kind);
// The kind a flag names; false when there is none.
bool WarningKindOfFlag(const std::string& flag, WarningKind& kind);

struct Warning {
  SourcePos pos;
  WarningKind kind;
  std::string message;
};

// A global function that exists without the program, and the number of
// arguments a call of it must pass (kAnyCount where nsc does not check it).
struct KnownFunction {
  static constexpr int kAnyCount = -1;
  std::string name;
  int argCount = kAnyCount;
};

// The warnings of a program, ordered by position. items are the top-level
// items of the program's files; globalFunctions are the global functions
// that exist without the program (primitives, built-in functions, the
// runtime library), where a later one of a name takes the place of an
// earlier one, as a library function does of a built-in one.
std::vector<Warning> FindWarnings(const std::vector<const Node*>& items,
                                  const std::vector<KnownFunction>& globalFunctions);

// The warnings of the program that files make up, with the functions of
// the machine and of the runtime library known.
std::vector<Warning> ProgramWarnings(const std::vector<SourceFile>& files);

}  // namespace zvr::nsc
