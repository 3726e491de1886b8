// The objects of the package being compiled, shared by every function of
// it: symbols, strings, reals and frame maps made once each, constants
// turned into package objects, CodeBlocks assembled from compiled code, and
// what the compiler knows of the program's global functions.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "nsc/code_emitter.h"
#include "nsc/constant_value.h"
#include "pkgtools/package_writer.h"

namespace zvr::nsc {

class FunctionCompiler;

class ProgramContext {
 public:
  ProgramContext();

  pkg::PackageBuilder& Builder() { return builder_; }

  pkg::Value Symbol(const std::string& name);
  pkg::Value String(const std::u16string& text);
  pkg::Value Real(double value);
  // A frame map naming these slots, one shared object per list of names.
  pkg::Value Map(const std::vector<std::string>& names);
  // A compile-time value as a package value; functions inside it are
  // compiled as plain functions whose constants come from context.
  pkg::Value Constant(const ConstValue& value, FunctionCompiler* context, SourcePos pos);

  // The names of the source files, by the file index of SourcePos.
  void SetFileNames(std::vector<std::string> names) { fileNames_ = std::move(names); }

  // Assembles a CodeBlock frame and returns its object index. Beyond the
  // five slots that the machine runs on it has sourcePositions, the table
  // from pc to file, line and column that zvr's function-stack dump and
  // nsdump read (layout in src/startup/source_positions.h).
  int MakeCodeBlock(const std::vector<uint8_t>& code, const std::vector<pkg::Value>& literals,
                    const std::vector<std::string>& slotNames, int numArgs,
                    const std::vector<PositionEntry>& positions);

  // Global function names that the program's own source defines (compared
  // without regard to case); a call of such a name is never turned into a
  // primitive.
  void AddUserFunction(const std::string& name);
  bool UserDefines(const std::string& name) const;

 private:
  pkg::PackageBuilder builder_;
  std::map<std::u16string, int> strings_;
  std::map<uint64_t, int> reals_;
  std::map<std::vector<std::string>, int> maps_;
  std::unordered_set<std::string> userFunctions_;
  std::vector<std::string> fileNames_;  // FoldedName of each
};

}  // namespace zvr::nsc
