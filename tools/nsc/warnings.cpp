// The search for nsc's warnings: one walk over each function of the
// program with the variables it declares (parameters, locals, loop
// variables) in scopes that follow the language's lexical nesting: a
// func expression sees its enclosing function's variables, a global
// function the install script's, RemoveScript and a func in a quoted
// constant none.
#include "nsc/warnings.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "globals/builtin_table.h"
#include "nsc/function_compiler.h"
#include "nsc/lexer.h"
#include "nsc/library_inclusion.h"
#include "nsc/parser.h"

namespace zvr::nsc {
namespace {

struct FlagName {
  WarningKind kind;
  const char* flag;
};
constexpr FlagName kFlags[] = {
    {WarningKind::kComparisonStatement, "comparison-statement"},
    {WarningKind::kUnused, "unused"},
    {WarningKind::kUndefinedFunction, "undefined-function"},
    {WarningKind::kLocalCall, "local-call"},
    {WarningKind::kQuotedStore, "quoted-store"},
    {WarningKind::kArgumentCount, "argument-count"},
    {WarningKind::kUndefinedVariable, "undefined-variable"},
    {WarningKind::kStringComparison, "string-comparison"},
};

// The global variables that the machine makes before any package runs, and
// the install script's parameters (seen by the global functions that are
// its closures, and the remove script's own parameter when it names none).
constexpr const char* kPredefinedVariables[] = {"functions", "vars", "printDepth", "partFrame", "removeFrame"};

bool IsComparison(Op op) {
  return op == Op::kEq || op == Op::kNe || op == Op::kLt || op == Op::kGt || op == Op::kLe || op == Op::kGe;
}

bool IsNamedFunction(const Node* n) { return n->kind == NodeKind::kFunc && !n->name.empty(); }

// What is known of one variable of a function.
struct Variable {
  std::string name;
  SourcePos pos;
  bool reportUnused = false;  // a parameter or a local, not a loop variable
  bool used = false;
  bool calledAsFunction = false;
  int assignments = 0;        // stores of the variable as a whole
  bool readOnlyValue = true;  // every value stored is a read-only constant
};

struct Scope {
  Scope* parent = nullptr;
  std::unordered_map<std::string, Variable> variables;  // by folded name
  std::set<std::string> assigned;                        // names stored by := without a declaration
};

// Edit distance of two folded names, for "did you mean": insertions,
// deletions, replacements and swaps of two neighbouring letters ("Lenght")
// count one edit each.
size_t Distance(const std::string& a, const std::string& b) {
  // Three rows of the table: the one before the previous is what a swap
  // of a[i-2..i-1] with b[j-2..j-1] builds on.
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    std::swap(before, previous);
    std::swap(previous, row);
  }
  return previous[b.size()];
}

// The "did you mean" rule: of the candidates offered, the nearest to name
// that is one edit away from it (two for names of 7 characters or more),
// the first of equal ones. Names of one or two characters get none; the
// library's helpers (_Name) are offered only for a name that begins with _.
class NearestName {
 public:
  explicit NearestName(const std::string& name)
      : name_(name), folded_(FoldedName(name)), bestDistance_(name.size() >= 7 ? 3 : 2) {}

  // budget counts the comparisons left, so that a program with very many
  // unknown names costs a bounded time.
  void Consider(const std::string& candidate, long& budget) {
    if (name_.size() <= 2 || budget <= 0 || candidate.empty()) return;
    if (candidate[0] == '_' && name_[0] != '_') return;
    size_t longer = std::max(candidate.size(), name_.size());
    if (longer - std::min(candidate.size(), name_.size()) >= bestDistance_) return;
    --budget;
    size_t d = Distance(folded_, FoldedName(candidate));
    if (d < bestDistance_) {
      bestDistance_ = d;
      best_ = candidate;
    }
  }
  const std::string& Best() const { return best_; }

