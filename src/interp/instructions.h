// The instructions that the loop runs out of line: variable search and
// assignment by name, function values (set-lex-scope) and the foreach
// iterator. Each works on the Ref stack and the top call record; those that
// may allocate say so, and the loop derives its cached addresses again after
// every one of them.
#pragma once

#include <cstdint>

#include "memory/ref.h"

namespace zvr {

// find-var: pushes the variable named name (a symbol): the argFrame chain,
// then the receiver's inheritance, then the global variables. May allocate.
void InsFindVar(Ref name);

// find-and-set-var: assigns the top entry, which stays on the Ref stack until
// the end, to the variable named by literal literalIndex of the running
// function, then pops it. May allocate (adding a slot, interning).
void InsFindAndSetVar(uint32_t literalIndex);

// set-lex-scope: replaces the CodeBlock on top with a copy bound to the
// running call. Allocates two copies.
void InsSetLexScope();

// iter-next and iter-done on the iterator on top of the Ref stack. Neither
// allocates.
void InsIterNext();
void InsIterDone();

}  // namespace zvr
