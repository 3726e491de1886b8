// Source positions for the function-stack dump: a compiler may give a
// CodeBlock a sixth slot, sourcePositions, beyond the five the machine runs
// on. When the environment variable ZVR_SOURCE_POSITIONS is 1, each dump line
// of a function that carries such a table ends with " at file:line:column".
//
// The table is a binary object, its numbers big-endian:
//   u16 file count, then per file: u16 length and that many bytes of name;
//   then entries of 10 bytes up to the end: u16 pc, u16 file index,
//   u32 line, u16 column. An entry covers the code from its pc up to the
//   next entry's pc; entries stand in increasing pc order.
#pragma once

#include <cstdint>
#include <cstdio>

#include "memory/ref.h"

namespace zvr {

// Whether the dump shows source positions (read once, on first use).
bool SourcePositionsWanted();

// Writes " at file:line:column" to out for the instruction that ends before
// the next pc of a call record running function; nothing when the function
// has no usable table. Reads nothing outside the objects involved and
// allocates nothing.
void WriteSourcePosition(std::FILE* out, Ref function, uint16_t nextPc);

}  // namespace zvr
