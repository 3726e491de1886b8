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
// Throws the first error.
std::vector<NodePtr> ParseProgram(std::vector<Token> tokens);
// The same, going on after an error at the next ';' that ends a top-level
// item; the errors go to errors (which throws at its cap).
std::vector<NodePtr> ParseProgram(std::vector<Token> tokens, ErrorList& errors);

}  // namespace zvr::nsc
