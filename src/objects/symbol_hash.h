// Symbol hashing and name comparison: the case-folding rules that every
// symbol comparison rests on. Header-only, so that the package tools, which
// have no object memory, compute the same hashes as the machine.
#pragma once

#include <cstdint>

namespace zvr {

// Upper-cases the letters a to z only; every other byte stays as it is.
inline constexpr uint8_t FoldSymbolByte(uint8_t c) {
  return (c >= 0x61 && c <= 0x7A) ? static_cast<uint8_t>(c - 0x20) : c;
}

// Sum of the folded bytes times 0x9E3779B9, low 32 bits.
inline constexpr uint32_t SymbolHash(const char* text) {
  uint32_t sum = 0;
  for (const char* p = text; *p != 0; ++p) sum += FoldSymbolByte(static_cast<uint8_t>(*p));
  return sum * 0x9E3779B9u;
}

// Equal after folding a to z, and ending together.
inline constexpr bool NamesEqual(const char* a, const char* b) {
  for (;; ++a, ++b) {
    uint8_t x = FoldSymbolByte(static_cast<uint8_t>(*a));
    uint8_t y = FoldSymbolByte(static_cast<uint8_t>(*b));
    if (x != y) return false;
    if (x == 0) return true;
  }
}

static_assert(SymbolHash("abc") == 0x5EE82516u);
static_assert(SymbolHash("ABC") == 0x5EE82516u);
static_assert(SymbolHash("") == 0);

}  // namespace zvr
