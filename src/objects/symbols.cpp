// Symbols. (Being written.)
#include "objects/symbols.h"
#include "startup/fatal.h"
namespace zvr {
bool SymbolsEqual(Ref, Ref) { FatalError("SymbolsEqual: not written yet"); }
Ref InternSymbol(const char*) { FatalError("InternSymbol: not written yet"); }
}  // namespace zvr
