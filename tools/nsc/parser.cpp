// The parser of nsc: recursive descent over the token list, one routine per
// precedence level, building the syntax tree of ast.h. Constructs that the
// machine cannot run (exception handlers, native code) are refused
// here with their place in the source.
#include "nsc/parser.h"

#include <cctype>
#include <span>
#include <unordered_set>
#include <vector>
#include <utility>

#include "nsc/constant_value.h"

namespace zvr::nsc {

// Builds one syntax tree for each top-level item by recursive descent, with one token of lookahead
// in most places. Expressions go down from assignment through the operator levels to Primary,
// which starts again at the top for nested parts, and Attach links the results and tracks the
// tree's height. Errors are thrown as CompileError; with an error list, the program loop records
// them and continues after the broken item. Names are compared and folded over ASCII letters
// alone, independent of the locale.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Folds to upper case by the same rule as SameName, so two names are the same exactly when their
// folded forms are equal. This makes the result fit as a key in sets and maps: "Stringer" and
// "stringer" both give "STRINGER".
std::string FoldedName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return folded;
}

namespace {

// The binary operators of each precedence level, as token and operator.
struct BinaryOperator {
  Tok token;
  Op op;
};
// Both operators share one level and group from the left, so "a or b and c" means "(a or b) and
// c".
constexpr BinaryOperator kLogicOperators[] = {{Tok::kAnd, Op::kAnd}, {Tok::kOr, Op::kOr}};
constexpr BinaryOperator kRelationalOperators[] = {
    {Tok::kEq, Op::kEq}, {Tok::kNe, Op::kNe}, {Tok::kLt, Op::kLt},
    {Tok::kGt, Op::kGt}, {Tok::kLe, Op::kLe}, {Tok::kGe, Op::kGe},
};
// Binds more loosely than the arithmetic operators: in "n & 1 + 2" the sum is made first.
constexpr BinaryOperator kConcatOperators[] = {{Tok::kAmp, Op::kConcat}, {Tok::kAmpAmp, Op::kConcatSpace}};
constexpr BinaryOperator kAdditiveOperators[] = {{Tok::kPlus, Op::kAdd}, {Tok::kMinus, Op::kSub}};
constexpr BinaryOperator kMultiplicativeOperators[] = {
    {Tok::kStar, Op::kMul}, {Tok::kSlash, Op::kDivide}, {Tok::kDiv, Op::kDiv}, {Tok::kMod, Op::kMod}};
// The tightest of the binary levels: "1 + 2 << 3" is 1 + (2 << 3) = 17.
constexpr BinaryOperator kShiftOperators[] = {{Tok::kShl, Op::kShl}, {Tok::kShr, Op::kShr}};

// The forms that may stand left of ':=' or before 'exists'. Parentheses leave no node of their
// own, so "(a)" counts as the variable a.
bool IsVariableOrPath(const Node& n) {
  return n.kind == NodeKind::kIdent || n.kind == NodeKind::kSlot || n.kind == NodeKind::kSlotExpr ||
         n.kind == NodeKind::kIndex;
}

// Makes a number literal negative, placed at the minus sign; false when n is
// no number literal.
bool NegateNumber(Node& n, SourcePos minusPos) {
  if (n.kind == NodeKind::kInt) {
    // A value the machine holds negates as the machine does, wrapping at
    // 30 bits (-(-536870912) is -536870912); a literal beyond them (the
    // 536870912 of -536870912) is negated plainly, and checked later.
    const bool machineValue = n.intValue >= kMinInteger && n.intValue <= kMaxInteger;
    n.intValue = -n.intValue;
    if (machineValue && n.intValue > kMaxInteger) n.intValue = kMinInteger;
  } else if (n.kind == NodeKind::kReal) {
    n.realValue = -n.realValue;
  } else {
    return false;
  }
  n.pos = minusPos;
  return true;
}

// Low enough that the recursive parser and compiler stay within the stack
// even in a sanitizer build, whose frames are several times larger.
constexpr int kMaxNesting = 200;
const char kNestingMessage[] = "nesting too deep";

class Parser {
 public:
  // The list must end with kEnd, as Tokenize makes it. The parser stops on that token and never
  // moves beyond it, so Cur needs no bounds check.
  explicit Parser(std::vector<Token> tokens) : toks_(std::move(tokens)) {}