 private:
  std::string name_, folded_, best_;
  size_t bestDistance_;
};

class WarningFinder {
 public:
  WarningFinder(const std::vector<const Node*>& items, const std::vector<KnownFunction>& globalFunctions)
      : globalFunctions_(globalFunctions) {
    for (const KnownFunction& f : globalFunctions) {
      knownGlobals_.insert(FoldedName(f.name));
      callee_[FoldedName(f.name)] = f;
    }
    for (const char* name : kPredefinedVariables) DefineGlobalVariable(name);
    for (const Node* n : items) {
      if (IsNamedFunction(n)) DefineFunction(n->name, static_cast<int>(n->names.size()));
      CollectDefinitions(IsNamedFunction(n) ? n->Kid(0) : n);
    }
  }

  std::vector<Warning> Run(const std::vector<const Node*>& items) {
    // The install script: its top-level locals are seen by the global
    // functions, which are walked inside its scope.
    Scope install;
    std::vector<const Node*> statements;
    for (const Node* n : items) {
      if (!IsNamedFunction(n)) statements.push_back(n);
    }
    for (const Node* n : statements) Declare(n, install);
    for (const Node* n : statements) CountStores(n, install);
    for (const Node* n : statements) Visit(n, install, true);
    for (const Node* n : items) {
      if (!IsNamedFunction(n)) continue;
      bool remove = SameName(n->name, "RemoveScript");
      Function(n, remove ? nullptr : &install, !remove);
    }
    ReportUnused(install);
    std::stable_sort(warnings_.begin(), warnings_.end(), [](const Warning& a, const Warning& b) {
      return std::tie(a.pos.file, a.pos.line, a.pos.column) < std::tie(b.pos.file, b.pos.line, b.pos.column);
    });
    // One report per construct, however many of the checks reach it: the
    // first of those with the same place, kind and message is kept.
    std::set<std::tuple<int, int, int, WarningKind, std::string>> seen;
    std::erase_if(warnings_, [&](const Warning& w) {
      return !seen.emplace(w.pos.file, w.pos.line, w.pos.column, w.kind, w.message).second;
    });
    return warnings_;
  }

 private:
  void Warn(SourcePos pos, WarningKind kind, std::string message) {
    warnings_.push_back(Warning{pos, kind, std::move(message)});
  }

  // A global function of the program. Its first definition takes the place
  // of a library or built-in function of the name; another definition with
  // another count leaves the count unknown, as does functions.Name := ...
  void DefineFunction(const std::string& name, int argCount) {
    std::string folded = FoldedName(name);
    if (userFunctions_.emplace(folded, name).second) {
      callee_[folded] = KnownFunction{name, argCount};
    } else if (callee_[folded].argCount != argCount) {
      callee_[folded].argCount = KnownFunction::kAnyCount;
    }
  }

  // Global functions defined other than by func Name: functions.Name := ...
  // anywhere; the constants, by name; and every name that a read may find
  // without a declaration in its function: global variables (global x :=,
  // vars.x :=), names assigned (x := anywhere), slot names (of frame
  // constructors, paths and sends) and quoted symbols.
  // Inside a quote (quoted is set) only the names count.
  void CollectDefinitions(const Node* n, bool quoted = false) {
    if (n == nullptr) return;
    if (n->kind == NodeKind::kAssign && n->Kid(0)->kind == NodeKind::kSlot) {
      const Node* base = n->Kid(0)->Kid(0);
      if (base->kind == NodeKind::kIdent && SameName(base->name, "functions") && !quoted) {
        DefineFunction(n->Kid(0)->name, KnownFunction::kAnyCount);
      }
      if (base->kind == NodeKind::kIdent && SameName(base->name, "vars")) DefineGlobalVariable(n->Kid(0)->name);
    }
    if (n->kind == NodeKind::kAssign && n->Kid(0)->kind == NodeKind::kIdent) DefineGlobalVariable(n->Kid(0)->name);
    if (n->kind == NodeKind::kGlobalVar) DefineGlobalVariable(n->name);
    if (n->kind == NodeKind::kConstant && !quoted) {
      for (size_t i = 0; i < n->names.size(); ++i) {
        readOnlyConstants_[FoldedName(n->names[i])] = IsReadOnlyLiteral(n->Kid(i));
        if (n->Kid(i) != nullptr && n->Kid(i)->kind == NodeKind::kString) {
          stringConstants_.insert(FoldedName(n->names[i]));
        }
        DefineGlobalVariable(n->names[i]);
      }
    }
    if (n->kind == NodeKind::kFrame) {
      for (const std::string& slot : n->names) definedNames_.insert(FoldedName(slot));
    }
    if (n->kind == NodeKind::kSlot || n->kind == NodeKind::kSend || n->kind == NodeKind::kResend ||
        n->kind == NodeKind::kSymbol) {
      definedNames_.insert(FoldedName(n->name));
    }
    quoted = quoted || n->kind == NodeKind::kQuote;
    for (const NodePtr& k : n->kids) CollectDefinitions(k.get(), quoted);
  }
  void DefineGlobalVariable(const std::string& name) {
    definedNames_.insert(FoldedName(name));
    globalVariables_.emplace(FoldedName(name), name);
  }

