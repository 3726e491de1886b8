// The lexer of nsc: comments, names, numbers, characters, strings and the
// operator tokens of NewtonScript, each with its line and column.
#include "nsc/lexer.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace zvr::nsc {
namespace {

// One row of the keyword table, which LexWord reads from word to token kind and DescribeToken
// reads from kind back to word.
struct Keyword {
  // Must be lower case: SameFolded folds the source word but not this one, so a capital here would
  // never match.
  const char* name;
  Tok kind;
};

constexpr Keyword kKeywords[] = {
    {"and", Tok::kAnd},         {"begin", Tok::kBegin},
    {"break", Tok::kBreak},     {"by", Tok::kBy},
    {"call", Tok::kCall},       {"collect", Tok::kCollect},
    {"constant", Tok::kConstant}, {"deeply", Tok::kDeeply},
    {"div", Tok::kDiv},         {"do", Tok::kDo},
    {"else", Tok::kElse},       {"end", Tok::kEndKw},
    {"exists", Tok::kExists},   {"for", Tok::kFor},
    {"foreach", Tok::kForeach}, {"func", Tok::kFunc},
    {"global", Tok::kGlobal},   {"if", Tok::kIf},
    {"in", Tok::kIn},           {"inherited", Tok::kInherited},
    {"local", Tok::kLocal},     {"loop", Tok::kLoop},
    {"mod", Tok::kMod},         {"native", Tok::kNative},
    {"nil", Tok::kNil},         {"not", Tok::kNot},
    {"onexception", Tok::kOnexception}, {"or", Tok::kOr},
    {"repeat", Tok::kRepeat},   {"return", Tok::kReturn},
    {"self", Tok::kSelf},       {"then", Tok::kThen},
    {"to", Tok::kTo},           {"true", Tok::kTrue},
    {"try", Tok::kTry},         {"until", Tok::kUntil},
    {"while", Tok::kWhile},     {"with", Tok::kWith},
};

// The operator and punctuation tokens; each two-character one stands before
// the one-character token that it begins with.
struct Punctuator {
  // One or two characters long; the matching loop in LexOne looks at no more than two.
  const char* text;
  Tok kind;
};

constexpr Punctuator kPunctuators[] = {
    {":=", Tok::kAssign}, {":?", Tok::kColonQuestion}, {":", Tok::kColon},
    {"<=", Tok::kLe},     {"<>", Tok::kNe},            {"<<", Tok::kShl},   {"<", Tok::kLt},
    {">=", Tok::kGe},     {">>", Tok::kShr},           {">", Tok::kGt},
    {"&&", Tok::kAmpAmp}, {"&", Tok::kAmp},
    {"(", Tok::kLParen},  {")", Tok::kRParen},         {"[", Tok::kLBracket}, {"]", Tok::kRBracket},
    {"{", Tok::kLBrace},  {"}", Tok::kRBrace},         {",", Tok::kComma},    {";", Tok::kSemicolon},
    {".", Tok::kDot},     {"+", Tok::kPlus},           {"-", Tok::kMinus},    {"*", Tok::kStar},
    {"/", Tok::kSlash},   {"=", Tok::kEq},             {"'", Tok::kQuote},    {"@", Tok::kAt},
};

// Takes a value from Peek, so it may be -1 at the end of the source; isalpha and isalnum answer
// false for that, which also ends the loops over a word there.
bool IsIdentStart(int c) { return std::isalpha(c) || c == '_'; }
bool IsIdentChar(int c) { return std::isalnum(c) || c == '_'; }

// The value 0 to 15 of a hexadecimal digit of either case, or -1 for anything else, including the
// -1 that Peek gives at the end. Loops that test for a negative result therefore stop at the end
// of the source without a check of their own.
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when a, folded to lower case, equals b. Both must end together: "fo" against "for" leaves
// the loop at i = 2 with b[2] = 'r', so it is no match.
bool SameFolded(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return i == a.size() && b[i] == 0;
}

// A single pass over the source, good for one Run. The LexX methods start at the token's first
// character, consume exactly the token and fill in t, whose pos Run has already set; errors leave
// by exception.
class Lexer {
 public:
  // A UTF-8 byte-order mark at the start, as some editors write, is
  // skipped; line 1 column 1 is the character after it.
  Lexer(const std::string& source, int file) : src_(source), file_(file) {
    // compare cuts the range to the source's length, so a source shorter than three bytes is
    // simply unequal. Setting i_ directly, not through Next, keeps the column at 1.
    if (src_.compare(0, 3, "\xEF\xBB\xBF") == 0) i_ = 3;
  }