  // Without errors, the first error is thrown.
  std::vector<NodePtr> Program(ErrorList* errors) {
    std::vector<NodePtr> items;
    for (;;) {
      while (Accept(Tok::kSemicolon)) {
      }
      if (Is(Tok::kEnd)) return items;
      // Set before the item is parsed, because both SkipPastItem and StringHint look back to this
      // token.
      itemStart_ = i_;
      try {
        // The item is stored before its ';' is checked. When only the separator is missing, the
        // item stays in the result although an error is recorded.
        items.push_back(TopLevelItem());
        if (!Is(Tok::kEnd)) Expect(Tok::kSemicolon, "';' between top-level expressions");
      } catch (const CompileError& e) {
        if (errors == nullptr) throw;
        errors->Add(e);
        // Moves past a ';' or to kEnd, so each failed round makes progress and the loop ends.
        SkipPastItem();
      }
    }
  }

 private:
  // After an error in the item that starts at itemStart_: on to the first
  // ';' at or after the error that stands outside every bracket, 'begin',
  // 'repeat' and 'try' of the item (a 'try' is closed by its first
  // 'onexception'), and not before another 'onexception', or to the end; so
  // the refused exception handler, whose statements are separated by ';',
  // is one report.
  void SkipPastItem() {
    size_t errorAt = i_;
    std::vector<Tok> open;  // the openers not yet closed, innermost last
    for (size_t k = itemStart_; k + 1 < toks_.size(); ++k) {
      switch (toks_[k].kind) {
        case Tok::kLParen:
        case Tok::kLBracket:
        case Tok::kLBrace:
        case Tok::kBegin:
        case Tok::kRepeat:
        case Tok::kTry:
          open.push_back(toks_[k].kind);
          break;
        case Tok::kRParen:
        case Tok::kRBracket:
        case Tok::kRBrace:
        case Tok::kEndKw:
        case Tok::kUntil:
          if (!open.empty()) open.pop_back();
          break;
        case Tok::kOnexception:  // closes its 'try'; a later handler of the same 'try' closes nothing
          if (!open.empty() && open.back() == Tok::kTry) open.pop_back();
          break;
        case Tok::kSemicolon:
          if (open.empty() && k >= errorAt && toks_[k + 1].kind != Tok::kOnexception) {
            i_ = k + 1;
            return;
          }
          break;
        default:
          break;
      }
    }
    i_ = toks_.size() - 1;
  }

  // ---- token access
  const Token& Cur() const { return toks_[i_]; }
  // Beyond the list it gives the last token, kEnd, so a lookahead of several tokens is valid near
  // the end too.
  const Token& Ahead(size_t n) const {
    size_t k = i_ + n < toks_.size() ? i_ + n : toks_.size() - 1;
    return toks_[k];
  }
  bool Is(Tok k) const { return Cur().kind == k; }
  // Never steps past the last token, so taking kEnd again gives kEnd again. The reference stays
  // valid during the parse, as the token list does not change.
  const Token& Take() {
    const Token& t = toks_[i_];
    if (i_ + 1 < toks_.size()) ++i_;
    return t;
  }
  bool Accept(Tok k) {
    if (!Is(k)) return false;
    Take();
    return true;
  }
  [[noreturn]] void Fail(SourcePos pos, const std::string& message) { throw CompileError(pos, message); }

  // Nesting is bounded twice: the parser's own recursion (an unclosed run of
  // '(' never makes a node) and the height of the tree it builds (a chain
  // a + a + ... is parsed in a loop but compiled recursively).
  class NestingGuard {
   public:
    explicit NestingGuard(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxNesting) p_.Fail(p_.Cur().pos, kNestingMessage);
    }
    ~NestingGuard() { --p_.depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

   private:
    Parser& p_;
  };

