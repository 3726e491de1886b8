// The code generator of nsc: expressions, control structures, variables and
// calls of one function, emitted as the machine's instructions with the
// Ref stack kept balanced on every path.
#include "nsc/function_compiler.h"

#include <utility>

#include "nsc/free_names.h"
#include "prims/primitive_table.h"

namespace zvr::nsc {
namespace {

// The instructions emitted while it lives come from pos; the place before
// is restored afterwards, for the instruction that ends the enclosing
// construct.
class PositionScope {
 public:
  // saved_ is set in the initialiser list, before the body calls SetPosition, so it holds the
  // outer construct's place and not pos. Scopes nest like the calls of Gen: when an inner
  // expression is finished, the instruction that closes the outer one is again charged to the
  // outer place.
  PositionScope(CodeEmitter& em, SourcePos pos) : em_(em), saved_(em.Position()) { em.SetPosition(pos); }
  ~PositionScope() { em_.SetPosition(saved_); }
  PositionScope(const PositionScope&) = delete;
  PositionScope& operator=(const PositionScope&) = delete;

 private:
  CodeEmitter& em_;
  SourcePos saved_;
};

// Functions that the machine runs as primitives of freq-func rather than as
// global functions.
struct PrimitiveFunction {
  const char* name;
  int primitive;
  // The argument count must match exactly for the primitive to be used. A call of Length with two
  // arguments falls through to an ordinary global call in GenCall.
  size_t args;
};
// A program that defines a function of one of these names gets its own function instead, unless
// primitivesAlways_ is set; GenCall makes that choice. The three bit primitives are also folded on
// constant integers in Fold, so a change to one of those rows must be matched there.
constexpr PrimitiveFunction kPrimitiveFunctions[] = {
    {"Length", kFqfnLength, 1},          {"Clone", kFqfnClone, 1},
    {"SetClass", kFqfnSetClass, 2},      {"AddArraySlot", kFqfnAddArraySlot, 2},
    {"Stringer", kFqfnStringer, 1},      {"HasPath", kFqfnHasPath, 2},
    {"ClassOf", kFqfnClassOf, 1},        {"BAnd", kFqfnBitAnd, 2},
    {"BOr", kFqfnBitOr, 2},              {"BNot", kFqfnBitNot, 1},
};

}  // namespace

std::vector<std::pair<std::string, size_t>> PrimitiveFunctions() {
  std::vector<std::pair<std::string, size_t>> primitives;
  for (const PrimitiveFunction& p : kPrimitiveFunctions) primitives.emplace_back(p.name, p.args);
  return primitives;
}

namespace {

// Arrays and frames up to this many elements are built on the Ref stack in
// one make-array or make-frame; longer ones are filled in afterwards.
constexpr size_t kDirectElements = 16;

// These are the node kinds whose Kid(0) is the object that the step reads from, which is what lets
// GenExists peel the steps off one by one until it reaches the base.
bool IsPath(const Node* n) {
  return n->kind == NodeKind::kSlot || n->kind == NodeKind::kSlotExpr || n->kind == NodeKind::kIndex;
}

}  // namespace

// The parameters become the first entries of slots_, so locals and hidden slots come after them
// and numArgs_ marks the border. The count is read from params before the vector is moved away, so
// numArgs_ has to stay declared ahead of slots_ in the class. The two parents are separate chains:
// variables are sought along lexicalParent_, constants along constParent_.
FunctionCompiler::FunctionCompiler(ProgramContext& program, FunctionCompiler* lexicalParent,
                                   FunctionCompiler* constParent, std::vector<std::string> params, SourcePos pos)
    : program_(program),
      lexicalParent_(lexicalParent),
      constParent_(constParent),
      pos_(pos),
      numArgs_(static_cast<int>(params.size())),
      slots_(std::move(params)) {
  em_.SetPosition(pos);
  em_.SetDepthLimit(kRefStackEntries);
}

// Called once per top-level item of the install script: the slot index
// that OwnSlot keeps up to date tells which names are known already.
void FunctionCompiler::DeclareLocalsOf(const Node* body) {
  auto add = [&](const std::string& name) {
    // ForEachDeclaredLocal may report a name twice, and reports an empty one for a foreach without
    // a key variable; neither may take a slot. With the parameter a and the locals b, b and a,
    // slots_ ends as a, b.
    if (!name.empty() && OwnSlot(name) < 0) slots_.push_back(name);
  };
  ForEachDeclaredLocal(body, add);
}

// The locals must have been declared with DeclareLocalsOf before this, as GenClosure does: a name
// without a slot is compiled as a lookup by name. Generating the body with want set leaves the one
// value that the return instruction hands back.
int FunctionCompiler::CompileFunction(const Node* body) {
  Gen(body, true);
  em_.EmitSimple(SimpleOp::kReturn);
  return FinishCodeBlock();
}

// Ends code that was generated piece by piece and has no value of its own. If the block is one of
// the parts that GenPartCalls invokes, the nil is also what lets the next part run.
int FunctionCompiler::FinishReturningNil() {
  PushConstant(ConstValue::Nil(), pos_);
  em_.EmitSimple(SimpleOp::kReturn);
  return FinishCodeBlock();
}

// The limits can be tested only here, after all code is generated, because the control structures
// add hidden slots and literals as they go. Each is a compile error for the whole function; the
// one for the Ref stack names the place where the depth went over the limit.
int FunctionCompiler::FinishCodeBlock() {
  if (em_.MaxDepth() > kRefStackEntries) {
    throw CompileError(em_.OverLimitPosition(), description_ + " needs " + std::to_string(em_.MaxDepth()) +
                                                    " entries of the Ref stack at once; the machine has " +
                                                    std::to_string(kRefStackEntries));
  }
  if (em_.Size() > 0xFFFF) {
    throw CompileError(pos_, description_ + " is too long: its code takes " + std::to_string(em_.Size()) +
                                 " bytes, more than 65535");
  }
  // Slot numbers travel in 16-bit operands and were cast to that width when emitted, so this check
  // is what keeps a wrapped number out of a finished code block. Hidden slots count too, since
  // they are entries of slots_ like the declared ones.
  if (kArgFrameFirstArgument + slots_.size() > 0xFFFF) {
    throw CompileError(pos_, description_ + " has too many locals: " + std::to_string(slots_.size()) +
                                 " with the parameters, more than 65532");
  }
  return program_.MakeCodeBlock(em_.Finish(), literals_, slots_, numArgs_, em_.Positions());
}

// ---------------------------------------------------------------- names

// slots_ only grows; the index takes in what was added since the last look,
// the first of equal names winning.
int FunctionCompiler::OwnSlot(const std::string& name) const {
  // The result is the number used in instructions, counted from kArgFrameFirstArgument, and not an
  // index into slots_; -1 means no such slot. Because the index catches up at each lookup, code
  // such as HiddenSlot and GenAssign may append to slots_ directly without telling it.
  for (; indexedSlots_ < slots_.size(); ++indexedSlots_)
    slotIndex_.emplace(FoldedName(slots_[indexedSlots_]), static_cast<int>(kArgFrameFirstArgument + indexedSlots_));
  auto it = slotIndex_.find(FoldedName(name));
  return it == slotIndex_.end() ? -1 : it->second;
}

bool FunctionCompiler::IsLexicalVariable(const std::string& name) const {
  // The search runs outwards through the enclosing functions and counts variables, not constants.
  // A true result with OwnSlot below zero therefore means a variable of an enclosing function,
  // which is reached by name at run time.
  for (const FunctionCompiler* f = this; f != nullptr; f = f->lexicalParent_) {
    if (f->OwnSlot(name) >= 0) return true;
  }
  return false;
}

std::optional<ConstValue> FunctionCompiler::LookupConstant(const std::string& name) const {
  // The starting function's own variables are not tested here, only those of the functions around
  // it, so callers check OwnSlot or IsLexicalVariable first. At each level the constants come
  // before the variables of the next function out, so the innermost declaration decides.
  for (const FunctionCompiler* f = this; f != nullptr; f = f->constParent_) {
    auto it = f->constantIndex_.find(FoldedName(name));
    if (it != f->constantIndex_.end()) return f->constants_[it->second].value;
    // A variable of an enclosing function hides its outer constants.
    if (f->constParent_ != nullptr && f->constParent_->OwnSlot(name) >= 0) return std::nullopt;
  }
  return std::nullopt;
}

int FunctionCompiler::HiddenSlot(const std::string& purpose) {
  // The running number keeps two hidden slots of one purpose apart, as in nested loops: limit|1
  // and limit|2. The callers keep the returned number and do not look the slot up by name.
  slots_.push_back(purpose + "|" + std::to_string(++hiddenCount_));
  // The entry was just added, so its number is the first argument's plus size minus one, which is
  // this sum when kArgFrameFirstArgument is 3. With one parameter and no locals the first hidden
  // slot is 4. The two numberings must change together.
  return static_cast<int>(2 + slots_.size());
}

// ---------------------------------------------------------------- constants

std::optional<ConstValue> FunctionCompiler::Fold(const Node* n) {
  // A value means that the node is a constant; nullopt means that it has to be computed at run
  // time. Nothing is emitted here, so callers may fold the same node several times, as GenWhile
  // and GenCond do with a condition.
  switch (n->kind) {
    case NodeKind::kInt:
      // 536870911 is accepted and 536870912 is a compile error. Without the check, the casts to 32
      // bits in PushInteger would pass on a number that a Ref cannot hold.
      if (n->intValue < kMinInteger || n->intValue > kMaxInteger) {
        throw CompileError(n->pos, "integer out of range: the machine's integers hold 30 bits (" +
                                       std::to_string(kMinInteger) + " to " + std::to_string(kMaxInteger) + ")");
      }
      return ConstValue::Int(n->intValue);
    case NodeKind::kReal: return ConstValue::Real(n->realValue);
    case NodeKind::kChar: {
      ConstValue c;
      c.kind = ConstValue::Kind::kChar;
      c.charCode = n->charCode;
      return c;
    }
    case NodeKind::kString: {
      ConstValue c;
      c.kind = ConstValue::Kind::kString;
      c.text = n->text;
      return c;
    }
    case NodeKind::kNil: return ConstValue::Nil();
    case NodeKind::kTrue: return ConstValue::True();
    case NodeKind::kQuote: return QuotedValue(n->Kid(0));
    case NodeKind::kIdent:
      // The function's own variable hides a constant of the same name further out. The test must
      // come first because LookupConstant does not look at this function's variables.
      if (OwnSlot(n->name) >= 0) return std::nullopt;
      return LookupConstant(n->name);
    case NodeKind::kUnary: {
      std::optional<ConstValue> a = Fold(n->Kid(0));
      // A constant array, frame or function is not folded further; the operator on it is left to
      // the machine.
      if (!a || !a->IsScalar()) return std::nullopt;
      return FoldUnary(n->op, *a);
    }
    case NodeKind::kBinary: {
      // What Fold returns is pushed by Gen as a shared package value, while a concatenation has to
      // give a new string each time. FoldWithConcat handles these operators instead, and GenBinary
      // adds a Clone to its result.
      if (n->op == Op::kConcat || n->op == Op::kConcatSpace) return std::nullopt;
      std::optional<ConstValue> a = Fold(n->Kid(0));
      if (!a) return std::nullopt;
      std::optional<ConstValue> b = Fold(n->Kid(1));
      if (!b || !a->IsScalar() || !b->IsScalar()) return std::nullopt;
      return FoldBinary(n->op, *a, *b);
    }
    case NodeKind::kCall: {
      // The bit primitives on constant integers, unless the program defines
      // a function of that name.
      bool bitAnd = SameName(n->name, "BAnd"), bitOr = SameName(n->name, "BOr"), bitNot = SameName(n->name, "BNot");
      size_t arity = bitNot ? 1 : 2;
      if ((!bitAnd && !bitOr && !bitNot) || n->kids.size() != arity ||
          (!primitivesAlways_ && program_.UserDefines(n->name))) {
        return std::nullopt;
      }
      std::vector<int64_t> operands;
      for (const NodePtr& k : n->kids) {
        // The operands are folded in turn, so nested calls and named constants work too. One that
        // is not a constant integer, such as a real, leaves the call to run time.
        std::optional<ConstValue> v = Fold(k.get());
        if (!v || v->kind != ConstValue::Kind::kInt) return std::nullopt;
        operands.push_back(v->intValue);
      }
      if (bitNot) return ConstValue::Int(WrapInteger(~operands[0]));
      // No wrap is needed: bits 29 and up of a 30-bit integer are all copies of its sign, and
      // and-ing or or-ing two such integers keeps that so. BAnd(6, 3) gives 2, BOr(6, 3) gives 7
      // and, above, BNot(6) gives -7.
      return ConstValue::Int(bitAnd ? operands[0] & operands[1] : operands[0] | operands[1]);
    }
    default:
      return std::nullopt;
  }
}

std::optional<ConstValue> FunctionCompiler::FoldWithConcat(const Node* n) {
  // Only the concatenations at the top of the tree are handled here; the operands below them go to
  // Fold. For "a" & 3 && "b" the left side folds to "a3" and the whole to "a3 b". One operand that
  // is not constant makes the whole nullopt, and GenConcat then builds the string at run time.
  if (n->kind != NodeKind::kBinary || (n->op != Op::kConcat && n->op != Op::kConcatSpace)) return Fold(n);
  std::optional<ConstValue> a = FoldWithConcat(n->Kid(0));
  std::optional<ConstValue> b = a ? FoldWithConcat(n->Kid(1)) : std::nullopt;
  if (!b) return std::nullopt;
  return FoldConcat(*a, *b, n->op == Op::kConcatSpace);
}

// Builds the value of a quoted item, nested arrays and frames included. A quoted function is not
// compiled here: the value keeps a bare pointer to its node, so the syntax tree must outlive the
// value.
ConstValue FunctionCompiler::QuotedValue(const Node* item) {
  ConstValue c;
  switch (item->kind) {
    case NodeKind::kSymbol:
      c.kind = ConstValue::Kind::kSymbol;
      c.name = item->name;
      return c;
    case NodeKind::kArray:
      c.kind = ConstValue::Kind::kArray;
      c.name = item->name.empty() ? "array" : item->name;
      for (const NodePtr& k : item->kids) c.elements.push_back(QuotedValue(k.get()));
      return c;
    case NodeKind::kFrame:
      c.kind = ConstValue::Kind::kFrame;
      c.slotNames = item->names;
      for (const NodePtr& k : item->kids) c.elements.push_back(QuotedValue(k.get()));
      return c;
    case NodeKind::kFunc:
      c.kind = ConstValue::Kind::kFunc;
      c.func = item;
      return c;
    default:
      // This branch counts on Fold giving a value for what is left, as it does for numbers,
      // strings, characters, nil and true. A new kind of quoted item needs a case of its own
      // above, since the result is used at once.
      return *Fold(item);
  }
}

ConstValue FunctionCompiler::ConstantOf(const Node* n) {
  // Folding is tried first; what follows admits array, frame and function constructors without a
  // quote, which Fold leaves to run time. Their elements come back through this function, so [1,
  // "a" & "b"] is accepted in a constant declaration although GenArray would build it at run time.
  if (std::optional<ConstValue> c = FoldWithConcat(n)) return *c;
  ConstValue c;
  if (n->kind == NodeKind::kArray) {
    c.kind = ConstValue::Kind::kArray;
    c.name = n->name.empty() ? "array" : n->name;
    for (const NodePtr& k : n->kids) c.elements.push_back(ConstantOf(k.get()));
    return c;
  }
  if (n->kind == NodeKind::kFrame) {
    c.kind = ConstValue::Kind::kFrame;
    c.slotNames = n->names;
    for (const NodePtr& k : n->kids) c.elements.push_back(ConstantOf(k.get()));
    return c;
  }
  if (n->kind == NodeKind::kFunc) {
    c.kind = ConstValue::Kind::kFunc;
    c.func = n;
    return c;
  }
  throw CompileError(n->pos, "the value of a constant must be known at compile time");
}

void FunctionCompiler::DefineConstants(const Node* n) {
  // The parts of the top-level code share one set of constants, kept in the install script's
  // compiler. Kept in the part, a constant would be gone when the next part is compiled.
  if (topLevelPart_) return lexicalParent_->DefineConstants(n);
  for (size_t i = 0; i < n->names.size(); ++i) {
    // Such a constant could not be reached, since Fold looks at the function's own variables
    // first.
    if (OwnSlot(n->names[i]) >= 0) {
      throw CompileError(n->pos, n->names[i] + " is already a variable of this function");
    }
    // The value is worked out before the name is entered, and the names are entered one after
    // another. In constant a := 1, b := a + 1 the second value is 2, and a redeclaration may still
    // use the old value of its own name.
    ConstValue value = ConstantOf(n->Kid(i));
    // A value taken from another named constant arrives with that constant's cache, since copies
    // share the pointer. A new cache gives this name its own package object, which its own later
    // copies then share.
    value.objectCache = std::make_shared<int>(-1);
    // The size before the append is the index that the new entry will get, so this line must stay
    // ahead of the push_back.
    constantIndex_[FoldedName(n->names[i])] = constants_.size();  // the latest declaration wins
    constants_.push_back(NamedConstant{n->names[i], std::move(value)});
  }
}

// ---------------------------------------------------------------- pushing

void FunctionCompiler::Pop(int count) {
  // A count of zero or less emits nothing, and GenBreak relies on this when nothing lies above the
  // loop's base.
  for (int i = 0; i < count; ++i) em_.EmitSimple(SimpleOp::kPop);
}

int FunctionCompiler::LiteralIndex(const pkg::Value& value, SourcePos pos) {
  // Bit 32 keeps an object apart from an immediate value with the same word: object 5 has the key
  // 0x100000005 and the immediate 5 has the key 5. Without it the two would share one literal.
  uint64_t key = value.isObject ? (uint64_t{1} << 32) | value.word : value.word;
  auto it = literalIndex_.find(key);
  if (it != literalIndex_.end()) return it->second;
  // The index is emitted as a 16-bit operand. The check comes after the lookup, so a full table
  // still serves the values already in it.
  if (literals_.size() >= 0xFFFF) throw CompileError(pos, description_ + " has too many literals: more than 65535");
  literals_.push_back(value);
  int index = static_cast<int>(literals_.size()) - 1;
  literalIndex_.emplace(key, index);
  return index;
}

void FunctionCompiler::PushValue(const pkg::Value& value, SourcePos pos) {
  em_.Emit(Opcode::kPush, static_cast<uint16_t>(LiteralIndex(value, pos)));
}

// An error raised while the symbol is added names the start of the function, because no nearer
// place is passed in. Code that has one calls PushValue with it.
void FunctionCompiler::PushSymbol(const std::string& name) { PushValue(program_.Symbol(name), pos_); }

void FunctionCompiler::PushInteger(int64_t value, SourcePos pos) {
  // A Ref keeps 30 bits of integer beside two bits of tag, so an integer of 14 signed bits makes a
  // Ref that fits the 16-bit operand. 8191 is pushed directly; 8192 becomes a literal.
  if (value >= -8192 && value <= 8191) {
    em_.Emit(Opcode::kPushConstant, static_cast<uint16_t>(IntToRef(static_cast<int32_t>(value)) & 0xFFFF));
  } else {
    PushValue(pkg::Value::Int(static_cast<int32_t>(value)), pos);
  }
}

void FunctionCompiler::PushConstant(const ConstValue& c, SourcePos pos) {
  switch (c.kind) {
    case ConstValue::Kind::kInt: return PushInteger(c.intValue, pos);
    case ConstValue::Kind::kNil: return em_.Emit(Opcode::kPushConstant, kNil);
    case ConstValue::Kind::kTrue: return em_.Emit(Opcode::kPushConstant, kTrue);
    case ConstValue::Kind::kChar:
      // Character codes up to 0x7FF go into the instruction itself; from 0x800 on they take an
      // entry in the literal table.
      if (c.charCode <= 0x7FF) return em_.Emit(Opcode::kPushConstant, static_cast<uint16_t>(CharToRef(c.charCode)));
      return PushValue(pkg::Value::Char(c.charCode), pos);
    default:
      return PushValue(program_.Constant(c, this, pos), pos);
  }
}

void FunctionCompiler::EmitStoreVariable(const std::string& name, SourcePos pos) {
  // Either form takes the value from the top of the stack, so callers that still need it duplicate
  // it first. A name without a slot here may belong to an enclosing function or be global; the
  // store by name settles that at run time.
  int slot = OwnSlot(name);
  if (slot >= 0) {
    em_.Emit(Opcode::kSetVar, static_cast<uint16_t>(slot));
  } else {
    em_.Emit(Opcode::kFindAndSetVar, static_cast<uint16_t>(LiteralIndex(program_.Symbol(name), pos)));
  }
}

void FunctionCompiler::MakeTopLevelPart(const std::unordered_set<std::string>* knownGlobals) {
  // This must be called before any code of the part is generated, since returns, constants and
  // assignments are compiled differently in a part. The part needs a lexicalParent_, to which it
  // adds constants and new locals, and the set of known globals is borrowed and must outlive the
  // compilation.
  topLevelPart_ = true;
  knownGlobals_ = knownGlobals;
}

void FunctionCompiler::GenPartCalls(const std::vector<std::pair<int, SourcePos>>& parts) {
  Label stop = em_.NewLabel();
  for (const auto& [part, pos] : parts) {
    PositionScope here(em_, pos);
    PushValue(pkg::Value::Object(part), pos);
    // The scope makes the part a closure of the running install script, through which it finds the
    // script's locals by name.
    em_.EmitSimple(SimpleOp::kSetLexScope);
    em_.Emit(Opcode::kInvoke, 0);
    // A part that ran into a return gives true, pushed by GenReturn, and the remaining parts are
    // skipped; one that ran to its end is expected to give nil. The branch takes the result off
    // the stack, so each part starts at the same depth.
    em_.EmitBranch(Opcode::kBranchIfTrue, stop);
  }
  em_.Bind(stop);
}

// Leaves the top value in place of the count entries below it.
void FunctionCompiler::DropBelowTop(int count) {
  if (count <= 0) return;
  // One slot serves all uses in the function, as the value stays in it only while the entries
  // below are popped. With x, y, v on the stack and a count of 2, v is stored, y and x are popped,
  // and v is pushed again.
  if (returnTemp_ < 0) returnTemp_ = HiddenSlot("temp");
  em_.Emit(Opcode::kSetVar, static_cast<uint16_t>(returnTemp_));
  Pop(count);
  em_.Emit(Opcode::kGetVar, static_cast<uint16_t>(returnTemp_));
}

// ---------------------------------------------------------------- expressions

void FunctionCompiler::Gen(const Node* n, bool want) {
  // The contract for each node: with want exactly one value more is on the stack afterwards,
  // without it none. Cases that break have pushed a value, which the line after the switch drops
  // when it is not wanted; cases that return have dealt with want themselves.
  PositionScope here(em_, n->pos);
  // Folding comes before the switch, so a constant expression costs one push at most, and no code
  // at all when its value is not wanted.
  if (std::optional<ConstValue> c = Fold(n)) {
    if (want) PushConstant(*c, n->pos);
    return;
  }
  switch (n->kind) {
    case NodeKind::kSelf:
      if (want) em_.EmitSimple(SimpleOp::kPushSelf);
      return;
    case NodeKind::kIdent: {
      int slot = OwnSlot(n->name);
      if (slot >= 0) {
        if (want) em_.Emit(Opcode::kGetVar, static_cast<uint16_t>(slot));
        return;
      }
      // The lookup is emitted even when the value is not wanted, since whether the name exists is
      // settled at run time.
      em_.Emit(Opcode::kFindVar, static_cast<uint16_t>(LiteralIndex(program_.Symbol(n->name), n->pos)));
      break;
    }
    case NodeKind::kArray: {
      std::vector<const Node*> elements;
      for (const NodePtr& k : n->kids) elements.push_back(k.get());
      GenArray(n->name.empty() ? "array" : n->name, false, elements, true, n->pos);
      break;
    }
    case NodeKind::kFrame:
      GenFrame(n);
      break;
    case NodeKind::kUnary:
      Gen(n->Kid(0), true);
      if (n->op == Op::kNot) {
        em_.EmitPrimitive(kFqfnNot);
      } else {
        PushSymbol("negate");
        em_.Emit(Opcode::kCall, 1);
      }
      break;
    case NodeKind::kBinary:
      return GenBinary(n, want);
    case NodeKind::kExists:
      GenExists(n);
      break;
    case NodeKind::kSlot:
    case NodeKind::kSlotExpr:
    case NodeKind::kIndex:
      GenPathRead(n);
      break;
    case NodeKind::kAssign:
      return GenAssign(n, want);
    case NodeKind::kCall:
      return GenCall(n, want);
    case NodeKind::kCallWith:
      // The arguments go first and the function itself last, on top of the stack. Kid(0) is the
      // function, hence the count of kids less one.
      for (size_t i = 1; i < n->kids.size(); ++i) Gen(n->Kid(i), true);
      Gen(n->Kid(0), true);
      em_.Emit(Opcode::kInvoke, static_cast<uint16_t>(n->kids.size() - 1));
      break;
    case NodeKind::kSend:
      for (size_t i = 1; i < n->kids.size(); ++i) Gen(n->Kid(i), true);
      // A send without a receiver goes to self. The receiver follows the arguments and the message
      // name comes last; the operand counts the arguments alone.
      if (n->Kid(0) != nullptr) {
        Gen(n->Kid(0), true);
      } else {
        em_.EmitSimple(SimpleOp::kPushSelf);
      }
      PushSymbol(n->name);
      em_.Emit(n->flag ? Opcode::kSendIfDefined : Opcode::kSend, static_cast<uint16_t>(n->kids.size() - 1));
      break;
    case NodeKind::kResend:
      for (const NodePtr& k : n->kids) Gen(k.get(), true);
      PushSymbol(n->name);
      // All kids are arguments here, because the receiver is implied, so the count is not reduced
      // by one as it is for a send.
      em_.Emit(n->flag ? Opcode::kResendIfDefined : Opcode::kResend, static_cast<uint16_t>(n->kids.size()));
      break;
    case NodeKind::kFunc:
      if (!want) return;
      GenClosure(n);
      return;
    case NodeKind::kIf:
      return GenIf(n, want);
    case NodeKind::kWhile:
      return GenWhile(n, want);
    case NodeKind::kRepeat:
      return GenRepeat(n, want);
    case NodeKind::kLoop:
      return GenLoop(n, want);
    case NodeKind::kFor:
      return GenFor(n, want);
    case NodeKind::kForeach:
      return GenForeach(n, want);
    case NodeKind::kBreak:
      return GenBreak(n, want);
    case NodeKind::kReturn:
      return GenReturn(n, want);
    case NodeKind::kBlock:
      if (n->kids.empty()) {
        if (want) PushConstant(ConstValue::Nil(), n->pos);
        return;
      }
      for (size_t i = 0; i + 1 < n->kids.size(); ++i) Gen(n->Kid(i), false);
      Gen(n->kids.back().get(), want);
      return;
    case NodeKind::kLocal:
      return GenLocal(n, want);
    case NodeKind::kConstant:
      // The declaration takes effect at this point of the generation: uses of the name compiled
      // earlier have already become variable lookups.
      DefineConstants(n);
      if (want) PushConstant(ConstValue::Nil(), n->pos);
      return;
    case NodeKind::kGlobalVar:
      em_.Emit(Opcode::kFindVar, static_cast<uint16_t>(LiteralIndex(program_.Symbol("vars"), n->pos)));
      PushSymbol(n->name);
      Gen(n->Kid(0), true);
      // The operand tells set-path whether to leave the stored value on the stack, so no separate
      // Pop is needed. The same holds for the slot assignments in GenAssign.
      em_.Emit(Opcode::kSetPath, want ? 1 : 0);
      return;
    default:
      throw CompileError(n->pos, "this construct cannot stand here");
  }
  if (!want) Pop();
}

void FunctionCompiler::GenClosure(const Node* n) {
  FunctionCompiler child(program_, this, this, n->names, n->pos);
  child.primitivesAlways_ = primitivesAlways_;
  // The child's locals must have their slots before its body is generated. Both parents are this
  // compiler, so the nested function sees its variables and its constants.
  child.DeclareLocalsOf(n->Kid(0));
  int codeBlock = child.CompileFunction(n->Kid(0));
  PushValue(pkg::Value::Object(codeBlock), n->pos);
  em_.EmitSimple(SimpleOp::kSetLexScope);
}

void FunctionCompiler::GenArray(const std::string& cls, bool classIsNil, const std::vector<const Node*>& elements,
                                bool writable, SourcePos pos) {
  // Constant elements only: a package array, cloned when the result must
  // be a new object.
  bool allConstant = !elements.empty();
  ConstValue literal;
  literal.kind = ConstValue::Kind::kArray;
  literal.name = cls;
  for (const Node* e : elements) {
    if (!allConstant) break;
    // An array constructor among the elements does not fold, so [1, [2]] is built at run time and
    // the inner array is new on each evaluation as well. As a shared literal with one Clone of the
    // outer array it would not have been rebuilt.
    std::optional<ConstValue> c = Fold(e);
    if (!c) {
      allConstant = false;
    } else {
      literal.elements.push_back(*c);
    }
  }
  auto pushClass = [&] {
    if (classIsNil) {
      PushConstant(ConstValue::Nil(), pos);
    } else {
      PushSymbol(cls);
    }
  };
  if (allConstant) {
    if (classIsNil) literal.name.clear();
    PushConstant(literal, pos);
    // The literal is one object shared by all evaluations, so a result that the program may change
    // has to be a copy. GenConcat passes false because its array is read by Stringer and then
    // dropped.
    if (writable) em_.EmitPrimitive(kFqfnClone);
    return;
  }
  if (elements.size() <= kDirectElements) {
    for (const Node* e : elements) Gen(e, true);
    pushClass();
    em_.Emit(Opcode::kMakeArray, static_cast<uint16_t>(elements.size()));
    return;
  }
  // The operand 0xFFFF tells make-array to take the length from the stack, so it cannot be used as
  // a plain count.
  if (elements.size() >= 0xFFFF) throw CompileError(pos, "array constructor too long");
  PushInteger(static_cast<int64_t>(elements.size()), pos);
  pushClass();
  em_.Emit(Opcode::kMakeArray, 0xFFFF);
  for (size_t i = 0; i < elements.size(); ++i) {
    // Each pass works on a duplicate of the array and pops what set-aref leaves, so the stack
    // stays shallow however long the array is. With 17 elements, 17 such stores follow one
    // make-array.
    em_.EmitSimple(SimpleOp::kDup);
    PushInteger(static_cast<int64_t>(i), pos);
    Gen(elements[i], true);
    em_.EmitPrimitive(kFqfnSetAref);
    Pop();
  }
}

void FunctionCompiler::GenFrame(const Node* n) {
  // Unlike an array, a frame without slots counts as constant, and is pushed as a literal and
  // cloned.
  bool allConstant = true;
  ConstValue literal;
  literal.kind = ConstValue::Kind::kFrame;
  literal.slotNames = n->names;
  for (const NodePtr& k : n->kids) {
    std::optional<ConstValue> c = Fold(k.get());
    if (!c) {
      allConstant = false;
      break;
    }
    literal.elements.push_back(*c);
  }
  if (allConstant) {
    PushConstant(literal, n->pos);
    em_.EmitPrimitive(kFqfnClone);
    return;
  }
  // With 18 slots, the first 16 values go on the stack for one make-frame and the last two are
  // added by set-path on a duplicate of the frame. The values are still evaluated in the order
  // written.
  size_t direct = n->kids.size() <= kDirectElements ? n->kids.size() : kDirectElements;
  std::vector<std::string> names(n->names.begin(), n->names.begin() + static_cast<long>(direct));
  for (size_t i = 0; i < direct; ++i) Gen(n->Kid(i), true);
  PushValue(program_.Map(names), n->pos);
  em_.Emit(Opcode::kMakeFrame, static_cast<uint16_t>(direct));
  for (size_t i = direct; i < n->kids.size(); ++i) {
    em_.EmitSimple(SimpleOp::kDup);
    PushSymbol(n->names[i]);
    Gen(n->Kid(i), true);
    em_.Emit(Opcode::kSetPath, 0);
  }
}

void FunctionCompiler::GenBinary(const Node* n, bool want) {
  const Node* a = n->Kid(0);
  const Node* b = n->Kid(1);
  switch (n->op) {
    case Op::kAnd:
    case Op::kOr: {
      Label done = em_.NewLabel();
      bool isAnd = n->op == Op::kAnd;
      if (!want) {
        // The result is not needed, so the first operand is compiled as a condition that jumps
        // over the second: for and when it is false, for or when it is true.
        GenCond(a, done, !isAnd);
        Gen(b, false);
        em_.Bind(done);
        return;
      }
      Gen(a, true);
      // The branch takes the duplicate, and the original is the result when it decides: 3 or x
      // gives 3 without evaluating x. Otherwise it is popped and the second operand takes its
      // place, so either path reaches done with one value.
      em_.EmitSimple(SimpleOp::kDup);
      em_.EmitBranch(isAnd ? Opcode::kBranchIfFalse : Opcode::kBranchIfTrue, done);
      Pop();
      Gen(b, true);
      em_.Bind(done);
      return;
    }
    case Op::kConcat:
    case Op::kConcatSpace:
      if (std::optional<ConstValue> c = FoldWithConcat(n)) {
        if (!want) return;
        PushConstant(*c, n->pos);
        em_.EmitPrimitive(kFqfnClone);
        return;
      }
      GenConcat(n);
      break;
    case Op::kMod:
    case Op::kShl:
    case Op::kShr:
      Gen(a, true);
      Gen(b, true);
      // These operators have no primitive here; they are calls of global functions named by the
      // operator, with two arguments.
      PushSymbol(n->op == Op::kMod ? "mod" : n->op == Op::kShl ? "<<" : ">>");
      em_.Emit(Opcode::kCall, 2);
      break;
    case Op::kLe:
    case Op::kGe:
      // a <= b is not (a > b): right for numbers, characters and, through
      // _StrGreaterThan, for strings.
      Gen(a, true);
      Gen(b, true);
      em_.EmitPrimitive(n->op == Op::kLe ? kFqfnGreaterThan : kFqfnLessThan);
      em_.EmitPrimitive(kFqfnNot);
      break;
    default: {
      int primitive = 0;
      switch (n->op) {
        case Op::kAdd: primitive = kFqfnAdd; break;
        case Op::kSub: primitive = kFqfnSubtract; break;
        case Op::kMul: primitive = kFqfnMultiply; break;
        case Op::kDivide: primitive = kFqfnDivide; break;
        case Op::kDiv: primitive = kFqfnDiv; break;
        case Op::kEq: primitive = kFqfnEquals; break;
        case Op::kNe: primitive = kFqfnNotEquals; break;
        case Op::kLt: primitive = kFqfnLessThan; break;
        case Op::kGt: primitive = kFqfnGreaterThan; break;
        default: throw CompileError(n->pos, "unknown operator");
      }
      Gen(a, true);
      Gen(b, true);
      em_.EmitPrimitive(primitive);
      break;
    }
  }
  if (!want) Pop();
}

// a & b & c is Stringer([a, b, c]); a && b puts " " between them.
void FunctionCompiler::GenConcat(const Node* n) {
  std::vector<const Node*> parts;
  // The parts hold bare pointers to nodes, this one included, so the node must live until GenArray
  // has finished. One node serves for all the spaces of the expression.
  NodePtr space = MakeNode(NodeKind::kString, n->pos);
  space->text.push_back(u' ');
  auto flatten = [&](auto&& self, const Node* e) -> void {
    if (e->kind == NodeKind::kBinary && (e->op == Op::kConcat || e->op == Op::kConcatSpace)) {
      self(self, e->Kid(0));
      if (e->op == Op::kConcatSpace) parts.push_back(space.get());
      self(self, e->Kid(1));
    } else {
      parts.push_back(e);
    }
  };
  // For a & b && c the parts become a, b, " ", c. Flattening both sides gives one call of Stringer
  // for the whole chain, without intermediate strings.
  flatten(flatten, n);
  GenArray("", true, parts, false, n->pos);
  em_.EmitPrimitive(kFqfnStringer);
}

void FunctionCompiler::GenPathRead(const Node* n) {
  if (n->kind == NodeKind::kIndex) {
    Gen(n->Kid(0), true);
    Gen(n->Kid(1), true);
    em_.EmitPrimitive(kFqfnAref);
    return;
  }
  if (n->kind == NodeKind::kSlotExpr) {
    Gen(n->Kid(0), true);
    Gen(n->Kid(1), true);
    em_.Emit(Opcode::kGetPath, 1);
    return;
  }
  // x.a.b.c: one get-path with the path [a, b, c].
  std::vector<std::string> steps;
  const Node* base = n;
  // The walk goes from the last step to the first, hence the insertion at the front. It stops at
  // anything that is not a plain slot: in x.a[2].b the base is x.a[2], which Gen compiles on its
  // own before the single step b.
  while (base->kind == NodeKind::kSlot) {
    steps.insert(steps.begin(), base->name);
    base = base->Kid(0);
  }
  Gen(base, true);
  if (steps.size() == 1) {
    PushSymbol(steps[0]);
  } else {
    ConstValue path;
    path.kind = ConstValue::Kind::kArray;
    path.name = "pathExpr";
    for (const std::string& s : steps) {
      ConstValue sym;
      sym.kind = ConstValue::Kind::kSymbol;
      sym.name = s;
      path.elements.push_back(sym);
    }
    PushConstant(path, n->pos);
  }
  em_.Emit(Opcode::kGetPath, 1);
}

void FunctionCompiler::GenAssign(const Node* n, bool want) {
  const Node* target = n->Kid(0);
  const Node* value = n->Kid(1);
  switch (target->kind) {
    case NodeKind::kIdent: {
      int slot = OwnSlot(target->name);
      // A name that is a constant and not a variable cannot be assigned. The slot is tested first
      // because the function's own variable hides a constant from further out.
      if (slot < 0 && LookupConstant(target->name)) {
        throw CompileError(target->pos, "cannot assign to the constant " + target->name);
      }
      Gen(value, true);
      if (want) em_.EmitSimple(SimpleOp::kDup);
      // A name that top-level code assigns without declaring it becomes a
      // local of the running function: in a part, the install script's.
      if (topLevelPart_ && !IsLexicalVariable(target->name) && knownGlobals_->count(FoldedName(target->name)) == 0) {
        // Later uses find the name through IsLexicalVariable, so it is added once and exists
        // answers true for it from here on. The part still has no slot of its own for it; the
        // store below goes by name.
        lexicalParent_->slots_.push_back(target->name);
      }
      EmitStoreVariable(target->name, target->pos);
      return;
    }
    case NodeKind::kSlot:
      Gen(target->Kid(0), true);
      PushSymbol(target->name);
      Gen(value, true);
      em_.Emit(Opcode::kSetPath, want ? 1 : 0);
      return;
    case NodeKind::kSlotExpr:
      Gen(target->Kid(0), true);
      Gen(target->Kid(1), true);
      Gen(value, true);
      em_.Emit(Opcode::kSetPath, want ? 1 : 0);
      return;
    case NodeKind::kIndex:
      Gen(target->Kid(0), true);
      Gen(target->Kid(1), true);
      Gen(value, true);
      em_.EmitPrimitive(kFqfnSetAref);
      // The primitive leaves the stored value on the stack, unlike set-path, whose operand says
      // whether to keep it.
      if (!want) Pop();
      return;
    default:
      throw CompileError(target->pos, "cannot assign to this expression");
  }
}

void FunctionCompiler::GenExists(const Node* n) {
  const Node* target = n->Kid(0);
  if (target->kind == NodeKind::kIdent) {
    const std::string& name = target->name;
    // A variable in scope or a constant exists by its declaration, so the answer is known here and
    // no lookup is emitted.
    if (IsLexicalVariable(name) || LookupConstant(name)) {
      PushConstant(ConstValue::True(), n->pos);
      return;
    }
    // A slot of self (with inheritance) or a global variable.
    Label noSelf = em_.NewLabel();
    Label done = em_.NewLabel();
    em_.EmitSimple(SimpleOp::kPushSelf);
    em_.EmitBranch(Opcode::kBranchIfFalse, noSelf);
    em_.EmitSimple(SimpleOp::kPushSelf);
    PushSymbol(name);
    PushSymbol("HasVariable");
    em_.Emit(Opcode::kCall, 2);
    // A true result is kept as the answer by the jump to done; otherwise it is popped before the
    // test in vars. The jump to noSelf arrives with the same depth as the fall-through, so exactly
    // one value is left on each path.
    em_.EmitSimple(SimpleOp::kDup);
    em_.EmitBranch(Opcode::kBranchIfTrue, done);
    Pop();
    em_.Bind(noSelf);
    em_.Emit(Opcode::kFindVar, static_cast<uint16_t>(LiteralIndex(program_.Symbol("vars"), n->pos)));
    PushSymbol(name);
    PushSymbol("HasSlot");
    em_.Emit(Opcode::kCall, 2);
    em_.Bind(done);
    return;
  }
  // A path: the object, then the path, then has-path.
  std::vector<const Node*> steps;
  const Node* base = target;
  while (IsPath(base)) {
    steps.insert(steps.begin(), base);
    base = base->Kid(0);
  }
  Gen(base, true);
  std::vector<std::optional<ConstValue>> constSteps;
  bool allConstant = true;
  for (const Node* s : steps) {
    std::optional<ConstValue> c;
    // A named step is a constant symbol; the other two kinds take their step from an expression,
    // which may or may not fold.
    if (s->kind == NodeKind::kSlot) {
      c = ConstValue();
      c->kind = ConstValue::Kind::kSymbol;
      c->name = s->name;
    } else {
      c = Fold(s->Kid(1));
    }
    if (!c) allConstant = false;
    constSteps.push_back(c);
  }
  if (steps.size() == 1) {
    if (constSteps[0]) {
      PushConstant(*constSteps[0], n->pos);
    } else {
      Gen(steps[0]->Kid(1), true);
    }
  } else if (allConstant) {
    ConstValue path;
    path.kind = ConstValue::Kind::kArray;
    path.name = "pathExpr";
    for (const auto& c : constSteps) path.elements.push_back(*c);
    PushConstant(path, n->pos);
  } else {
    // The path is built on the stack in one make-array, which is why its length is limited. For
    // exists x.a.(k).b the array holds 'a, the value of k and 'b, with the constant steps pushed
    // as they are.
    if (steps.size() > kDirectElements) throw CompileError(n->pos, "path too long for exists");
    for (size_t i = 0; i < steps.size(); ++i) {
      if (constSteps[i]) {
        PushConstant(*constSteps[i], n->pos);
      } else {
        Gen(steps[i]->Kid(1), true);
      }
    }
    PushSymbol("pathExpr");
    em_.Emit(Opcode::kMakeArray, static_cast<uint16_t>(steps.size()));
  }
  em_.EmitPrimitive(kFqfnHasPath);
}

void FunctionCompiler::GenCall(const Node* n, bool want) {
  if (primitivesAlways_ || !program_.UserDefines(n->name)) {
    for (const PrimitiveFunction& p : kPrimitiveFunctions) {
      // Both the name and the number of arguments must fit. The arguments are pushed in the same
      // order as for a call; only the final instruction differs, as a primitive needs no function
      // name on the stack.
      if (SameName(n->name, p.name) && n->kids.size() == p.args) {
        for (const NodePtr& k : n->kids) Gen(k.get(), true);
        em_.EmitPrimitive(p.primitive);
        if (!want) Pop();
        return;
      }
    }
  }
  for (const NodePtr& k : n->kids) Gen(k.get(), true);
  PushSymbol(n->name);
  em_.Emit(Opcode::kCall, static_cast<uint16_t>(n->kids.size()));
  if (!want) Pop();
}

void FunctionCompiler::GenLocal(const Node* n, bool want) {
  bool lastHasValue = false;
  for (size_t i = 0; i < n->names.size(); ++i) {
    const std::string& name = n->names[i];
    bool last = i + 1 == n->names.size();
    const Node* init = n->Kid(i);
    if (init != nullptr) {
      Gen(init, true);
      // The value of a declaration is that of its last name. For local a := 1, b it is nil,
      // supplied after the loop, because the last name has no initial value.
      if (want && last) em_.EmitSimple(SimpleOp::kDup);
      EmitStoreVariable(name, n->pos);
      lastHasValue = last;
    } else if (!loops_.empty()) {
      // Inside a loop a declaration without a value makes the local nil
      // again on every pass; elsewhere the argFrame starts it as nil.
      PushConstant(ConstValue::Nil(), n->pos);
      EmitStoreVariable(name, n->pos);
    }
  }
  if (want && !lastHasValue) PushConstant(ConstValue::Nil(), n->pos);
}

// ---------------------------------------------------------------- conditions

void FunctionCompiler::GenCond(const Node* n, Label target, bool jumpIf) {
  // Emits code that goes to target when the truth of n equals jumpIf and falls through otherwise.
  // It leaves nothing on the stack either way, because the branch instructions take the value that
  // they test.
  PositionScope here(em_, n->pos);
  if (std::optional<ConstValue> c = Fold(n)) {
    // A constant condition becomes a plain jump or no code at all.
    if (c->IsTruthy() == jumpIf) em_.EmitBranch(Opcode::kBranch, target);
    return;
  }
  if (n->kind == NodeKind::kUnary && n->op == Op::kNot) return GenCond(n->Kid(0), target, !jumpIf);
  if (n->kind == NodeKind::kBinary) {
    const Node* a = n->Kid(0);
    const Node* b = n->Kid(1);
    if (n->op == Op::kAnd || n->op == Op::kOr) {
      bool isAnd = n->op == Op::kAnd;
      if (jumpIf != isAnd) {
        // and jumping when false, or jumping when true: either operand decides.
        GenCond(a, target, jumpIf);
        GenCond(b, target, jumpIf);
      } else {
        // The first operand can rule the jump out. For a and b with a jump when true, a false a
        // goes to skip, past the test of b, and only a true b goes on to target.
        Label skip = em_.NewLabel();
        GenCond(a, skip, !jumpIf);
        GenCond(b, target, jumpIf);
        em_.Bind(skip);
      }
      return;
    }
    if (n->op == Op::kLe || n->op == Op::kGe) {
      Gen(a, true);
      Gen(b, true);
      em_.EmitPrimitive(n->op == Op::kLe ? kFqfnGreaterThan : kFqfnLessThan);
      // The primitive computes the opposite comparison, so the sense of the branch is swapped
      // instead of emitting a not: a <= b jumps when true by branching if a > b is false.
      em_.EmitBranch(jumpIf ? Opcode::kBranchIfFalse : Opcode::kBranchIfTrue, target);
      return;
    }
  }
  Gen(n, true);
  em_.EmitBranch(jumpIf ? Opcode::kBranchIfTrue : Opcode::kBranchIfFalse, target);
}

// ---------------------------------------------------------------- control

void FunctionCompiler::GenIf(const Node* n, bool want) {
  // if c then break: one conditional branch to the loop's exit.
  const Node* then = n->Kid(1);
  // The shortcut holds only if the loop wants no value and nothing lies on the stack above its
  // base. Otherwise the break has to push a value or pop entries first, which GenBreak does on the
  // ordinary path.
  if (!want && n->Kid(2) == nullptr && then->kind == NodeKind::kBreak && then->Kid(0) == nullptr &&
      !loops_.empty() && !loops_.back().want && em_.Depth() == loops_.back().baseDepth) {
    GenCond(n->Kid(0), loops_.back().exit, true);
    return;
  }
  Label otherwise = em_.NewLabel();
  Label done = em_.NewLabel();
  GenCond(n->Kid(0), otherwise, false);
  Gen(n->Kid(1), want);
  if (n->Kid(2) != nullptr) {
    em_.EmitBranch(Opcode::kBranch, done);
    em_.Bind(otherwise);
    Gen(n->Kid(2), want);
  } else if (want) {
    // An if without an else has the value nil when its condition fails. The wanted value of the
    // then branch jumps over that push, so both paths meet at done with one value.
    em_.EmitBranch(Opcode::kBranch, done);
    em_.Bind(otherwise);
    PushConstant(ConstValue::Nil(), n->pos);
  } else {
    em_.Bind(otherwise);
  }
  em_.Bind(done);
}

template <typename EmitBody>
void FunctionCompiler::EmitInLoop(int baseDepth, bool want, EmitBody emitBody) {
  Label exit = em_.NewLabel();
  // The record tells GenBreak where to go and what to leave: baseDepth entries, and one value more
  // if want is set. emitBody must end at that same depth, since its fall-through meets the breaks
  // at exit.
  loops_.push_back(Loop{exit, baseDepth, want});
  emitBody();
  loops_.pop_back();
  em_.Bind(exit);
}

void FunctionCompiler::GenWhile(const Node* n, bool want) {
  int base = em_.Depth();
  std::optional<ConstValue> c = Fold(n->Kid(0));
  // The loop would not run once, so its body is not generated.
  if (c && !c->IsTruthy()) {
    if (want) PushConstant(ConstValue::Nil(), n->pos);
    return;
  }
  EmitInLoop(base, want, [&] {
    Label body = em_.NewLabel();
    if (c) {
      em_.Bind(body);
      Gen(n->Kid(1), false);
      em_.EmitBranch(Opcode::kBranch, body);
      // The code after the endless branch is reached through breaks alone. The tracked depth is
      // therefore set by hand to what they leave at exit: the base, and the value if one is
      // wanted.
      em_.SetDepth(base + (want ? 1 : 0));
      return;
    }
    Label test = em_.NewLabel();
    // The test stands after the body and is entered by this one jump, so each further pass costs a
    // single conditional branch.
    em_.EmitBranch(Opcode::kBranch, test);
    em_.Bind(body);
    Gen(n->Kid(1), false);
    em_.Bind(test);
    GenCond(n->Kid(0), body, true);
    if (want) PushConstant(ConstValue::Nil(), n->pos);
  });
}

void FunctionCompiler::GenRepeat(const Node* n, bool want) {
  EmitInLoop(em_.Depth(), want, [&] {
    Label body = em_.NewLabel();
    em_.Bind(body);
    Gen(n->Kid(0), false);
    // The loop goes back while the condition is false, so the body runs at least once.
    GenCond(n->Kid(1), body, false);
    if (want) PushConstant(ConstValue::Nil(), n->pos);
  });
}

void FunctionCompiler::GenLoop(const Node* n, bool want) {
  int base = em_.Depth();
  EmitInLoop(base, want, [&] {
    Label body = em_.NewLabel();
    em_.Bind(body);
    Gen(n->Kid(0), false);
    em_.EmitBranch(Opcode::kBranch, body);
    em_.SetDepth(base + (want ? 1 : 0));
  });
}

// for i := a to b by c do body:
//       a; set-var i; [b; set-var limit]; [c; set-var incr]
//       incr; get-var i; branch test
// body: body
//       incr; incr-var i
// test: limit; branch-if-loop-not-done body
//
// In a part of the top-level code the variable i is the install script's:
// the loop counts in a slot of its own, which it copies into i after each
// step and takes back from i after the body.
void FunctionCompiler::GenFor(const Node* n, bool want) {
  int base = em_.Depth();
  int index = OwnSlot(n->name);
  // The variable has no slot here when it belongs to the install script. The machine's loop
  // instructions need a slot number, hence the hidden counter.
  bool shared = index < 0;
  if (shared) index = HiddenSlot("for");
  const Node* body = n->kids.back().get();
  auto copyToShared = [&] {
    if (!shared) return;
    em_.EmitSimple(SimpleOp::kDup);
    EmitStoreVariable(n->name, n->pos);
  };
  Gen(n->Kid(0), true);
  copyToShared();
  em_.Emit(Opcode::kSetVar, static_cast<uint16_t>(index));

  // The limit and the step are evaluated once; constants are pushed again.
  std::optional<ConstValue> limitConst = Fold(n->Kid(1));
  int limitSlot = -1;
  // Only a constant integer is pushed afresh at each test. Another constant, such as a real, is
  // stored in a hidden slot like a computed limit; the reset makes pushLimit read that slot.
  if (!limitConst || limitConst->kind != ConstValue::Kind::kInt) {
    limitConst.reset();
    Gen(n->Kid(1), true);
    limitSlot = HiddenSlot("limit");
    em_.Emit(Opcode::kSetVar, static_cast<uint16_t>(limitSlot));
  }
  std::optional<ConstValue> incrConst = ConstValue::Int(1);
  int incrSlot = -1;
  if (n->flag) {
    incrConst = Fold(n->Kid(2));
    if (!incrConst || incrConst->kind != ConstValue::Kind::kInt) {
      incrConst.reset();
      Gen(n->Kid(2), true);
      incrSlot = HiddenSlot("incr");
      em_.Emit(Opcode::kSetVar, static_cast<uint16_t>(incrSlot));
    }
  }
  auto pushIncr = [&] {
    if (incrConst) {
      PushConstant(*incrConst, n->pos);
    } else {
      em_.Emit(Opcode::kGetVar, static_cast<uint16_t>(incrSlot));
    }
  };
  auto pushLimit = [&] {
    if (limitConst) {
      PushConstant(*limitConst, n->pos);
    } else {
      em_.Emit(Opcode::kGetVar, static_cast<uint16_t>(limitSlot));
    }
  };

  Label bodyLabel = em_.NewLabel();
  Label test = em_.NewLabel();
  pushIncr();
  em_.Emit(Opcode::kGetVar, static_cast<uint16_t>(index));
  em_.EmitBranch(Opcode::kBranch, test);
  // The jump to test carries the increment and the counter on the stack, but the body starts
  // without them, so the tracked depth goes back to the base. Left too high, it would make a break
  // in the body pop two entries that are not there.
  em_.SetDepth(base);
  EmitInLoop(base, want, [&] {
    em_.Bind(bodyLabel);
    Gen(body, false);
    if (shared) {
      // The body may have assigned to the script's variable; reading it back makes the next step
      // count from the new value.
      em_.Emit(Opcode::kFindVar, static_cast<uint16_t>(LiteralIndex(program_.Symbol(n->name), n->pos)));
      em_.Emit(Opcode::kSetVar, static_cast<uint16_t>(index));
    }
    pushIncr();
    em_.Emit(Opcode::kIncrVar, static_cast<uint16_t>(index));
    // The increment leaves itself and the new counter on the stack, the same two values that the
    // entry jump brings to test. The copy duplicates the counter on top, so both remain. For 1 to
    // 3 the body runs with 1, 2 and 3, and the test with 4 ends the loop.
    copyToShared();
    em_.Bind(test);
    pushLimit();
    em_.EmitBranch(Opcode::kBranchIfLoopNotDone, bodyLabel);
    if (want) PushConstant(ConstValue::Nil(), n->pos);
  });
}

// foreach key, value in object do body:
//       object; nil; new-iterator; set-var iter; branch test
// body: iter[0] -> key; iter[1] -> value; body; get-var iter; iter-next
// test: get-var iter; iter-done; branch-if-false body
//
// With deeply the machine's iterator is not asked for its deep mode: the
// loop above runs once per frame of the object's _proto chain, own slots
// first, and skips every slot named _proto:
//       object; set-var level
// each: get-var level; nil; new-iterator; set-var iter; branch test
// body: iter[0]; '_proto; equals; branch-if-true next; ...; body
// next: get-var iter; iter-next
// test: ...; branch-if-false body
//       level is a frame? else done; GetSlot(level, '_proto) -> level
//       level is a frame? then each
// done:
void FunctionCompiler::GenForeach(const Node* n, bool want) {
  int base = em_.Depth();
  bool collect = n->flag;
  bool deeply = n->intValue != 0;
  Gen(n->Kid(0), true);
  int level = deeply ? HiddenSlot("level") : -1;
  int iter = HiddenSlot("iter");
  auto newIterator = [&] {
    PushConstant(ConstValue::Nil(), n->pos);
    em_.EmitPrimitive(kFqfnNewIterator);
    em_.Emit(Opcode::kSetVar, static_cast<uint16_t>(iter));
  };
  auto levelIsFrame = [&] {
    em_.Emit(Opcode::kGetVar, static_cast<uint16_t>(level));
    PushSymbol("PrimClassOf");
    em_.Emit(Opcode::kCall, 1);
    PushSymbol("frame");
    em_.EmitPrimitive(kFqfnEquals);
  };
  if (deeply) {
    em_.Emit(Opcode::kSetVar, static_cast<uint16_t>(level));
  } else {
    newIterator();
  }
  int result = -1;
  if (collect) {
    result = HiddenSlot("collect");
    // The array is made once, ahead of the label for the levels, so a deep loop collects the
    // values of all its frames in one array.
    PushSymbol("array");
    em_.Emit(Opcode::kMakeArray, 0);
    em_.Emit(Opcode::kSetVar, static_cast<uint16_t>(result));
  }
  Label eachLevel = em_.NewLabel();
  if (deeply) {
    em_.Bind(eachLevel);
    em_.Emit(Opcode::kGetVar, static_cast<uint16_t>(level));
    // Each level starts with a new iterator in the same hidden slot, because the level has
    // changed.
    newIterator();
  }
  Label body = em_.NewLabel();
  Label next = em_.NewLabel();
  Label test = em_.NewLabel();
  em_.EmitBranch(Opcode::kBranch, test);
  EmitInLoop(base, want, [&] {
    em_.Bind(body);
    if (deeply) {
      em_.Emit(Opcode::kGetVar, static_cast<uint16_t>(iter));
      PushInteger(0, n->pos);
      em_.EmitPrimitive(kFqfnAref);
      PushSymbol("_proto");
      em_.EmitPrimitive(kFqfnEquals);
      em_.EmitBranch(Opcode::kBranchIfTrue, next);
    }
    if (!n->name2.empty()) {
      em_.Emit(Opcode::kGetVar, static_cast<uint16_t>(iter));
      PushInteger(0, n->pos);
      em_.EmitPrimitive(kFqfnAref);
      EmitStoreVariable(n->name2, n->pos);
    }
    em_.Emit(Opcode::kGetVar, static_cast<uint16_t>(iter));
    PushInteger(1, n->pos);
    em_.EmitPrimitive(kFqfnAref);
    EmitStoreVariable(n->name, n->pos);
    if (collect) {
      // The collecting array lies below the body's value while the body runs. A break inside the
      // body finds it above the loop's base and drops it, so the loop's value is then that of the
      // break and not the array.
      em_.Emit(Opcode::kGetVar, static_cast<uint16_t>(result));
      Gen(n->Kid(1), true);
      em_.EmitPrimitive(kFqfnAddArraySlot);
      Pop();
    } else {
      Gen(n->Kid(1), false);
    }
    em_.Bind(next);
    em_.Emit(Opcode::kGetVar, static_cast<uint16_t>(iter));
    em_.EmitSimple(SimpleOp::kIterNext);
    em_.Bind(test);
    em_.Emit(Opcode::kGetVar, static_cast<uint16_t>(iter));
    em_.EmitSimple(SimpleOp::kIterDone);
    em_.EmitBranch(Opcode::kBranchIfFalse, body);
    if (deeply) {
      // On to the next frame of the chain, which ends at a _proto that is
      // not a frame (an array's loop runs once).
      Label done = em_.NewLabel();
      // The level is tested before GetSlot because the object may be an array. For {a: 1, _proto:
      // {b: 2}} the loop visits a, then b; the second frame has no _proto, so the test after
      // GetSlot fails and the loop ends.
      levelIsFrame();
      em_.EmitBranch(Opcode::kBranchIfFalse, done);
      em_.Emit(Opcode::kGetVar, static_cast<uint16_t>(level));
      PushSymbol("_proto");
      PushSymbol("GetSlot");
      em_.Emit(Opcode::kCall, 2);
      em_.Emit(Opcode::kSetVar, static_cast<uint16_t>(level));
      levelIsFrame();
      em_.EmitBranch(Opcode::kBranchIfTrue, eachLevel);
      em_.Bind(done);
    }
    if (want) {
      if (collect) {
        em_.Emit(Opcode::kGetVar, static_cast<uint16_t>(result));
      } else {
        PushConstant(ConstValue::Nil(), n->pos);
      }
    }
  });
}

void FunctionCompiler::GenBreak(const Node* n, bool want) {
  if (loops_.empty()) throw CompileError(n->pos, "break outside a loop");
  int before = em_.Depth();
  // A copy: the value may hold loops of its own, which grow loops_.
  const Loop loop = loops_.back();
  if (loop.want) {
    if (n->Kid(0) != nullptr) {
      Gen(n->Kid(0), true);
    } else {
      PushConstant(ConstValue::Nil(), n->pos);
    }
    // Above the base lie entries of unfinished expressions and then the value. With a base of 2,
    // one such entry and the value the depth is 4, so one entry is dropped from below the value.
    DropBelowTop(em_.Depth() - loop.baseDepth - 1);
  } else {
    if (n->Kid(0) != nullptr) Gen(n->Kid(0), false);
    Pop(em_.Depth() - loop.baseDepth);
  }
  em_.EmitBranch(Opcode::kBranch, loop.exit);
  // Nothing after the jump is reached from here, but the enclosing construct goes on counting. The
  // depth is set to what Gen promises for this node, so that the bookkeeping of the code that
  // follows stays right.
  em_.SetDepth(before + (want ? 1 : 0));
}

void FunctionCompiler::GenReturn(const Node* n, bool want) {
  int before = em_.Depth();
  if (topLevelPart_) {
    // The install script's result is not used: the part only says stop.
    if (n->Kid(0) != nullptr) Gen(n->Kid(0), false);
    // GenPartCalls takes true as the sign to run no further parts. The returned expression is
    // still evaluated for its effects.
    PushConstant(ConstValue::True(), n->pos);
  } else if (n->Kid(0) != nullptr) {
    Gen(n->Kid(0), true);
  } else {
    PushConstant(ConstValue::Nil(), n->pos);
  }
  // The return leaves a single entry, so those of all unfinished expressions and loops around it
  // are removed, whatever their number.
  DropBelowTop(em_.Depth() - 1);
  em_.EmitSimple(SimpleOp::kReturn);
  em_.SetDepth(before + (want ? 1 : 0));
}

void FunctionCompiler::GenInstallFunctions(const std::vector<GlobalFunction>& functions) {
  if (functions.empty()) return;
  // The lookup below goes by name and would find such a local before the global frame.
  if (OwnSlot("functions") >= 0) {
    throw CompileError(pos_, "a top-level local named functions would hide the frame of the global functions");
  }
  em_.Emit(Opcode::kFindVar, static_cast<uint16_t>(LiteralIndex(program_.Symbol("functions"), pos_)));
  for (const GlobalFunction& f : functions) {
    PositionScope here(em_, f.pos);
    // The frame stays on the stack for the whole list; each store uses up a duplicate, the name
    // and the function, and the last Pop removes the frame itself.
    em_.EmitSimple(SimpleOp::kDup);
    PushValue(program_.Symbol(f.name), f.pos);
    PushValue(pkg::Value::Object(f.codeBlock), f.pos);
    // A function that needs nothing from the install script is stored as the bare code block; the
    // others are bound to the running script here.
    if (f.closure) em_.EmitSimple(SimpleOp::kSetLexScope);
    em_.Emit(Opcode::kSetPath, 0);
  }
  Pop();
}

}  // namespace zvr::nsc