  // The result always ends with one kEnd token, placed after any trailing space and comments, so
  // even an empty source gives one token.
  std::vector<Token> Run() {
    std::vector<Token> tokens;
    for (;;) {
      SkipSpaceAndComments();
      Token t;
      // Taken after the skipping and before LexOne, since the methods below report their errors at
      // t.pos.
      t.pos = Here();
      if (AtEnd()) {
        t.kind = Tok::kEnd;
        tokens.push_back(t);
        return tokens;
      }
      LexOne(t);
      tokens.push_back(std::move(t));
    }
  }

 private:
  bool AtEnd() const { return i_ >= src_.size(); }
  // The cast keeps bytes from 0x80 up positive: they stay distinct from the -1 for the end and are
  // valid arguments for the ctype functions.
  int Peek(size_t ahead = 0) const {
    return i_ + ahead < src_.size() ? static_cast<unsigned char>(src_[i_ + ahead]) : -1;
  }
  // Consumes one byte and keeps line and column in step with i_. It does not test for the end, so
  // callers must have seen a character through AtEnd or Peek first. Only LF starts a new line; a
  // CR just advances the column.
  int Next() {
    int c = static_cast<unsigned char>(src_[i_++]);
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    return c;
  }
  SourcePos Here() const { return SourcePos{file_, line_, column_}; }
  // A lexical error just after a string that ran over a line end is most
  // likely text that a string with its closing quote missing has turned
  // inside out: the quotes since have paired up wrongly, and code stands
  // where a string's characters were. The report names where that run of
  // strings began.
  [[noreturn]] void Fail(SourcePos pos, const std::string& message) {
    if (lastStringMultiline_ && firstMultiline_.line > 0) {
      throw CompileError(pos, message + "; the string at line " + std::to_string(firstMultiline_.line) +
                                  " runs over a line end: is its closing quote missing?");
    }
    throw CompileError(pos, message);
  }

  void SkipSpaceAndComments() {
    for (;;) {
      while (!AtEnd() && std::isspace(Peek())) Next();
      if (Peek() == '/' && Peek(1) == '/') {
        while (!AtEnd() && Peek() != '\n') Next();
      } else if (Peek() == '/' && Peek(1) == '*') {
        SourcePos start = Here();
        Next();
        Next();
        while (!(Peek() == '*' && Peek(1) == '/')) {
          if (AtEnd()) Fail(start, "unterminated comment");
          Next();
        }
        Next();
        Next();
      } else {
        return;
      }
    }
  }

  // Picks the token's method by its first character; Run has made sure that there is one. Signs
  // and a leading dot are not part of a number, so -5 becomes kMinus and 5.
  void LexOne(Token& t) {
    int c = Peek();
    if (IsIdentStart(c)) return LexWord(t);
    if (std::isdigit(c)) return LexNumber(t);
    if (c == '|') return LexQuotedName(t);
    if (c == '"') return LexString(t);
    if (c == '$') return LexChar(t);
    for (const Punctuator& p : kPunctuators) {
      // The first match wins, hence the order of the table. For "<5" the rows "<=", "<>" and "<<"
      // fail on the second character, then "<" matches and one character is consumed.
      if (c == p.text[0] && (p.text[1] == 0 || Peek(1) == p.text[1])) {
        for (const char* q = p.text; *q != 0; ++q) Next();
        t.kind = p.kind;
        return;
      }
    }
    if (c == '!' && Peek(1) == '=') Fail(t.pos, "unexpected character '!': write '<>' for 'not equal'");
    static const char kHex[] = "0123456789ABCDEF";
    // An unprintable byte is shown by its two hexadecimal digits: byte 7 appears as \x07. c lies
    // in 0 to 255 here, so both indexes stay inside kHex.
    std::string shown = std::isprint(c) ? std::string(1, static_cast<char>(c))
                                        : std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    Fail(t.pos, "unexpected character '" + shown + "'");
  }