  // Keeps the parent's height one above its tallest child, so children must be complete before
  // they are attached. A null kid is stored as well: it holds the place of an absent part, such as
  // the receiver of ":msg()", so that later kids keep their index.
  void Attach(Node& parent, NodePtr kid) {
    if (kid != nullptr && kid->height >= parent.height) {
      parent.height = kid->height + 1;
      if (parent.height > kMaxNesting) Fail(parent.pos, kNestingMessage);
    }
    parent.kids.push_back(std::move(kid));
  }
  [[noreturn]] void Unexpected(const std::string& wanted) {
    Fail(Cur().pos, "expected " + wanted + ", found " + DescribeToken(Cur()) + StringHint());
  }
  // A string that runs over a line end before the place of an error in the
  // same top-level item may be one whose closing quote is missing.
  std::string StringHint() const {
    // Goes back from the token before the current one down to the item's first, and so finds the
    // nearest such string. The test comes before the decrement takes effect, so the loop also
    // stops properly when itemStart_ is 0.
    for (size_t k = i_; k-- > itemStart_;) {
      if (toks_[k].kind == Tok::kString && toks_[k].multiline) {
        return "; the string at line " + std::to_string(toks_[k].pos.line) +
               " runs over a line end: is its closing quote missing?";
      }
    }
    return "";
  }
  static bool IsCloser(Tok k) {
    return k == Tok::kEnd || k == Tok::kRParen || k == Tok::kRBracket || k == Tok::kRBrace || k == Tok::kEndKw ||
           k == Tok::kUntil;
  }
  // The closer of a construct opened at opener: where the text ends or
  // another closer stands in its place, the report names the opener;
  // otherwise it is the usual one, wanted being what may stand here.
  const Token& ExpectCloser(Tok closer, const char* closerText, const char* openerText, SourcePos opener,
                            const std::string& wanted) {
    if (Is(closer)) return Take();
    FailOpen(closerText, openerText, opener, wanted);
  }
  // Between the items of a list whose closer was not found: a comma.
  void ExpectComma(const char* closerText, const char* openerText, SourcePos opener, const std::string& wanted) {
    if (!Accept(Tok::kComma)) FailOpen(closerText, openerText, opener, wanted);
  }
  [[noreturn]] void FailOpen(const char* closerText, const char* openerText, SourcePos opener,
                             const std::string& wanted) {
    // Tells a wrong token inside the list from a list left open. "f(1 2)" reports the wanted "','
    // or ')'", while "f(1; 2)" stops at the ';' and reports the '(' with its line.
    if (!IsCloser(Cur().kind) && !Is(Tok::kSemicolon)) Unexpected(wanted);
    Fail(Cur().pos, std::string("expected ") + closerText + " to close the " + openerText + " at line " +
                        std::to_string(opener.line) + ", found " + DescribeToken(Cur()) + StringHint());
  }
  const Token& Expect(Tok k, const std::string& wanted) {
    if (!Is(k)) Unexpected(wanted);
    return Take();
  }
  std::string ExpectName(const std::string& wanted) { return Expect(Tok::kIdent, wanted).text; }

  // Called before the general tests, so that these constructs get a message of their own and not
  // just "expected an expression".
  void RefuseUnsupported() {
    switch (Cur().kind) {
      case Tok::kTry:
      case Tok::kOnexception:
        Fail(Cur().pos,
             "exception handlers (try ... onexception) are not supported: the machine does not implement them");
      case Tok::kNative:
        Fail(Cur().pos, "native functions are not supported by nsc");
      case Tok::kAt:
        Fail(Cur().pos, "magic pointers (@n) are not supported by nsc");
      default:
        break;
    }
  }

  // True when the current token cannot start an expression, so that an
  // optional operand (return, break) is absent.
  bool AtExpressionEnd() const {
    switch (Cur().kind) {
      case Tok::kEnd:
      case Tok::kSemicolon:
      case Tok::kEndKw:
      // Allows a bare return before else, as in "if a then return else b".
      case Tok::kElse:
      case Tok::kUntil:
      case Tok::kRParen:
      case Tok::kRBracket:
      case Tok::kRBrace:
      case Tok::kComma:
      case Tok::kThen:
      case Tok::kDo:
      case Tok::kWith:
      case Tok::kTo:
      case Tok::kBy:
      case Tok::kIn:
      case Tok::kCollect:
      case Tok::kOnexception:
        return true;
      default:
        return false;
    }
  }

  // ---- top level
  NodePtr TopLevelItem() {
    // func Name(...) and global Name(...) both define a global function.
    bool funcDefinition = Is(Tok::kFunc) && Ahead(1).kind == Tok::kIdent;
    // The third token decides: "global x := 1" is no function and goes on to Expr. An anonymous
    // "func(...)" goes there too, as no name follows the keyword.
    bool globalDefinition = Is(Tok::kGlobal) && Ahead(1).kind == Tok::kIdent && Ahead(2).kind == Tok::kLParen;
    if (funcDefinition || globalDefinition) {
      SourcePos pos = Take().pos;
      std::string name = Take().text;
      NodePtr f = FuncRest(pos);
      // FuncRest leaves the name empty, and an anonymous function keeps it so. RuntimeLibrary
      // relies on this to register only named functions.
      f->name = name;
      return f;
    }
    return Expr();
  }

  // ---- expressions, lowest precedence first
  NodePtr Expr() {
    NestingGuard guard(*this);
    NodePtr left = Logic();
    if (Is(Tok::kAssign)) {
      SourcePos pos = Take().pos;
      // The left side is parsed as an ordinary expression and judged only once ':=' is seen, so a
      // path of any length needs no lookahead.
      if (!IsVariableOrPath(*left)) Fail(left->pos, "cannot assign to this expression");
      NodePtr n = MakeNode(NodeKind::kAssign, pos);
      Attach(*n, std::move(left));
      // The recursion makes assignment group from the right: "a := b := 1" stores the value of "b
      // := 1" in a.
      Attach(*n, Expr());
      return n;
    }
    return left;
  }

