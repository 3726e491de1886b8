// The object primitives: Length, Clone, SetClass, AddArraySlot, Stringer,
// HasPath and ClassOf. Each keeps its operands on the Ref stack across
// anything that may allocate and derives addresses again afterwards.
#include "interp/call.h"
#include "interp/paths.h"
#include "interp/stacks.h"
#include "memory/heap.h"
#include "objects/frames.h"
#include "objects/symbols.h"
#include "prims/prims.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

WellKnownSymbol classSymbol("class");
WellKnownSymbol stringerSymbol("Stringer");
WellKnownSymbol intSymbol("int");
WellKnownSymbol charSymbol("char");
WellKnownSymbol booleanSymbol("Boolean");
WellKnownSymbol weirdImmediateSymbol("Weird_Immediate");
WellKnownSymbol frameSymbol("frame");
WellKnownSymbol symbolSymbol("symbol");

}  // namespace

Ref FqfnLength() {
  const Ref x = PopRef();
  if (!IsPointer(x)) FatalError("FqfnLength: unexpected immediate");
  const uint32_t address = RefToPointer(x);
  switch (ObjectKind(address)) {
    case kKindArray:
    case kKindFrame:
      return UIntToRef(SlotCount(address));
    case kKindBinary:
      return UIntToRef(DataLength(address));
    default:
      return IntToRef(0);
  }
}

Ref FqfnClone() {
  const Ref x = PopRef();
  return IsPointer(x) ? CloneObject(x) : x;
}

Ref FqfnSetClass() {
  const Ref newClass = PopRef();
  const Ref x = PopRef();
  if (!IsPointer(x)) FatalError("FqfnSetClass: can't set class of immediate");
  if (IsReadOnly(x)) FatalError("FqfnSetClass: read-only");
  if (IsFrame(x)) {
    // A frame's class is its slot class, set or added.
    PushRef(x);
    PushRef(newClass);
    const Ref name = classSymbol.Get();
    const Ref value = PopRef();
    SetSlot(PeekRef(0), name, value);
    return PopRef();
  }
  const uint32_t address = RefToPointer(x);
  const Ref oldClass = ClassOrMap(address);
  SetClassOrMap(address, newClass);
  // A binary object may have become a symbol, or stopped being one.
  if (ObjectKind(address) == kKindBinary) NoteClassStore(address, oldClass);
  return x;
}

Ref FqfnAddArraySlot() {
  const Ref array = PeekRef(1);
  if (!IsArray(array)) FatalError("FqfnAddArraySlot: not an array");
  if (IsReadOnly(array)) FatalError("FqfnAddArraySlot: read-only");
  // Both operands stay on the Ref stack, where a collection updates them.
  ResizeObject(RefToPointer(array), DataLength(RefToPointer(array)) + 4);
  const uint32_t address = RefToPointer(PeekRef(1));
  const Ref value = PopRef();
  SetObjectSlot(address, SlotCount(address) - 1, value);
  PopRef();
  return value;
}

Ref FqfnStringer() {
  // The operand, already on the Ref stack, is the call's one argument.
  PushRef(stringerSymbol.Get());
  PushFunction(kCallGlobal, 1);
  return kNoResult;
}

Ref FqfnHasPath() {
  if (!IsFrame(PeekRef(1))) FatalError("FqfnHasPath: only frames supported");
  InsGetPath(0);
  // Whether the path's last slot lookup found its slot.
  const Ref result = gSlotFound ? kTrue : kNil;
  PopRef();
  return result;
}

Ref FqfnClassOf() {
  const Ref x = PopRef();
  if (IsInt(x)) return intSymbol.Get();
  if (IsChar(x)) return charSymbol.Get();
  if (x == kTrue) return booleanSymbol.Get();
  if (IsMagicPointer(x)) return kNil;
  if (!IsPointer(x)) return weirdImmediateSymbol.Get();
  switch (ObjectKind(RefToPointer(x))) {
    case kKindFrame: {
      PushRef(x);
      const Ref name = classSymbol.Get();
      const Ref frameClass = GetOwnSlot(PopRef(), name);
      if (frameClass != kNil) return frameClass;
      return frameSymbol.Get();
    }
    case kKindBinary:
    case kKindArray: {
      const Ref objectClass = ClassOrMap(RefToPointer(x));
      return objectClass == kSymbolClassMark ? symbolSymbol.Get() : objectClass;
    }
    default:
      return weirdImmediateSymbol.Get();
  }
}

}  // namespace zvr