  void LexWord(Token& t) {
    std::string word;
    while (IsIdentChar(Peek())) word += static_cast<char>(Next());
    t.kind = Tok::kIdent;
    t.text = word;
    // Keywords match in any case, so BEGIN is kBegin. The text keeps the spelling of the source
    // either way.
    for (const Keyword& k : kKeywords) {
      if (SameFolded(word, k.name)) {
        t.kind = k.kind;
        break;
      }
    }
  }

  // There is no keyword lookup here, so |if| is a plain name. A backslash lets the name hold a bar
  // or a backslash: |a\|b| gives a|b.
  void LexQuotedName(Token& t) {
    Next();  // |
    std::string name;
    for (;;) {
      if (AtEnd() || Peek() == '\n') Fail(t.pos, "unterminated |name|");
      int c = Next();
      if (c == '|') break;
      if (c == '\\') {
        if (AtEnd()) Fail(t.pos, "unterminated |name|");
        c = Next();
        if (c != '|' && c != '\\') Fail(t.pos, "unknown escape in |name|: only \\| and \\\\ are allowed");
      }
      if (c == 0) Fail(t.pos, "a name cannot hold a zero byte");
      name += static_cast<char>(c);
    }
    if (name.empty()) Fail(t.pos, "empty |name|");
    t.kind = Tok::kIdent;
    t.text = name;
  }

  void LexNumber(Token& t) {
    std::string digits;
    if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
      Next();
      Next();
      if (HexValue(Peek()) < 0) Fail(t.pos, "hexadecimal number without digits");
      int64_t v = 0;
      while (HexValue(Peek()) >= 0) {
        v = v * 16 + HexValue(Next());
        // Capping after each digit keeps v * 16 + 15 far inside 64 bits however many digits
        // follow. An overlong number ends as exactly 2^40 instead of wrapping round to a small
        // value.
        if (v > (int64_t{1} << 40)) v = int64_t{1} << 40;
      }
      // A number that runs straight into a letter, digit or underscore is an error at that
      // character, so 0x1G is not read as a number followed by a name.
      if (IsIdentChar(Peek())) Fail(Here(), "bad character in number");
      t.kind = Tok::kInt;
      t.intValue = v;
      t.text = "number";
      return;
    }
    bool isReal = false;
    while (std::isdigit(Peek())) digits += static_cast<char>(Next());
    // The dot belongs to the number only when a digit follows; otherwise it is left to become a
    // kDot token.
    if (Peek() == '.' && std::isdigit(Peek(1))) {
      isReal = true;
      digits += static_cast<char>(Next());
      while (std::isdigit(Peek())) digits += static_cast<char>(Next());
    }
    // The e is taken only when digits really follow, perhaps after a sign: 2e-3 is a real, while
    // in "2e+" the e stays unread and fails the check below as a bad character.
    if ((Peek() == 'e' || Peek() == 'E') &&
        (std::isdigit(Peek(1)) || ((Peek(1) == '+' || Peek(1) == '-') && std::isdigit(Peek(2))))) {
      isReal = true;
      digits += static_cast<char>(Next());
      if (Peek() == '+' || Peek() == '-') digits += static_cast<char>(Next());
      while (std::isdigit(Peek())) digits += static_cast<char>(Next());
    }
    if (IsIdentChar(Peek())) Fail(Here(), "bad character in number");
    t.text = digits;
    if (isReal) {
      t.kind = Tok::kReal;
      t.realValue = std::strtod(digits.c_str(), nullptr);
      // Only overflow is refused: 1e999 is an error, while 1e-999 passes as zero.
      if (std::isinf(t.realValue)) Fail(t.pos, "real number out of range");
      return;
    }
    int64_t v = 0;
    for (char d : digits) {
      v = v * 10 + (d - '0');
      // The same cap as for hexadecimal numbers.
      if (v > (int64_t{1} << 40)) v = int64_t{1} << 40;
    }
    t.kind = Tok::kInt;
    t.intValue = v;
  }