  NodePtr Binary(Op op, SourcePos pos, NodePtr a, NodePtr b) {
    NodePtr n = MakeNode(NodeKind::kBinary, pos);
    n->op = op;
    Attach(*n, std::move(a));
    Attach(*n, std::move(b));
    return n;
  }

  // One left-associative level of binary operators: operands of the next
  // higher level joined by any of the level's operator tokens.
  NodePtr BinaryLevel(NodePtr (Parser::*operand)(), std::span<const BinaryOperator> operators) {
    NodePtr left = (this->*operand)();
    for (;;) {
      const BinaryOperator* found = nullptr;
      for (const BinaryOperator& o : operators) {
        if (Is(o.token)) {
          found = &o;
          break;
        }
      }
      if (found == nullptr) return left;
      SourcePos pos = Take().pos;
      // The lexer has no '==' token and gives two kEq tokens. Without this test the second one
      // would get the vaguer "expected an expression".
      if (found->token == Tok::kEq && Is(Tok::kEq)) {
        Fail(pos, "'==' is not an operator: write '=' to compare two values (':=' assigns)");
      }
      left = Binary(found->op, pos, std::move(left), (this->*operand)());
    }
  }

  NodePtr Logic() { return BinaryLevel(&Parser::NotLevel, kLogicOperators); }

  // Looser than the comparisons and tighter than 'and': "not a = b" means "not (a = b)".
  // Comparison operands are parsed below this level, so "a = not b" is refused unless the right
  // side has parentheses.
  NodePtr NotLevel() {
    if (Is(Tok::kNot)) {
      NestingGuard guard(*this);
      SourcePos pos = Take().pos;
      NodePtr n = MakeNode(NodeKind::kUnary, pos);
      n->op = Op::kNot;
      Attach(*n, NotLevel());
      return n;
    }
    return Relational();
  }

  NodePtr Relational() { return BinaryLevel(&Parser::ExistsLevel, kRelationalOperators); }

  // The operand is a whole concatenation, so "a & b exists" builds a binary node first and is then
  // refused. The word can't be repeated, since it is tested once and not in a loop.
  NodePtr ExistsLevel() {
    NodePtr left = Concat();
    if (Is(Tok::kExists)) {
      SourcePos pos = Take().pos;
      if (!IsVariableOrPath(*left)) Fail(pos, "exists needs a variable or a path");
      NodePtr n = MakeNode(NodeKind::kExists, pos);
      Attach(*n, std::move(left));
      return n;
    }
    return left;
  }

  NodePtr Concat() { return BinaryLevel(&Parser::Additive, kConcatOperators); }
  NodePtr Additive() { return BinaryLevel(&Parser::Multiplicative, kAdditiveOperators); }
  NodePtr Multiplicative() { return BinaryLevel(&Parser::Shift, kMultiplicativeOperators); }
  NodePtr Shift() { return BinaryLevel(&Parser::Unary, kShiftOperators); }

  // Binds tighter than the binary operators but looser than the postfix forms: "-a.b" negates the
  // slot's value. The minus of "1 - 2" never gets here, as the additive level takes it first.
  NodePtr Unary() {
    if (Is(Tok::kMinus)) {
      NestingGuard guard(*this);
      SourcePos pos = Take().pos;
      NodePtr operand = Unary();
      // A negative number is a literal of its own, so that -536870912 fits.
      if (NegateNumber(*operand, pos)) return operand;
      NodePtr n = MakeNode(NodeKind::kUnary, pos);
      n->op = Op::kNeg;
      Attach(*n, std::move(operand));
      return n;
    }
    return Postfix();
  }

  // Needs the '(' as the current token and consumes the ')'. An empty list is fine, but a comma
  // before the ')' is not, because an expression must follow each comma.
  std::vector<NodePtr> Arguments() {
    SourcePos open = Expect(Tok::kLParen, "'('").pos;
    std::vector<NodePtr> args;
    if (Accept(Tok::kRParen)) return args;
    for (;;) {
      // The count is an instruction's 16-bit operand.
      if (args.size() == 0xFFFE) Fail(Cur().pos, "too many arguments");
      args.push_back(Expr());
      if (Accept(Tok::kRParen)) return args;
      ExpectComma("')'", "'('", open, "',' or ')'");
    }
  }