  // A quoted array, frame or string, or a string literal: a package object.
  static bool IsReadOnlyLiteral(const Node* n) {
    if (n == nullptr) return false;
    if (n->kind == NodeKind::kString) return true;
    if (n->kind == NodeKind::kQuote) {
      NodeKind k = n->Kid(0)->kind;
      return k == NodeKind::kArray || k == NodeKind::kFrame || k == NodeKind::kString;
    }
    // A constant's constructor of constants is made a package object too.
    return n->kind == NodeKind::kArray || n->kind == NodeKind::kFrame;
  }

  // Whether the value of n is certainly a read-only object: a literal, a
  // constant that holds one, or a local of this function whose every store
  // is one.
  bool IsReadOnlyValue(const Node* n, const Scope& scope) const {
    if (n->kind == NodeKind::kString) return true;
    if (n->kind == NodeKind::kQuote) return IsReadOnlyLiteral(n);
    if (n->kind == NodeKind::kSlot || n->kind == NodeKind::kIndex) return IsReadOnlyValue(n->Kid(0), scope);
    if (n->kind != NodeKind::kIdent) return false;
    std::string folded = FoldedName(n->name);
    for (const Scope* s = &scope; s != nullptr; s = s->parent) {
      auto it = s->variables.find(folded);
      if (it != s->variables.end()) {
        // A variable of an enclosing function may be stored into by others.
        const Variable& v = it->second;
        return s == &scope && v.reportUnused && !IsParameter(v) && v.assignments > 0 && v.readOnlyValue;
      }
      if (s->assigned.count(folded) != 0) return false;
    }
    auto c = readOnlyConstants_.find(folded);
    return c != readOnlyConstants_.end() && c->second;
  }
  static bool IsParameter(const Variable& v) { return v.assignments < 0; }

  // The variables that n declares for the function it belongs to.
  void Declare(const Node* n, Scope& scope) {
    if (n == nullptr || n->kind == NodeKind::kFunc || n->kind == NodeKind::kQuote) return;
    auto add = [&](const std::string& name, SourcePos pos, bool report) {
      if (name.empty()) return;
      auto [it, fresh] = scope.variables.emplace(FoldedName(name), Variable{});
      if (fresh) {
        it->second.name = name;
        it->second.pos = pos;
        it->second.reportUnused = report;
      }
    };
    if (n->kind == NodeKind::kLocal) {
      for (size_t i = 0; i < n->names.size(); ++i) add(n->names[i], n->namePos[i], true);
    } else if (n->kind == NodeKind::kFor) {
      add(n->name, n->pos, false);
    } else if (n->kind == NodeKind::kForeach) {
      add(n->name, n->pos, false);
      add(n->name2, n->pos, false);
    }
    for (const NodePtr& k : n->kids) Declare(k.get(), scope);
  }

