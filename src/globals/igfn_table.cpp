// CallIgfn: the case-folding search of the built-in function table (the
// entries of the name's first byte, then the whole name), the argument count
// check, the move of the arguments into the scratch registers, and the
// scratch registers themselves.
#include <array>
#include <string>

#include "globals/builtin_table.h"
#include "globals/igfn.h"
#include "interp/stacks.h"
#include "objects/symbol_hash.h"
#include "objects/symbols.h"
#include "startup/fatal.h"

namespace zvr {

Ref gScratch[3] = {kNil, kNil, kNil};

uint32_t SymbolNameLength(Ref symbol) {
  uint32_t length = DataLength(RefToPointer(symbol));
  if (length <= 4) return 0;
  const uint8_t* name = DataAddress(RefToPointer(symbol)) + 4;
  uint32_t n = 0;
  while (n < length - 4 && name[n] != 0) ++n;
  return n;
}

namespace {

// The two-part report ending with the name as the symbol spells it.
[[noreturn, gnu::cold]] void FailWithName(const char* prefix, Ref name) {
  std::string text(SymbolText(name), SymbolNameLength(name));
  FatalErrorWithName(prefix, text.c_str());
}

// Each entry's first name byte, folded as names compare: no two names are
// equal without regard to case, so a name's entry is the one among those
// whose first byte matches that its whole name matches, as a search of the
// whole table in its order finds it.
constexpr auto kFirstFoldedBytes = [] {
  std::array<uint8_t, kBuiltinCount> bytes{};
  for (int i = 0; i < kBuiltinCount; ++i) bytes[i] = FoldSymbolByte(static_cast<uint8_t>(kBuiltinFunctions[i].name[0]));
  return bytes;
}();

}  // namespace

void CallIgfn(Ref name, uint16_t argCount) {
  // The comparison reads the name in place, bounded by the symbol object,
  // and needs nothing else of the heap.
  const uint32_t object = RefToPointer(name);
  const BuiltinFunction* entry = nullptr;
  if (DataLength(object) > 4) {
    const uint8_t first = FoldSymbolByte(DataAddress(object)[4]);
    for (int i = 0; i < kBuiltinCount; ++i) {
      if (kFirstFoldedBytes[i] == first && SymbolObjectNamed(object, kBuiltinFunctions[i].name)) {
        entry = &kBuiltinFunctions[i];
        break;
      }
    }
  }
  if (entry == nullptr) FailWithName("CallIgfn: no built-in global function: ", name);
  if (argCount != entry->argCount) FailWithName("CallIgfn: wrong number of parameters for ", name);

  for (int i = argCount - 1; i >= 0; --i) gScratch[i] = PopRef();
  const Ref result = entry->handler();
  if (result != kNoResult) PushRef(result);
  for (Ref& scratch : gScratch) scratch = kNil;
}

}  // namespace zvr
