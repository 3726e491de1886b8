// The lexer of nsc: turns NewtonScript source text into tokens. Keywords are
// recognised without regard to the case of letters, like the symbols they
// would otherwise be; |quoted names| are never keywords.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nsc/diagnostics.h"

namespace zvr::nsc {

enum class Tok {
  kEnd,
  kIdent,
  kInt,
  kReal,
  kChar,
  kString,
  kLParen,
  kRParen,
  kLBracket,
  kRBracket,
  kLBrace,
  kRBrace,
  kComma,
  kSemicolon,
  kColon,
  kColonQuestion,
  kAssign,
  kDot,
  kPlus,
  kMinus,
  kStar,
  kSlash,
  kAmp,
  kAmpAmp,
  kEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,
  kShl,
  kShr,
  kQuote,
  kAt,
  // keywords
  kAnd,
  kBegin,
  kBreak,
  kBy,
  kCall,
  kCollect,
  kConstant,
  kDeeply,
  kDiv,
  kDo,
  kElse,
  kEndKw,
  kExists,
  kFor,
  kForeach,
  kFunc,
  kGlobal,
  kIf,
  kIn,
  kInherited,
  kLocal,
  kLoop,
  kMod,
  kNative,
  kNil,
  kNot,
  kOnexception,
  kOr,
  kRepeat,
  kReturn,
  kSelf,
  kThen,
  kTo,
  kTrue,
  kTry,
  kUntil,
  kWhile,
  kWith,
};

struct Token {
  Tok kind = Tok::kEnd;
  SourcePos pos;
  std::string text;        // identifier name (kIdent), spelling otherwise
  int64_t intValue = 0;    // kInt (saturated far beyond the 30-bit range)
  double realValue = 0;    // kReal
  std::u16string str;      // kString
  bool multiline = false;  // kString: it runs over a line end
  uint16_t charCode = 0;   // kChar
};

// Splits source into tokens, the last one kEnd. Throws CompileError.
std::vector<Token> Tokenize(const std::string& source, int file);

// The spelling used in messages ("'end'", "identifier x", ...).
std::string DescribeToken(const Token& token);

}  // namespace zvr::nsc