  // The colon has been taken already. The receiver is kid 0 even when it is null, so the arguments
  // start at kid 1: "x:?foo(1, 2)" has the kids x, 1 and 2, and its flag is set.
  NodePtr Send(SourcePos pos, NodePtr receiver, bool ifDefined) {
    NodePtr n = MakeNode(NodeKind::kSend, pos);
    n->flag = ifDefined;
    n->name = ExpectName("a message name");
    Attach(*n, std::move(receiver));
    for (NodePtr& a : Arguments()) Attach(*n, std::move(a));
    return n;
  }

  // Each round wraps the tree so far in a new node, so "a.b[1]" is an index whose kid 0 is the
  // slot access a.b.
  NodePtr Postfix() {
    NodePtr e = Primary();
    for (;;) {
      if (Is(Tok::kDot)) {
        SourcePos pos = Take().pos;
        // A parenthesis after the dot means a path computed at run time: the node gets the object
        // and the path expression as kids, where a plain slot has one kid and a name.
        if (Is(Tok::kLParen)) {
          SourcePos open = Take().pos;
          NodePtr n = MakeNode(NodeKind::kSlotExpr, pos);
          Attach(*n, std::move(e));
          Attach(*n, Expr());
          ExpectCloser(Tok::kRParen, "')'", "'('", open, "')'");
          e = std::move(n);
        } else {
          NodePtr n = MakeNode(NodeKind::kSlot, pos);
          n->name = ExpectName("a slot name or '(' after '.'");
          // Caught here because "x.m(...)" would otherwise fail later, at the '(', with a message
          // that says nothing of message sends.
          if (Is(Tok::kLParen)) {
            const std::string& m = n->name;
            Fail(Cur().pos, "a slot can't be called with '(': to send the message " + m + ", write x:" + m +
                                "(...) in place of x." + m + "(...)");
          }
          Attach(*n, std::move(e));
          e = std::move(n);
        }
      } else if (Is(Tok::kLBracket)) {
        SourcePos pos = Take().pos;
        NodePtr n = MakeNode(NodeKind::kIndex, pos);
        Attach(*n, std::move(e));
        Attach(*n, Expr());
        ExpectCloser(Tok::kRBracket, "']'", "'['", pos, "']'");
        e = std::move(n);
      } else if (Is(Tok::kColon) || Is(Tok::kColonQuestion)) {
        bool ifDefined = Is(Tok::kColonQuestion);
        SourcePos pos = Take().pos;
        e = Send(pos, std::move(e), ifDefined);
      } else {
        return e;
      }
    }
  }

  // The caller has checked that the token fits kind. All value fields are copied without a choice;
  // those that the token's kind does not use hold their defaults.
  NodePtr Literal(NodeKind kind) {
    const Token& t = Take();
    NodePtr n = MakeNode(kind, t.pos);
    n->intValue = t.intValue;
    n->realValue = t.realValue;
    n->charCode = t.charCode;
    n->text = t.str;
    return n;
  }

  // The literal that the current token makes (number, character, string,
  // nil, true), or null when it makes none.
  NodePtr SimpleLiteral() {
    // Read before Take, which moves on to the next token.
    SourcePos pos = Cur().pos;
    switch (Cur().kind) {
      case Tok::kInt: return Literal(NodeKind::kInt);
      case Tok::kReal: return Literal(NodeKind::kReal);
      case Tok::kChar: return Literal(NodeKind::kChar);
      case Tok::kString: return Literal(NodeKind::kString);
      case Tok::kNil: Take(); return MakeNode(NodeKind::kNil, pos);
      case Tok::kTrue: Take(); return MakeNode(NodeKind::kTrue, pos);
      default: return nullptr;
    }
  }