  // Reads four hexadecimal digits of a \u escape.
  uint16_t HexUnit(SourcePos pos) {
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = HexValue(Peek());
      // The digit is tested before it is consumed, so a quote or the end of the source inside a
      // group also ends up here.
      if (h < 0) Fail(pos, "\\u needs groups of four hexadecimal digits");
      Next();
      v = v * 16 + h;
    }
    return static_cast<uint16_t>(v);
  }

  // The file ends inside a string. When an earlier string ran over a line
  // end, that one most likely lacks its closing quote, and every quote
  // since has paired up wrongly: it is reported.
  [[noreturn]] void FailUnterminated(const Token& t) {
    if (firstMultiline_.line > 0) {
      throw CompileError(firstMultiline_, "unterminated string: this string runs over a line end, and the file ends "
                                          "inside the string at line " + std::to_string(t.pos.line) +
                                          "; is its closing quote missing?");
    }
    throw CompileError(t.pos, "unterminated string");
  }

  void LexString(Token& t) {
    Next();  // "
    bool unicode = false;
    for (;;) {
      if (AtEnd()) FailUnterminated(t);
      if (unicode) {
        if (Peek() == '\\' && Peek(1) == 'u') {
          Next();
          Next();
          unicode = false;
          continue;
        }
        t.str += static_cast<char16_t>(HexUnit(Here()));
        continue;
      }
      // Remembered before the backslash is consumed, so that an unknown escape is reported where
      // it begins.
      SourcePos here = Here();
      int c = Next();
      if (c == '"') break;
      if (c == '\\') {
        if (AtEnd()) FailUnterminated(t);
        int e = Next();
        switch (e) {
          case 'n': t.str += u'\r'; break;
          case 't': t.str += u'\t'; break;
          case '\\': t.str += u'\\'; break;
          case '"': t.str += u'"'; break;
          case 'u': unicode = true; break;
          default:
            Fail(here, std::string("unknown escape \\") + static_cast<char>(e) + " in string");
        }
        continue;
      }
      // A line end, LF or CR LF, is one code 13.
      if (c == '\r' && Peek() == '\n') continue;
      // After CR LF the CR has been dropped and the LF arrives here on the next turn, so the pair
      // is stored once. A lone CR is stored as it is and does not mark the string as multiline.
      if (c == '\n') {
        c = '\r';
        t.multiline = true;
      }
      t.str += static_cast<char16_t>(c);
    }
    t.kind = Tok::kString;
    // Set for each finished string, so a later string on one line clears it and Fail drops its
    // hint; firstMultiline_ is set once and stays. Both change only after the closing quote, so
    // FailUnterminated never takes the string being read for an earlier one.
    lastStringMultiline_ = t.multiline;
    if (t.multiline && firstMultiline_.line == 0) firstMultiline_ = t.pos;
  }

  void LexChar(Token& t) {
    Next();  // $
    if (AtEnd()) Fail(t.pos, "character literal without a character");
    int c = Next();
    t.kind = Tok::kChar;
    if (c != '\\') {
      // A line end after the $, LF or CR LF, is the character 13; the
      // whole line end belongs to the literal.
      if (c == '\r' && Peek() == '\n') Next();
      t.charCode = static_cast<uint16_t>(c == '\n' ? '\r' : c);
      return;
    }
    if (AtEnd()) Fail(t.pos, "unfinished character escape");
    // Only looked at, not consumed, because the two-digit form below still needs it as its first
    // digit.
    int e = Peek();
    if (e == 'u' && HexValue(Peek(1)) >= 0) {
      Next();
      t.charCode = HexUnit(t.pos);
      return;
    }
    // Two hexadecimal digits give the code: $\41 is 4 * 16 + 1 = 65, the letter A. Testing this
    // before the letter escapes takes nothing from them, since neither n nor t is a hexadecimal
    // digit.
    if (HexValue(e) >= 0 && HexValue(Peek(1)) >= 0) {
      int v = HexValue(Next()) * 16;
      v += HexValue(Next());
      t.charCode = static_cast<uint16_t>(v);
      return;
    }
    Next();
    switch (e) {
      case 'n': t.charCode = '\r'; break;
      case 't': t.charCode = '\t'; break;
      case '\\': t.charCode = '\\'; break;
      case '"': t.charCode = '"'; break;
      case '\'': t.charCode = '\''; break;
      default:
        Fail(t.pos, std::string("unknown character escape $\\") + static_cast<char>(e));
    }
  }

  // A reference, not a copy: the source must outlive the lexer, as it does in Tokenize.
  const std::string& src_;
  int file_;
  size_t i_ = 0;
  int line_ = 1;
  int column_ = 1;
  SourcePos firstMultiline_{0, 0, 0};  // the first string that ran over a line end (line 0: none)
  bool lastStringMultiline_ = false;   // the latest string so far ran over a line end
};

}  // namespace