  // The stores into whole variables of this function, and the names it
  // stores without declaring them.
  void CountStores(const Node* n, Scope& scope) {
    if (n == nullptr || n->kind == NodeKind::kQuote) return;
    if (n->kind == NodeKind::kFunc) return ForgetStoredIn(n->Kid(0), scope);
    auto store = [&](const std::string& name, const Node* value) {
      auto it = scope.variables.find(FoldedName(name));
      if (it == scope.variables.end()) {
        scope.assigned.insert(FoldedName(name));
        return;
      }
      Variable& v = it->second;
      if (IsParameter(v)) return;
      ++v.assignments;
      if (value == nullptr || !IsReadOnlyLiteral(value) || value->kind == NodeKind::kArray ||
          value->kind == NodeKind::kFrame) {
        v.readOnlyValue = false;
      }
    };
    if (n->kind == NodeKind::kLocal) {
      for (size_t i = 0; i < n->names.size(); ++i) {
        if (n->Kid(i) != nullptr) store(n->names[i], n->Kid(i));
      }
    } else if (n->kind == NodeKind::kAssign && n->Kid(0)->kind == NodeKind::kIdent) {
      store(n->Kid(0)->name, n->Kid(1));
    }
    for (const NodePtr& k : n->kids) CountStores(k.get(), scope);
  }

  // A variable that a nested function stores into may hold anything.
  void ForgetStoredIn(const Node* n, Scope& scope) {
    if (n == nullptr || n->kind == NodeKind::kQuote) return;
    if (n->kind == NodeKind::kAssign && n->Kid(0)->kind == NodeKind::kIdent) {
      auto it = scope.variables.find(FoldedName(n->Kid(0)->name));
      if (it != scope.variables.end()) it->second.readOnlyValue = false;
    }
    for (const NodePtr& k : n->kids) ForgetStoredIn(k.get(), scope);
  }

  // A function: its parameters, its variables, then its body, whose value
  // is its result.
  void Function(const Node* f, Scope* parent, bool reportParameters) {
    Scope scope;
    scope.parent = parent;
    for (size_t i = 0; i < f->names.size(); ++i) {
      Variable v;
      v.name = f->names[i];
      v.pos = i < f->namePos.size() ? f->namePos[i] : f->pos;
      v.reportUnused = reportParameters;
      v.assignments = -1;
      scope.variables.emplace(FoldedName(f->names[i]), v);
    }
    Declare(f->Kid(0), scope);
    CountStores(f->Kid(0), scope);
    Visit(f->Kid(0), scope, false);
    ReportUnused(scope);
  }

  void ReportUnused(const Scope& scope) {
    for (const auto& [folded, v] : scope.variables) {
      if (!v.reportUnused || v.used || v.calledAsFunction || v.name[0] == '_') continue;
      Warn(v.pos, WarningKind::kUnused,
           std::string(IsParameter(v) ? "parameter " : "local ") + v.name + " is never used");
    }
  }

  // The variable of that name visible from scope, or nullptr.
  static Variable* Find(const std::string& name, Scope& scope) {
    std::string folded = FoldedName(name);
    for (Scope* s = &scope; s != nullptr; s = s->parent) {
      auto it = s->variables.find(folded);
      if (it != s->variables.end()) return &it->second;
    }
    return nullptr;
  }
  static bool IsAssignedName(const std::string& name, const Scope& scope) {
    std::string folded = FoldedName(name);
    for (const Scope* s = &scope; s != nullptr; s = s->parent) {
      if (s->assigned.count(folded) != 0) return true;
    }
    return false;
  }

  bool IsKnownFunction(const std::string& name) const {
    std::string folded = FoldedName(name);
    return userFunctions_.count(folded) != 0 || knownGlobals_.count(folded) != 0;
  }