  NodePtr Primary() {
    RefuseUnsupported();
    if (NodePtr literal = SimpleLiteral()) return literal;
    SourcePos pos = Cur().pos;
    switch (Cur().kind) {
      case Tok::kSelf: Take(); return MakeNode(NodeKind::kSelf, pos);
      case Tok::kIdent: {
        std::string name = Take().text;
        // The parenthesis alone separates a call by name from a variable.
        if (Is(Tok::kLParen)) {
          NodePtr n = MakeNode(NodeKind::kCall, pos);
          n->name = name;
          for (NodePtr& a : Arguments()) Attach(*n, std::move(a));
          return n;
        }
        NodePtr n = MakeNode(NodeKind::kIdent, pos);
        n->name = name;
        return n;
      }
      case Tok::kLParen: {
        Take();
        // Returns the inner tree as it is; grouping shows only in the tree's shape.
        NodePtr e = Expr();
        ExpectCloser(Tok::kRParen, "')'", "'('", pos, "')'");
        return e;
      }
      case Tok::kLBracket: return ArrayConstructor(false);
      case Tok::kLBrace: return FrameConstructor(false);
      case Tok::kQuote: {
        Take();
        NodePtr q = MakeNode(NodeKind::kQuote, pos);
        Attach(*q, QuotedItem());
        return q;
      }
      case Tok::kColon:
      case Tok::kColonQuestion: {
        bool ifDefined = Is(Tok::kColonQuestion);
        Take();
        // No receiver was written, so null is passed and takes the place of kid 0.
        return Send(pos, nullptr, ifDefined);
      }
      case Tok::kBegin: {
        Take();
        NodePtr block = Sequence(pos, Tok::kEndKw);
        // Sequence stops at any closer, so a wrong one, such as 'until', is reported here together
        // with the line of 'begin'.
        ExpectCloser(Tok::kEndKw, "'end'", "'begin'", pos, "';' or 'end'");
        return block;
      }
      case Tok::kIf: return IfExpr();
      case Tok::kWhile: {
        Take();
        NodePtr n = MakeNode(NodeKind::kWhile, pos);
        Attach(*n, Expr());
        Expect(Tok::kDo, "'do'");
        Attach(*n, Expr());
        return n;
      }
      case Tok::kRepeat: {
        Take();
        NodePtr n = MakeNode(NodeKind::kRepeat, pos);
        // The body is kid 0 and the condition kid 1, the reverse of 'while', following the order
        // in the source.
        Attach(*n, Sequence(pos, Tok::kUntil));
        ExpectCloser(Tok::kUntil, "'until'", "'repeat'", pos, "';' or 'until'");
        Attach(*n, Expr());
        return n;
      }
      case Tok::kLoop: {
        Take();
        NodePtr n = MakeNode(NodeKind::kLoop, pos);
        Attach(*n, Expr());
        return n;
      }
      case Tok::kFor: return ForExpr();
      case Tok::kForeach: return ForeachExpr();
      case Tok::kBreak:
      case Tok::kReturn: {
        NodeKind k = Is(Tok::kBreak) ? NodeKind::kBreak : NodeKind::kReturn;
        Take();
        NodePtr n = MakeNode(k, pos);
        // A bare break or return has no kids at all, so its node must be tested before a value is
        // read from it.
        if (!AtExpressionEnd()) Attach(*n, Expr());
        return n;
      }
      case Tok::kFunc: {
        Take();
        // At the top level TopLevelItem takes named functions first, so a name after 'func' here
        // means that the function stands inside another expression.
        if (Is(Tok::kIdent)) Fail(pos, "a named function is allowed only at the top level of a file");
        return FuncRest(pos);
      }
      case Tok::kCall: {
        Take();
        NodePtr n = MakeNode(NodeKind::kCallWith, pos);
        // Kid 0 is the function value, and the arguments follow. Its expression ends by itself at
        // 'with', which is no operator.
        Attach(*n, Expr());
        Expect(Tok::kWith, "'with'");
        for (NodePtr& a : Arguments()) Attach(*n, std::move(a));
        return n;
      }
      case Tok::kInherited: {
        Take();
        // Read before Accept consumes the token that it depends on.
        bool ifDefined = Is(Tok::kColonQuestion);
        if (!Accept(Tok::kColon) && !Accept(Tok::kColonQuestion)) Unexpected("':' or ':?' after 'inherited'");
        NodePtr n = MakeNode(NodeKind::kResend, pos);
        n->flag = ifDefined;
        n->name = ExpectName("a message name");
        // Unlike a send, this node has no place for a receiver, so its arguments start at kid 0.
        for (NodePtr& a : Arguments()) Attach(*n, std::move(a));
        return n;
      }
      case Tok::kLocal:
      case Tok::kConstant: {
        bool isLocal = Is(Tok::kLocal);
        Take();
        NodePtr n = MakeNode(isLocal ? NodeKind::kLocal : NodeKind::kConstant, pos);
        // names, namePos and kids grow together, one entry for each name. "local a := 1, b" gives
        // the names a and b with the kids 1 and null, and index i refers to the same variable in
        // each list.
        for (;;) {
          n->namePos.push_back(Cur().pos);
          n->names.push_back(ExpectName("a name"));
          if (Accept(Tok::kAssign)) {
            Attach(*n, Expr());
          } else if (isLocal) {
            Attach(*n, nullptr);
          } else {
            Unexpected("':=' and the value of the constant");
          }
          if (!Accept(Tok::kComma)) return n;
        }
      }
      case Tok::kGlobal: {
        Take();
        NodePtr n = MakeNode(NodeKind::kGlobalVar, pos);
        n->name = ExpectName("a name after 'global'");
        // At the top level TopLevelItem has already taken this form, so a '(' here belongs to a
        // nested definition.
        if (Is(Tok::kLParen)) Fail(pos, "a global function is allowed only at the top level of a file");
        Expect(Tok::kAssign, "':='");
        Attach(*n, Expr());
        return n;
      }
      default:
        Unexpected("an expression");
    }
  }

