// Program structure: top-level code becomes devInstallScript(partFrame,
// removeFrame), top-level functions become global functions installed into
// functions first thing, RemoveScript becomes devRemoveScript, and the
// runtime library supplies what the program uses and does not define.
#include "nsc/program_compiler.h"

#include <map>
#include <set>
#include <utility>

#include "nsc/function_compiler.h"
#include "nsc/lexer.h"
#include "nsc/parser.h"
#include "nsc/program_context.h"
#include "nsc/runtime_library.h"

namespace zvr::nsc {
namespace {

constexpr const char* kRemoveScriptName = "RemoveScript";

std::string Folded(const std::string& name) {
  std::string s = name;
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

bool IsNamedFunction(const Node* n) { return n->kind == NodeKind::kFunc && !n->name.empty(); }

// The global names that code refers to in a way that a runtime function
// could serve: calls by name and the operators that call out.
void CollectNeeds(const Node* n, bool withOperators, std::set<std::string>& needs) {
  if (n == nullptr) return;
  if (n->kind == NodeKind::kCall) needs.insert(Folded(n->name));
  if (withOperators && n->kind == NodeKind::kBinary) {
    switch (n->op) {
      case Op::kConcat:
      case Op::kConcatSpace:
        needs.insert(Folded("Stringer"));
        break;
      case Op::kLt:
      case Op::kGt:
      case Op::kLe:
      case Op::kGe:
        needs.insert(Folded("_StrLessThan"));
        needs.insert(Folded("_StrGreaterThan"));
        break;
      default:
        break;
    }
  }
  for (const NodePtr& k : n->kids) CollectNeeds(k.get(), withOperators, needs);
}

}  // namespace

const char* RuntimeLibraryName() { return kRuntimeLibraryName; }

std::vector<uint8_t> CompilePackage(const std::vector<SourceFile>& files) {
  std::vector<std::vector<NodePtr>> parsed;
  for (size_t i = 0; i < files.size(); ++i) {
    parsed.push_back(ParseProgram(Tokenize(files[i].text, static_cast<int>(i))));
  }
  std::vector<NodePtr> runtime = ParseProgram(Tokenize(kRuntimeLibrarySource, static_cast<int>(files.size())));

  std::vector<const Node*> items;
  for (const auto& file : parsed) {
    for (const NodePtr& n : file) items.push_back(n.get());
  }
  SourcePos start{0, 1, 1};

  ProgramContext program;
  const Node* removeScript = nullptr;
  std::map<std::string, const Node*> userFunctions;
  for (const Node* n : items) {
    if (!IsNamedFunction(n)) continue;
    if (SameName(n->name, kRemoveScriptName)) {
      if (removeScript != nullptr) throw CompileError(n->pos, "RemoveScript is defined twice");
      if (n->names.size() > 1) {
        throw CompileError(n->pos, "RemoveScript takes one parameter, the remove frame");
      }
      removeScript = n;
      continue;
    }
    if (!userFunctions.emplace(Folded(n->name), n).second) {
      throw CompileError(n->pos, "global function " + n->name + " is defined twice");
    }
    program.AddUserFunction(n->name);
  }

  // The runtime functions that the program needs, with those they call.
  std::map<std::string, const Node*> runtimeFunctions;
  for (const NodePtr& n : runtime) {
    if (IsNamedFunction(n.get())) runtimeFunctions[Folded(n->name)] = n.get();
  }
  std::set<std::string> needs;
  for (const Node* n : items) CollectNeeds(n, true, needs);
  std::vector<const Node*> included;
  std::set<std::string> seen;
  std::vector<std::string> work(needs.begin(), needs.end());
  while (!work.empty()) {
    std::string name = work.back();
    work.pop_back();
    if (!seen.insert(name).second) continue;
    auto it = runtimeFunctions.find(name);
    if (it == runtimeFunctions.end() || userFunctions.count(name) != 0) continue;
    included.push_back(it->second);
    std::set<std::string> calls;
    CollectNeeds(it->second, false, calls);
    work.insert(work.end(), calls.begin(), calls.end());
  }

  FunctionCompiler install(program, nullptr, nullptr, {"partFrame", "removeFrame"}, start);
  for (const Node* n : items) {
    if (!IsNamedFunction(n)) install.DeclareLocalsOf(n);
  }

  // Functions first, each with the constants declared above it.
  std::vector<std::pair<std::string, int>> plain;
  std::vector<std::pair<std::string, int>> closures;
  for (const Node* f : included) {
    FunctionCompiler fc(program, nullptr, nullptr, f->names, f->pos);
    fc.DeclareLocalsOf(f->Kid(0));
    plain.emplace_back(f->name, fc.CompileFunction(f->Kid(0)));
  }
  int removeCodeBlock = -1;
  for (const Node* n : items) {
    if (n->kind == NodeKind::kConstant) {
      install.DefineConstants(n);
    } else if (n == removeScript) {
      std::vector<std::string> params = n->names;
      if (params.empty()) params.push_back("removeFrame");
      FunctionCompiler fc(program, nullptr, &install, params, n->pos);
      fc.DeclareLocalsOf(n->Kid(0));
      removeCodeBlock = fc.CompileFunction(n->Kid(0));
    } else if (IsNamedFunction(n)) {
      FunctionCompiler fc(program, &install, &install, n->names, n->pos);
      fc.DeclareLocalsOf(n->Kid(0));
      closures.emplace_back(n->name, fc.CompileFunction(n->Kid(0)));
    }
  }

  // Then the install script: the functions go into the frame functions,
  // then the top-level code runs in order.
  install.ForgetConstants();
  install.GenInstallFunctions(plain, closures);
  for (const Node* n : items) {
    if (!IsNamedFunction(n)) install.GenStatement(n);
  }
  int installCodeBlock = install.FinishReturningNil();

  std::vector<std::pair<std::string, pkg::Value>> partSlots = {
      {"devInstallScript", pkg::Value::Object(installCodeBlock)}};
  if (removeCodeBlock >= 0) partSlots.emplace_back("devRemoveScript", pkg::Value::Object(removeCodeBlock));
  int partFrame = program.Builder().Frame(partSlots);
  program.Builder().SetPartFrame(partFrame);
  return program.Builder().Write();
}

}  // namespace zvr::nsc