  void CheckCall(const Node* n, Scope& scope) {
    if (IsKnownFunction(n->name)) return;
    Variable* v = Find(n->name, scope);
    if (v != nullptr || IsAssignedName(n->name, scope)) {
      if (v != nullptr) v->calledAsFunction = true;
      Warn(n->pos, WarningKind::kLocalCall,
           n->name + " is a variable, but " + n->name + "(...) calls the global function " + n->name +
               "; to call the function it holds, write call " + n->name + " with (...)");
      return;
    }
    std::string message = "call of " + n->name +
                          ", a global function that is neither built in, nor in the library, nor defined in "
                          "these sources";
    std::string best = Suggestion(n->name);
    if (!best.empty()) message += " (did you mean " + best + "?)";
    Warn(n->pos, WarningKind::kUndefinedFunction, message);
  }

  // A known global function one edit away from name (two for longer
  // names), or "". Each name is looked for once, and the search stops
  // suggesting when a program has very many unknown names.
  std::string Suggestion(const std::string& name) {
    std::string folded = FoldedName(name);
    auto cached = suggestions_.find(folded);
    if (cached != suggestions_.end()) return cached->second;
    NearestName nearest(name);
    for (const auto& [f, candidate] : userFunctions_) nearest.Consider(candidate, suggestionBudget_);
    for (const KnownFunction& candidate : globalFunctions_) nearest.Consider(candidate.name, suggestionBudget_);
    suggestions_[folded] = nearest.Best();
    return nearest.Best();
  }

  // A read of a name that find-var would find nowhere: no variable of the
  // function or of those around it, no constant, no global variable that
  // the program (global x, vars.x) or the machine makes, no name assigned
  // anywhere (at the top level a variable of the install script; elsewhere
  // it may set a variable that exists at run time, as another package's
  // global), and no slot name of the program (a method's self may have it)
  // nor a quoted symbol (which may name a variable made at run time). The
  // suggestion is a variable in scope or a global variable at the distance
  // of the undefined-function warning.
  void CheckVariable(const Node* n, const Scope& scope) {
    std::string folded = FoldedName(n->name);
    if (IsAssignedName(n->name, scope) || definedNames_.count(folded) != 0) return;
    auto function = userFunctions_.find(folded);
    if (function != userFunctions_.end()) {
      Warn(n->pos, WarningKind::kUndefinedVariable,
           n->name + " is a global function, not a variable: its value is functions." + function->second);
      return;
    }
    NearestName nearest(n->name);
    for (const Scope* s = &scope; s != nullptr; s = s->parent) {
      for (const auto& [f, v] : s->variables) nearest.Consider(v.name, suggestionBudget_);
    }
    for (const auto& [f, name] : globalVariables_) nearest.Consider(name, suggestionBudget_);
    std::string message = "read of " + n->name +
                          ", a variable that is neither a local nor a parameter, nor a global variable of these "
                          "sources or of the machine";
    if (!nearest.Best().empty()) message += " (did you mean " + nearest.Best() + "?)";
    Warn(n->pos, WarningKind::kUndefinedVariable, message);
  }

  // x = "text" and x <> "text": a string is equal only to itself.
  void CheckStringComparison(const Node* n) {
    if (n->op != Op::kEq && n->op != Op::kNe) return;
    if (!IsStringLiteral(n->Kid(0)) && !IsStringLiteral(n->Kid(1))) return;
    Warn(n->pos, WarningKind::kStringComparison, "comparison with a string literal is identity; use StrEqual");
  }
  bool IsStringLiteral(const Node* n) const {
    if (n->kind == NodeKind::kString) return true;
    if (n->kind == NodeKind::kQuote) return n->Kid(0)->kind == NodeKind::kString;
    return n->kind == NodeKind::kIdent && stringConstants_.count(FoldedName(n->name)) != 0;
  }