// Each call starts with a fresh Lexer, so hints about multiline strings do not carry over between
// files. The first lexical error throws CompileError and no tokens are returned.
std::vector<Token> Tokenize(const std::string& source, int file) {
  return Lexer(source, file).Run();
}

// Wording for a token in messages. Names show their text, but numbers, characters and strings are
// described by kind alone.
std::string DescribeToken(const Token& t) {
  switch (t.kind) {
    case Tok::kEnd: return "end of file";
    case Tok::kIdent: return "name '" + t.text + "'";
    case Tok::kInt:
    case Tok::kReal: return "number";
    case Tok::kChar: return "character";
    case Tok::kString: return "string";
    case Tok::kLParen: return "'('";
    case Tok::kRParen: return "')'";
    case Tok::kLBracket: return "'['";
    case Tok::kRBracket: return "']'";
    case Tok::kLBrace: return "'{'";
    case Tok::kRBrace: return "'}'";
    case Tok::kComma: return "','";
    case Tok::kSemicolon: return "';'";
    case Tok::kColon: return "':'";
    case Tok::kColonQuestion: return "':?'";
    case Tok::kAssign: return "':='";
    case Tok::kDot: return "'.'";
    case Tok::kPlus: return "'+'";
    case Tok::kMinus: return "'-'";
    case Tok::kStar: return "'*'";
    case Tok::kSlash: return "'/'";
    case Tok::kAmp: return "'&'";
    case Tok::kAmpAmp: return "'&&'";
    case Tok::kEq: return "'='";
    case Tok::kNe: return "'<>'";
    case Tok::kLt: return "'<'";
    case Tok::kGt: return "'>'";
    case Tok::kLe: return "'<='";
    case Tok::kGe: return "'>='";
    case Tok::kShl: return "'<<'";
    case Tok::kShr: return "'>>'";
    case Tok::kQuote: return "quote";
    case Tok::kAt: return "'@'";
    default: break;
  }
  // Keywords are found through their table, so a new one needs no case above. A new punctuator
  // does need one, or it is described as just "token".
  for (const Keyword& k : kKeywords) {
    if (k.kind == t.kind) return std::string("'") + k.name + "'";
  }
  return "token";
}

}  // namespace zvr::nsc
