// The symbols that the machine itself interns by a fixed text on its hot
// paths: one table, from which WellKnownSymbol (symbols.h) takes its
// number at compile time and the symbol index (symbol_index.h) keeps each
// one's answer.
#pragma once

#include <cstdint>
#include <iterator>

namespace zvr {

inline constexpr const char* kWellKnownSymbolTexts[] = {
    // inheritance and calls
    "_proto", "_parent", "_nextArgFrame", "class", "Stringer", "_StrLessThan", "_StrGreaterThan",
    // classes of the objects the machine makes
    "Real", "String", "Handle",
    // the answers of ClassOf and PrimClassOf
    "int", "char", "Boolean", "Weird_Immediate", "frame", "symbol", "immediate", "array", "binary",
    // the global variable the printer reads
    "printDepth",
};
inline constexpr uint32_t kWellKnownSymbolCount = static_cast<uint32_t>(std::size(kWellKnownSymbolTexts));

// The number of text in the table; a text that is not there does not compile.
consteval uint32_t WellKnownSymbolNumber(const char* text) {
  for (uint32_t i = 0; i < kWellKnownSymbolCount; ++i) {
    const char* a = kWellKnownSymbolTexts[i];
    const char* b = text;
    while (*a != 0 && *a == *b) ++a, ++b;
    if (*a == *b) return i;
  }
  throw "not a well-known symbol: add it to kWellKnownSymbolTexts";
}

}  // namespace zvr