  // Expressions separated by ';' up to a closer (not consumed), which the
  // caller expects: 'end' or 'until'.
  NodePtr Sequence(SourcePos pos, Tok closer) {
    NodePtr block = MakeNode(NodeKind::kBlock, pos);
    for (;;) {
      while (Accept(Tok::kSemicolon)) {
      }
      // Tested both before and after each expression, so an empty block and a ';' before the
      // closer are allowed. Any closer ends the block, and the caller decides whether it is the
      // right one.
      if (IsCloser(Cur().kind)) return block;
      Attach(*block, Expr());
      if (IsCloser(Cur().kind)) return block;
      // closer serves only to choose the words of the message.
      Expect(Tok::kSemicolon, closer == Tok::kEndKw ? "';' or 'end'" : "';' or 'until'");
    }
  }

  NodePtr IfExpr() {
    SourcePos pos = Take().pos;
    NodePtr n = MakeNode(NodeKind::kIf, pos);
    Attach(*n, Expr());
    Expect(Tok::kThen, "'then'");
    Attach(*n, Expr());
    // A ';' ends the if, so an 'else' after it has no 'if' of its own; it is
    // refused at the 'else' rather than left to read as a new expression.
    if (Is(Tok::kSemicolon) && Ahead(1).kind == Tok::kElse) {
      Take();
      Fail(Cur().pos, "';' before 'else': the ';' ends the 'if' at line " + std::to_string(pos.line) +
                          ", and 'else' can't follow it; remove the ';' (if c then a else b)");
    }
    if (Accept(Tok::kElse)) Attach(*n, Expr());
    return n;
  }

  NodePtr ForExpr() {
    SourcePos pos = Take().pos;
    NodePtr n = MakeNode(NodeKind::kFor, pos);
    n->name = ExpectName("the loop variable");
    Expect(Tok::kAssign, "':='");
    Attach(*n, Expr());
    Expect(Tok::kTo, "'to'");
    Attach(*n, Expr());
    if (Accept(Tok::kBy)) Attach(*n, Expr());
    Expect(Tok::kDo, "'do'");
    // Must be set before the body is attached: start and limit make two kids, and a step makes
    // three. Afterwards a loop without 'by' would have three kids as well.
    n->flag = n->kids.size() == 3;  // has a 'by' part
    Attach(*n, Expr());  // the body, always last
    return n;
  }

  NodePtr ForeachExpr() {
    SourcePos pos = Take().pos;
    NodePtr n = MakeNode(NodeKind::kForeach, pos);
    // Held back until the comma is tested, because a single name is the value variable, while the
    // first of two goes to name2.
    std::string first = ExpectName("the loop variable");
    if (Accept(Tok::kComma)) {
      n->name2 = first;
      n->name = ExpectName("the value variable");
    } else {
      n->name = first;
    }
    // intValue marks 'deeply' and flag marks 'collect' on this node; neither holds a number or a
    // condition from the source.
    if (Accept(Tok::kDeeply)) n->intValue = 1;
    Expect(Tok::kIn, "'in'");
    Attach(*n, Expr());
    if (Accept(Tok::kCollect)) {
      n->flag = true;
    } else {
      Expect(Tok::kDo, "'do' or 'collect'");
    }
    Attach(*n, Expr());
    return n;
  }

  // Starts at the '(' with the keyword and any name already taken, so named, anonymous and quoted
  // functions share it. The body is a single expression, kid 0.
  NodePtr FuncRest(SourcePos pos) {
    NodePtr n = MakeNode(NodeKind::kFunc, pos);
    SourcePos open = Expect(Tok::kLParen, "'(' and the parameters").pos;
    if (!Accept(Tok::kRParen)) {
      std::unordered_set<std::string> seen;
      for (;;) {
        RefuseUnsupported();
        SourcePos at = Cur().pos;
        std::string p = ExpectName("a parameter name");
        // The folded name is compared, so "func(a, A)" is refused like "func(a, a)".
        if (!seen.insert(FoldedName(p)).second) Fail(at, "parameter " + p + " appears twice");
        n->names.push_back(p);
        n->namePos.push_back(at);
        if (Accept(Tok::kRParen)) break;
        ExpectComma("')'", "'('", open, "',' or ')'");
      }
    }
    Attach(*n, Expr());
    return n;
  }

