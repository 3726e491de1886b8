// The code generator of nsc: compiles one NewtonScript function (a func
// expression, a global function, the install or remove script) into the
// bytecode, literals and argFrame template of a CodeBlock.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nsc/ast.h"
#include "nsc/code_emitter.h"
#include "nsc/constant_value.h"
#include "nsc/program_context.h"

namespace zvr::nsc {

// Variables: the function's parameters and locals (locals are declared for
// the whole function, wherever their declaration stands) are slots of its
// argFrame and are reached with get-var and set-var; every other name is
// looked up at run time with find-var and find-and-set-var, which search
// the enclosing functions' argFrames, then self and its inheritance, then
// the global variables. Constants are replaced by their values.

// The machine's Ref stack: every value that a function holds at once, and
// those of its callers, must fit in it.
inline constexpr int kRefStackEntries = 32;

// The global functions that calls compile to primitives of the machine
// (Length, Clone, ...), unless the program defines a function of the name,
// with the argument count that a call must pass to become one.
std::vector<std::pair<std::string, size_t>> PrimitiveFunctions();

class FunctionCompiler {
 public:
  // lexicalParent: the function whose argFrame this one's closures see
  // (nullptr for a plain function); constParent: where constants are
  // looked up beyond this function's own.
  FunctionCompiler(ProgramContext& program, FunctionCompiler* lexicalParent, FunctionCompiler* constParent,
                   std::vector<std::string> params, SourcePos pos);

  // How limit errors name the function ("global function F", "the install
  // script (devInstallScript)"); "this function" by default.
  void SetDescription(std::string description) { description_ = std::move(description); }
  // For the runtime library's code: calls of Length, Clone, ... are the
  // machine's primitives even where the program defines a function of the
  // name, which replaces the library function, not the library's insides.
  void UsePrimitivesAlways() { primitivesAlways_ = true; }

  // Declares the locals that body introduces (local, for, foreach).
  void DeclareLocalsOf(const Node* body);

  // Compiles body as the whole function: its value is the result.
  int CompileFunction(const Node* body);

  // Piecewise use, for the install script: statements whose values are
  // dropped, then Finish, which returns nil.
  void GenStatement(const Node* n) { Gen(n, false); }
  // After an error inside a statement: the state in which the next one
  // starts, so that it is compiled for its own errors (the code made is
  // not used).
  void RecoverAtStatement() {
    loops_.clear();
    em_.RecoverAtStatement();
    em_.SetPosition(pos_);
  }
  void DefineConstants(const Node* declaration);
  void ForgetConstants() {
    constants_.clear();
    constantIndex_.clear();
  }
  // functions.name := value for each, value a CodeBlock literal, made a
  // closure of this function when closure is set.
  struct GlobalFunction {
    std::string name;
    int codeBlock;
    bool closure;
    SourcePos pos;
  };
  void GenInstallFunctions(const std::vector<GlobalFunction>& functions);
  int FinishReturningNil();
  size_t CodeSize() const { return em_.Size(); }

  // Top-level code too long for the install script alone continues in
  // parts: closures of the install script (the lexical parent) that it
  // calls in order. A part reaches the install script's locals by name, its
  // constants go to the install script, an assignment to a name declared
  // nowhere declares it in the install script (unless it is one of
  // knownGlobals, FoldedName), and a top-level return makes the part return
  // true, which ends the install script. FinishReturningNil ends a part.
  void MakeTopLevelPart(const std::unordered_set<std::string>* knownGlobals);
  // invoke each part (its CodeBlock, the place of its first statement) in
  // turn, stopping after one that returns true.
  void GenPartCalls(const std::vector<std::pair<int, SourcePos>>& parts);
  SourcePos Position() const { return pos_; }

  // The argFrame index of a parameter or local of this function, or -1.
  int OwnSlot(const std::string& name) const;

  // A constant visible here, or nullopt.
  std::optional<ConstValue> LookupConstant(const std::string& name) const;

