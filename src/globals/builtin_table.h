// The 29 built-in global functions, declared once: name, handler and exact
// argument count, in the order in which CallIgfn tries them (names ascending
// with letters folded to lower case). Every handler takes its arguments from
// the scratch registers and returns a Ref, or kNoResult when it has set up a
// call whose result arrives later.
#pragma once

#include <cstdint>

#include "memory/ref.h"

// X(name, Handler, argument count)
#define ZVR_BUILTINS(X)                          \
  X("<<", IgfnShl, 2)                            \
  X(">>", IgfnShr, 2)                            \
  X("_GetChar", Igfn_GetChar, 0)                 \
  X("_PrintFrameMap", Igfn_PrintFrameMap, 1)     \
  X("_RealNumberStr", Igfn_RealNumberStr, 1)     \
  X("_SymbolName", Igfn_SymbolName, 1)           \
  X("Apply", IgfnApply, 2)                       \
  X("BNot", IgfnBNot, 1)                         \
  X("Chr", IgfnChr, 1)                           \
  X("ExtractByte", IgfnExtractByte, 2)           \
  X("Floor", IgfnFloor, 1)                       \
  X("GetSlot", IgfnGetSlot, 2)                   \
  X("GetVariable", IgfnGetVariable, 2)           \
  X("HasSlot", IgfnHasSlot, 2)                   \
  X("HasVariable", IgfnHasVariable, 2)           \
  X("Intern", IgfnIntern, 1)                     \
  X("IsReadOnly", IgfnIsReadOnly, 1)             \
  X("mod", IgfnMod, 2)                           \
  X("negate", IgfnNegate, 1)                     \
  X("Ord", IgfnOrd, 1)                           \
  X("Perform", IgfnPerform, 3)                   \
  X("PrimClassOf", IgfnPrimClassOf, 1)           \
  X("Print", IgfnPrint, 1)                       \
  X("Real", IgfnReal, 1)                         \
  X("ReplaceObject", IgfnReplaceObject, 2)       \
  X("SetLength", IgfnSetLength, 2)               \
  X("StrLen", IgfnStrLen, 1)                     \
  X("StuffByte", IgfnStuffByte, 3)               \
  X("Write", IgfnWrite, 1)

namespace zvr {

#define ZVR_DECLARE_BUILTIN(name, handler, count) Ref handler();
ZVR_BUILTINS(ZVR_DECLARE_BUILTIN)
#undef ZVR_DECLARE_BUILTIN

struct BuiltinFunction {
  const char* name;
  Ref (*handler)();
  uint16_t argCount;
};

inline constexpr BuiltinFunction kBuiltinFunctions[] = {
#define ZVR_BUILTIN_ENTRY(name, handler, count) {name, handler, count},
    ZVR_BUILTINS(ZVR_BUILTIN_ENTRY)
#undef ZVR_BUILTIN_ENTRY
};
inline constexpr int kBuiltinCount = sizeof kBuiltinFunctions / sizeof kBuiltinFunctions[0];
static_assert(kBuiltinCount == 29);

}  // namespace zvr
