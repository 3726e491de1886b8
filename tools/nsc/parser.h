// The parser of nsc: NewtonScript tokens to syntax trees, with the
// operator precedence of the language (lowest first): := ; and or ; not ;
// relations ; exists ; & && ; + - ; * / div mod ; << >> ; unary - ;
// . : :? [] and calls.
#pragma once

#include <vector>

#include "nsc/ast.h"
#include "nsc/lexer.h"

namespace zvr::nsc {

// The items of one source file: top-level expressions, and kFunc nodes with
// a name (func name(...) and global name(...)), and kGlobalVar nodes.
std::vector<NodePtr> ParseProgram(std::vector<Token> tokens);

}  // namespace zvr::nsc