 private:
  struct Loop {
    Label exit;
    int baseDepth;
    bool want;
  };
  struct NamedConstant {
    std::string name;
    ConstValue value;
  };

  // Emits n; with want, leaves exactly its value on the Ref stack.
  void Gen(const Node* n, bool want);
  // Branches to target when n's truth equals jumpIf; falls through otherwise.
  void GenCond(const Node* n, Label target, bool jumpIf);

  std::optional<ConstValue> Fold(const Node* n);
  // Fold, and for a & b on constants the string; a string made so is a
  // new object at run time, so code must push a clone of it.
  std::optional<ConstValue> FoldWithConcat(const Node* n);
  ConstValue ConstantOf(const Node* n);      // the value of a constant declaration
  ConstValue QuotedValue(const Node* item);  // the value of a quoted item

  void PushConstant(const ConstValue& value, SourcePos pos);
  void PushSymbol(const std::string& name);
  void PushValue(const pkg::Value& value, SourcePos pos);
  void PushInteger(int64_t value, SourcePos pos);
  void Pop(int count = 1);

  void GenArray(const std::string& cls, bool classIsNil, const std::vector<const Node*>& elements,
                bool writable, SourcePos pos);
  void GenFrame(const Node* n);
  void GenBinary(const Node* n, bool want);
  void GenConcat(const Node* n);
  void GenPathRead(const Node* n);
  void GenAssign(const Node* n, bool want);
  void GenExists(const Node* n);
  void GenCall(const Node* n, bool want);
  void GenLocal(const Node* n, bool want);
  void GenIf(const Node* n, bool want);
  void GenWhile(const Node* n, bool want);
  void GenRepeat(const Node* n, bool want);
  void GenLoop(const Node* n, bool want);
  void GenFor(const Node* n, bool want);
  void GenForeach(const Node* n, bool want);
  void GenBreak(const Node* n, bool want);
  void GenReturn(const Node* n, bool want);
  void GenClosure(const Node* n);
  // Emits a loop's code with the loop open for break: a break leaves the
  // Ref stack at baseDepth (plus the loop's value with want) and goes to the
  // loop's exit, which is bound after emitBody.
  template <typename EmitBody>
  void EmitInLoop(int baseDepth, bool want, EmitBody emitBody);
  // Pops the top value into the variable name: a slot of this function or
  // (in a part of the top-level code) one found by name.
  void EmitStoreVariable(const std::string& name, SourcePos pos);
  // Moves the top value below count pending entries, dropping them.
  void DropBelowTop(int count);

  bool IsLexicalVariable(const std::string& name) const;
  int HiddenSlot(const std::string& purpose);
  int LiteralIndex(const pkg::Value& value, SourcePos pos);
  int FinishCodeBlock();

  ProgramContext& program_;
  FunctionCompiler* lexicalParent_;
  FunctionCompiler* constParent_;
  SourcePos pos_;
  std::string description_ = "this function";
  bool primitivesAlways_ = false;
  int numArgs_;
  std::vector<std::string> slots_;  // parameters, then locals; argFrame index = kArgFrameFirstArgument + position
  std::vector<NamedConstant> constants_;
  std::unordered_map<std::string, size_t> constantIndex_;     // FoldedName -> its latest entry in constants_
  std::vector<pkg::Value> literals_;
  std::unordered_map<uint64_t, int> literalIndex_;            // a literal's identity -> its index
  mutable std::unordered_map<std::string, int> slotIndex_;    // FoldedName -> argFrame index
  mutable size_t indexedSlots_ = 0;                           // slots_ entries in slotIndex_
  std::vector<Loop> loops_;
  CodeEmitter em_;
  int hiddenCount_ = 0;
  bool topLevelPart_ = false;
  const std::unordered_set<std::string>* knownGlobals_ = nullptr;
  int returnTemp_ = -1;
};

}  // namespace zvr::nsc