  // A call that passes another number of arguments than the function it
  // reaches takes. A primitive's call with its count is an instruction of
  // the machine; with another count it is a call of a global function.
  void CheckArgumentCount(const Node* n) {
    auto it = callee_.find(FoldedName(n->name));
    if (it == callee_.end() || it->second.argCount == KnownFunction::kAnyCount) return;
    int takes = it->second.argCount;
    int passes = static_cast<int>(n->kids.size());
    if (passes == takes) return;
    auto arguments = [](int count) { return std::to_string(count) + (count == 1 ? " argument" : " arguments"); };
    Warn(n->pos, WarningKind::kArgumentCount,
         it->second.name + " takes " + arguments(takes) + ", but this call passes " + std::to_string(passes));
  }

  // The object that a store of the path n goes into, at the path's root.
  void CheckStore(const Node* target, const Scope& scope) {
    const Node* root = target->Kid(0);
    while (root->kind == NodeKind::kSlot || root->kind == NodeKind::kSlotExpr || root->kind == NodeKind::kIndex) {
      root = root->Kid(0);
    }
    if (root->kind == NodeKind::kSlotExpr) return;
    if (IsReadOnlyValue(root, scope)) {
      Warn(root->pos, WarningKind::kQuotedStore,
           "store into a read-only object: quoted constants and string literals are package objects; "
           "store into a Clone of it");
    }
  }

  // Walks n; dropped is set where n's value is not used (a statement).
  void Visit(const Node* n, Scope& scope, bool dropped) {
    if (n == nullptr) return;
    switch (n->kind) {
      case NodeKind::kFunc:
        Function(n, n->flag ? nullptr : &scope, true);
        return;
      case NodeKind::kQuote:
        VisitQuoted(n->Kid(0));
        return;
      case NodeKind::kIdent:
        if (Variable* v = Find(n->name, scope)) {
          v->used = true;
        } else {
          CheckVariable(n, scope);
        }
        return;
      case NodeKind::kExists:
        // x exists asks whether x is defined; a path's root is read.
        if (n->Kid(0)->kind == NodeKind::kIdent) {
          if (Variable* v = Find(n->Kid(0)->name, scope)) v->used = true;
          return;
        }
        break;
      case NodeKind::kBinary:
        if (dropped && IsComparison(n->op)) {
          Warn(n->pos, WarningKind::kComparisonStatement,
               n->op == Op::kEq ? "the result of this comparison is not used; to assign, write :="
                                : "the result of this comparison is not used");
        }
        CheckStringComparison(n);
        break;
      case NodeKind::kCall:
        CheckCall(n, scope);
        CheckArgumentCount(n);
        break;
      case NodeKind::kAssign:
        if (n->Kid(0)->kind == NodeKind::kIdent) {
          Visit(n->Kid(1), scope, false);
          return;
        }
        CheckStore(n->Kid(0), scope);
        break;
      case NodeKind::kBlock:
        for (size_t i = 0; i < n->kids.size(); ++i) Visit(n->Kid(i), scope, dropped || i + 1 < n->kids.size());
        return;
      case NodeKind::kIf:
        Visit(n->Kid(0), scope, false);
        Visit(n->Kid(1), scope, dropped);
        Visit(n->Kid(2), scope, dropped);
        return;
      case NodeKind::kWhile:
        Visit(n->Kid(0), scope, false);
        Visit(n->Kid(1), scope, true);
        return;
      case NodeKind::kRepeat:
        Visit(n->Kid(0), scope, true);
        Visit(n->Kid(1), scope, false);
        return;
      case NodeKind::kLoop:
        Visit(n->Kid(0), scope, true);
        return;
      case NodeKind::kFor:
      case NodeKind::kForeach:
        for (size_t i = 0; i + 1 < n->kids.size(); ++i) Visit(n->Kid(i), scope, false);
        Visit(n->kids.back().get(), scope, n->kind == NodeKind::kFor || !n->flag);
        return;
      default:
        break;
    }
    // Destructive calls of the library and the machine on a literal.
    if (n->kind == NodeKind::kCall && !n->kids.empty() && IsDestructive(n->name) &&
        userFunctions_.count(FoldedName(n->name)) == 0 && IsReadOnlyValue(n->Kid(0), scope)) {
      Warn(n->Kid(0)->pos, WarningKind::kQuotedStore,
           n->name + " changes its argument, which is a read-only object (a quoted constant or a string "
                     "literal); pass a Clone of it");
    }
    for (const NodePtr& k : n->kids) Visit(k.get(), scope, false);
  }

