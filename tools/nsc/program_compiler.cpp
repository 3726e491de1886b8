// Program structure: top-level code becomes devInstallScript(partFrame,
// removeFrame), top-level functions become global functions installed into
// functions first thing, RemoveScript becomes devRemoveScript, and the
// runtime library supplies what the program uses and does not define.
#include "nsc/program_compiler.h"

#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include "nsc/free_names.h"
#include "nsc/function_compiler.h"
#include "nsc/lexer.h"
#include "nsc/library_inclusion.h"
#include "nsc/parser.h"
#include "nsc/program_context.h"
#include "nsc/runtime_library.h"

namespace zvr::nsc {
namespace {

constexpr const char* kRemoveScriptName = "RemoveScript";

bool IsNamedFunction(const Node* n) { return n->kind == NodeKind::kFunc && !n->name.empty(); }

// Top-level code goes on in a new part once the part before holds this
// many bytes of code: far enough below 65535 for any one statement.
constexpr size_t kPartBytes = 32768;

void CollectGlobals(const Node* n, std::unordered_set<std::string>& out) {
  if (n == nullptr) return;
  if (n->kind == NodeKind::kGlobalVar) out.insert(FoldedName(n->name));
  if (n->kind == NodeKind::kSlot && n->Kid(0)->kind == NodeKind::kIdent && SameName(n->Kid(0)->name, "vars")) {
    out.insert(FoldedName(n->name));
  }
  for (const NodePtr& k : n->kids) CollectGlobals(k.get(), out);
}

// The global variables that the program may find by name: the machine's
// own, and those that it makes with global or through vars.
std::unordered_set<std::string> KnownGlobalVariables(const std::vector<const Node*>& items) {
  std::unordered_set<std::string> names = {FoldedName("functions"), FoldedName("vars"), FoldedName("printDepth"),
                                           FoldedName("devInstallScript"), FoldedName("devRemoveScript")};
  for (const Node* n : items) CollectGlobals(n, names);
  return names;
}

}  // namespace

std::string SourceFileName(const std::vector<SourceFile>& files, int fileIndex) {
  if (fileIndex >= 0 && static_cast<size_t>(fileIndex) < files.size()) {
    return files[static_cast<size_t>(fileIndex)].name;
  }
  int library = fileIndex - static_cast<int>(files.size());
  return library >= 0 && library < kRuntimeLibraryFileCount ? kRuntimeLibraryFiles[library].name : "nsc";
}

std::vector<uint8_t> CompilePackage(const std::vector<SourceFile>& files) {
  // Errors are collected where the compilation can go on reliably: the
  // top-level items of each file, the definitions, each global function.
  ErrorList errors;
  std::vector<std::vector<NodePtr>> parsed;
  for (size_t i = 0; i < files.size(); ++i) {
    std::vector<Token> tokens;
    try {
      tokens = Tokenize(files[i].text, static_cast<int>(i));
    } catch (const CompileError& e) {
      errors.Add(e);
      continue;
    }
    parsed.push_back(ParseProgram(std::move(tokens), errors));
  }
  errors.Check();
  RuntimeLibrary runtime(static_cast<int>(files.size()));

  std::vector<const Node*> items;
  for (const auto& file : parsed) {
    for (const NodePtr& n : file) items.push_back(n.get());
  }
  SourcePos start{0, 1, 1};

  ProgramContext program;
  std::vector<std::string> fileNames;
  for (size_t i = 0; i < files.size() + kRuntimeLibraryFileCount; ++i) {
    fileNames.push_back(SourceFileName(files, static_cast<int>(i)));
  }
  program.SetFileNames(fileNames);
  const Node* removeScript = nullptr;
  std::set<std::string> userFunctions;
  for (const Node* n : items) {
    if (!IsNamedFunction(n)) continue;
    if (SameName(n->name, kRemoveScriptName)) {
      if (removeScript != nullptr) {
        errors.Add(CompileError(n->pos, "RemoveScript is defined twice"));
      } else if (n->names.size() > 1) {
        errors.Add(CompileError(n->pos, "RemoveScript takes one parameter, the remove frame"));
      } else {
        removeScript = n;
      }
      continue;
    }
    if (!userFunctions.insert(FoldedName(n->name)).second) {
      errors.Add(CompileError(n->pos, "global function " + n->name + " is defined twice"));
    }
    program.AddUserFunction(n->name);
  }
  errors.Check();

  // The runtime functions that the program needs, with those they call.
  std::vector<const Node*> included = runtime.Select(items, userFunctions);

  FunctionCompiler install(program, nullptr, nullptr, {"partFrame", "removeFrame"}, start);
  install.SetDescription("the install script (devInstallScript)");
  for (const Node* n : items) {
    if (!IsNamedFunction(n)) install.DeclareLocalsOf(n);
  }

  // What a global function may need of the install script: its locals,
  // the locals that its assignments may make, and self.
  // A block at the top level is its statements, so that a long one can be
  // split like the rest.
  std::vector<const Node*> topLevel;
  auto addStatement = [&](auto&& self, const Node* n) -> void {
    if (n->kind != NodeKind::kBlock) return topLevel.push_back(n);
    for (const NodePtr& k : n->kids) self(self, k.get());
  };
  for (const Node* n : items) {
    if (!IsNamedFunction(n)) addStatement(addStatement, n);
  }
  std::unordered_set<std::string> installNames = UndeclaredTopLevelAssignments(topLevel);
  auto needsInstallScope = [&](const Node* f) {
    FreeNames free = FreeNamesOf(f);
    if (free.usesSelf) return true;
    for (const std::string& name : free.names) {
      // The part frame's slots are found through self.
      if (install.OwnSlot(name) >= 0 || installNames.count(name) != 0 || SameName(name, "devInstallScript") ||
          SameName(name, "devRemoveScript")) {
        return true;
      }
    }
    return false;
  };

  // Functions first, each with the constants declared above it. Library
  // functions and those that need nothing of the install script are plain
  // functions; the others are closures of the install script.
  std::vector<FunctionCompiler::GlobalFunction> functions;
  for (const Node* f : included) {
    FunctionCompiler fc(program, nullptr, nullptr, f->names, f->pos);
    fc.SetDescription("global function " + f->name);
    fc.UsePrimitivesAlways();
    fc.DeclareLocalsOf(f->Kid(0));
    functions.push_back({f->name, fc.CompileFunction(f->Kid(0)), false, f->pos});
  }
  int removeCodeBlock = -1;
  for (const Node* n : items) {
    try {
      if (n->kind == NodeKind::kConstant) {
        install.DefineConstants(n);
      } else if (n == removeScript) {
        std::vector<std::string> params = n->names;
        if (params.empty()) params.push_back("removeFrame");
        FunctionCompiler fc(program, nullptr, &install, params, n->pos);
        fc.SetDescription("the remove script (RemoveScript)");
        fc.DeclareLocalsOf(n->Kid(0));
        removeCodeBlock = fc.CompileFunction(n->Kid(0));
      } else if (IsNamedFunction(n)) {
        bool closure = needsInstallScope(n);
        FunctionCompiler fc(program, closure ? &install : nullptr, &install, n->names, n->pos);
        fc.SetDescription("global function " + n->name);
        fc.DeclareLocalsOf(n->Kid(0));
        functions.push_back({n->name, fc.CompileFunction(n->Kid(0)), closure, n->pos});
      }
    } catch (const CompileError& e) {
      // Each function compiles on its own; a constant that failed would
      // make errors of its uses.
      errors.Add(e);
      if (n->kind == NodeKind::kConstant) errors.Check();
    }
  }

  // Then the install script: the functions go into the frame functions,
  // then the top-level code runs in order. After an error in a statement the
  // others are compiled for their errors only.
  int installCodeBlock = -1;
  try {
    install.ForgetConstants();
    install.GenInstallFunctions(functions);
    std::unordered_set<std::string> knownGlobals = KnownGlobalVariables(items);
    std::vector<std::pair<int, SourcePos>> parts;
    std::unique_ptr<FunctionCompiler> part;
    FunctionCompiler* target = &install;
    bool failed = false;
    for (const Node* n : topLevel) {
      if (!failed && target->CodeSize() > kPartBytes) {
        if (part) parts.emplace_back(part->FinishReturningNil(), part->Position());
        part = std::make_unique<FunctionCompiler>(program, &install, &install, std::vector<std::string>{}, n->pos);
        part->SetDescription("the install script (devInstallScript)");
        part->MakeTopLevelPart(&knownGlobals);
        target = part.get();
      }
      try {
        target->GenStatement(n);
      } catch (const CompileError& e) {
        errors.Add(e);
        failed = true;
        target->RecoverAtStatement();
      }
    }
    if (!failed) {
      if (part) parts.emplace_back(part->FinishReturningNil(), part->Position());
      if (!parts.empty()) install.GenPartCalls(parts);
      installCodeBlock = install.FinishReturningNil();
    }
  } catch (const CompileError& e) {
    errors.Add(e);
  }
  errors.Check();

  std::vector<std::pair<std::string, pkg::Value>> partSlots = {
      {"devInstallScript", pkg::Value::Object(installCodeBlock)}};
  if (removeCodeBlock >= 0) partSlots.emplace_back("devRemoveScript", pkg::Value::Object(removeCodeBlock));
  int partFrame = program.Builder().Frame(partSlots);
  program.Builder().SetPartFrame(partFrame);
  return program.Builder().Write();
}

}  // namespace zvr::nsc