  // An array constructor; in a quote every element is a quoted item.
  NodePtr ArrayConstructor(bool quoted) {
    SourcePos pos = Expect(Tok::kLBracket, "'['").pos;
    NodePtr n = MakeNode(NodeKind::kArray, pos);
    // [name: ...] gives the class, unless it is the send [x:msg(...)].
    if (Is(Tok::kIdent) && Ahead(1).kind == Tok::kColon &&
        (quoted || !(Ahead(2).kind == Tok::kIdent && Ahead(3).kind == Tok::kLParen))) {
      // "[pixels: 1, 2]" gives the class pixels, while in "[x:msg(1)]" a name and '(' follow the
      // colon, and the whole is left to Expr. A quoted array can hold no send, so a name and a
      // colon always give the class there.
      n->name = Take().text;
      Take();
    }
    if (Accept(Tok::kRBracket)) return n;
    for (;;) {
      Attach(*n, quoted ? QuotedItem() : Expr());
      if (Accept(Tok::kRBracket)) return n;
      ExpectComma("']'", "'['", pos, "',' or ']'");
      // Accepts a comma before the ']', which argument lists refuse.
      if (Accept(Tok::kRBracket)) return n;
    }
  }

  // names and kids run in parallel, one value for each slot in source order. Slot names are
  // compared folded, so "{a: 1, A: 2}" is refused, and a comma before the '}' is allowed.
  NodePtr FrameConstructor(bool quoted) {
    SourcePos pos = Expect(Tok::kLBrace, "'{'").pos;
    NodePtr n = MakeNode(NodeKind::kFrame, pos);
    if (Accept(Tok::kRBrace)) return n;
    std::unordered_set<std::string> seen;
    for (;;) {
      SourcePos at = Cur().pos;
      std::string slot = ExpectName("a slot name");
      if (!seen.insert(FoldedName(slot)).second) Fail(at, "slot " + slot + " appears twice in the frame");
      Expect(Tok::kColon, "':' after the slot name");
      n->names.push_back(slot);
      Attach(*n, quoted ? QuotedItem() : Expr());
      if (Accept(Tok::kRBrace)) return n;
      ExpectComma("'}'", "'{'", pos, "',' or '}'");
      if (Accept(Tok::kRBrace)) return n;
    }
  }

  // What may stand in a quoted constant: literals, bare names (symbols),
  // arrays, frames and plain functions.
  NodePtr QuotedItem() {
    // Quoted arrays and frames call this routine again without passing through Expr, so it has to
    // limit the nesting itself.
    NestingGuard guard(*this);
    RefuseUnsupported();
    if (NodePtr literal = SimpleLiteral()) return literal;
    SourcePos pos = Cur().pos;
    switch (Cur().kind) {
      case Tok::kMinus: {
        Take();
        // There is no negation at run time in a constant, so a number must follow the minus
        // directly; the result is one literal placed at the minus sign.
        if (!Is(Tok::kInt) && !Is(Tok::kReal)) Unexpected("a number after '-'");
        NodePtr n = Literal(Is(Tok::kInt) ? NodeKind::kInt : NodeKind::kReal);
        NegateNumber(*n, pos);
        return n;
      }
      case Tok::kIdent: {
        // A bare name is a symbol here, where Primary would make it a variable. Keywords are not
        // accepted, but a name in bars is, since the lexer gives it as kIdent.
        NodePtr n = MakeNode(NodeKind::kSymbol, pos);
        n->name = Take().text;
        return n;
      }
      // An inner quote adds no node: two quotes before a name give the same tree as one.
      case Tok::kQuote: Take(); return QuotedItem();
      case Tok::kLBracket: return ArrayConstructor(true);
      case Tok::kLBrace: return FrameConstructor(true);
      case Tok::kFunc: {
        Take();
        NodePtr f = FuncRest(pos);
        f->flag = true;  // a plain function: no lexical scope
        return f;
      }
      default:
        Unexpected("a constant");
    }
  }

  std::vector<Token> toks_;
  size_t i_ = 0;
  size_t itemStart_ = 0;  // the first token of the top-level item being parsed
  int depth_ = 0;
};

}  // namespace

// With no list to collect in, the first error leaves as an exception and no items are returned.
std::vector<NodePtr> ParseProgram(std::vector<Token> tokens) { return Parser(std::move(tokens)).Program(nullptr); }

// Here errors go to the list and parsing continues. Items that could not be parsed are missing
// from the result, so the list must be checked before the result is taken for the whole program.
std::vector<NodePtr> ParseProgram(std::vector<Token> tokens, ErrorList& errors) {
  return Parser(std::move(tokens)).Program(&errors);
}

}  // namespace zvr::nsc
