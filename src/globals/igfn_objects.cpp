// The built-in functions on whole objects: IsReadOnly and PrimClassOf, which
// classify a value, ReplaceObject, which redirects every reference in the
// heap and the roots, and SetLength, which resizes an array or binary object.
#include "globals/builtin_table.h"
#include "globals/igfn.h"
#include "interp/stacks.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "objects/symbols.h"
#include "startup/fatal.h"

namespace zvr {

namespace {
constexpr int32_t kMaxLength = static_cast<int32_t>(kMaxDataLength);  // 16777203
WellKnownSymbol immediateSymbol("immediate");
WellKnownSymbol frameSymbol("frame");
WellKnownSymbol arraySymbol("array");
WellKnownSymbol binarySymbol("binary");
}  // namespace

Ref IgfnIsReadOnly() { return IsReadOnly(gScratch[0]) ? kTrue : kNil; }

Ref IgfnPrimClassOf() {
  const Ref a = gScratch[0];
  if (IsPointer(a)) {
    switch (ObjectKind(RefToPointer(a))) {
      case kKindFrame: return frameSymbol.Get();
      case kKindArray: return arraySymbol.Get();
      case kKindBinary: return binarySymbol.Get();
      default: break;
    }
  }
  return immediateSymbol.Get();
}

// Package objects are neither changed nor searched: references held inside
// them keep designating the old object.
Ref IgfnReplaceObject() {
  if (!IsPointer(gScratch[0]) || !IsPointer(gScratch[1])) FatalError("IgfnReplaceObject: can't replace immediates");
  ReplaceRef(gScratch[0], gScratch[1]);
  return kNil;
}

// The same bound holds for the elements of an array as for the bytes of a
// binary object; an array too long for the header is refused by ResizeObject.
// The new elements are nil, the new bytes 0.
Ref IgfnSetLength() {
  const Ref a = gScratch[0];
  const Ref b = gScratch[1];
  if (!IsPointer(a)) FatalError("IgfnSetLength: can't resize immediate");
  if (IsReadOnly(a)) FatalError("IgfnSetLength: read-only");
  if (!IsInt(b)) FatalError("IgfnSetLength: length must be an integer");
  const int32_t length = RefToInt(b);
  if (length < 0 || length > kMaxLength) FatalError("IgfnSetLength: length must be from 0 to 16777203 bytes");
  const uint32_t n = static_cast<uint32_t>(length);

  const uint8_t kind = ObjectKind(RefToPointer(a));
  if (kind == kKindArray) {
    const uint32_t old = SlotCount(RefToPointer(a));
    PushRef(a);
    ResizeObject(RefToPointer(a), 4 * n);
    const uint32_t object = RefToPointer(PopRef());
    for (uint32_t i = old; i < n; ++i) SetObjectSlot(object, i, kNil);
  } else if (kind == kKindBinary) {
    const uint32_t old = DataLength(RefToPointer(a));
    PushRef(a);
    ResizeObject(RefToPointer(a), n);
    uint8_t* data = DataAddress(RefToPointer(PopRef()));
    for (uint32_t i = old; i < n; ++i) data[i] = 0;
    // The object may be a symbol whose name just changed.
    InvalidateSymbolCache();
    NoteBinaryStore(RefToPointer(gScratch[0]));
  } else {
    FatalError("IgfnSetLength: object must be array or binary object");
  }
  return gScratch[0];
}

}  // namespace zvr