  // Inside a quote only functions hold code: plain functions.
  void VisitQuoted(const Node* n) {
    if (n == nullptr) return;
    if (n->kind == NodeKind::kFunc) {
      Function(n, nullptr, true);
      return;
    }
    for (const NodePtr& k : n->kids) VisitQuoted(k.get());
  }

  static bool IsDestructive(const std::string& name) {
    static const char* const kDestructive[] = {
        "SetLength", "AddArraySlot", "SetClass",         "StuffByte", "Upcase",    "Downcase",
        "TrimString", "StrReplace",  "StrMunger",        "ArrayInsert", "ArrayRemoveCount", "SetAdd",
        "SetRemove", "Sort",         "RemoveSlot",       "Capitalize", "CapitalizeWords", "SubstituteChars",
        "ArrayMunger", "InsertionSort", "StableSort",
    };
    for (const char* d : kDestructive) {
      if (SameName(name, d)) return true;
    }
    return false;
  }

  const std::vector<KnownFunction>& globalFunctions_;
  std::set<std::string> knownGlobals_;                // folded names of globalFunctions_
  std::map<std::string, KnownFunction> callee_;       // folded -> the function a call of the name reaches
  std::map<std::string, std::string> userFunctions_;  // folded -> as written
  std::map<std::string, bool> readOnlyConstants_;     // folded constant name -> holds a read-only object
  std::set<std::string> stringConstants_;             // folded names of constants that hold a string literal
  std::set<std::string> definedNames_;                // folded names a read may find outside its function
  std::map<std::string, std::string> globalVariables_;  // folded -> as written: the program's and the machine's
  std::map<std::string, std::string> suggestions_;  // folded unknown name -> suggestion or ""
  long suggestionBudget_ = 1000000;                   // comparisons of names left for suggestions
  std::vector<Warning> warnings_;
};

}  // namespace

const char* WarningFlag(WarningKind kind) {
  for (const FlagName& f : kFlags) {
    if (f.kind == kind) return f.flag;
  }
  return "";
}

bool WarningKindOfFlag(const std::string& flag, WarningKind& kind) {
  for (const FlagName& f : kFlags) {
    if (flag == f.flag) {
      kind = f.kind;
      return true;
    }
  }
  return false;
}

std::vector<Warning> FindWarnings(const std::vector<const Node*>& items,
                                  const std::vector<KnownFunction>& globalFunctions) {
  WarningFinder finder(items, globalFunctions);
  return finder.Run(items);
}

std::vector<Warning> ProgramWarnings(const std::vector<SourceFile>& files) {
  std::vector<std::vector<NodePtr>> parsed;
  std::vector<const Node*> items;
  for (size_t i = 0; i < files.size(); ++i) {
    parsed.push_back(ParseProgram(Tokenize(files[i].text, static_cast<int>(i))));
    for (const NodePtr& n : parsed.back()) items.push_back(n.get());
  }
  // In the order in which a call finds them: the package's global
  // functions (the library's among them) before the built-in ones.
  std::vector<KnownFunction> known;
  for (const auto& [name, count] : PrimitiveFunctions()) known.push_back({name, static_cast<int>(count)});
#define NSC_BUILTIN_FUNCTION(name, handler, count) known.push_back({name, count});
  ZVR_BUILTINS(NSC_BUILTIN_FUNCTION)
#undef NSC_BUILTIN_FUNCTION
  RuntimeLibrary library(static_cast<int>(files.size()));
  for (const auto& [folded, f] : library.Functions()) {
    known.push_back({f->name, static_cast<int>(f->names.size())});
  }
  return FindWarnings(items, known);
}

}  // namespace zvr::nsc
