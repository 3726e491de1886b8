// aref and set-aref, a[i] and a[i] := v, on arrays and strings, with every
// check before the element is touched; the reading form also serves the
// integer steps of path expressions.
#include "interp/stacks.h"
#include "objects/arrays.h"
#include "objects/symbols.h"
#include "prims/prims.h"
#include "startup/fatal.h"

namespace zvr {

Ref Aref(bool set) {
  const Ref value = set ? PopRef() : kNil;
  if (!IsInt(PeekRef(0))) FatalError("Aref: index for aref/set-aref must be an integer");
  const int32_t signedIndex = RefToInt(PopRef());
  if (signedIndex < 0) FatalError("Aref: index for aref/set-aref must be non-negative");
  const uint32_t index = static_cast<uint32_t>(signedIndex);
  const Ref object = PopRef();
  if (!IsPointer(object)) FatalError("Aref: object for aref/set-aref can't be immediate");
  if (set && IsReadOnly(object)) FatalError("Aref: read-only");
  const uint32_t address = RefToPointer(object);
  switch (ObjectKind(address)) {
    case kKindArray:
      if (index >= SlotCount(address)) FatalError("Aref: array index out of bounds");
      if (!set) return GetArrayElement(object, index);
      SetArrayElement(object, index, value);  // a counted array store
      return value;
    case kKindBinary: {
      if (!IsString(object)) FatalError("Aref: binary object is not a string");
      // Whole 16-bit units, the terminating one included.
      if (index >= DataLength(address) / 2) FatalError("Aref: string index out of bounds");
      uint8_t* unit = DataAddress(address) + 2 * index;
      if (!set) return CharToRef(static_cast<uint16_t>((unit[0] << 8) | unit[1]));
      // A value that is not a character stores its bits 4 to 19, like a
      // character's code: always one unit, inside the string.
      const uint16_t code = RefToChar(value);
      unit[0] = static_cast<uint8_t>(code >> 8);
      unit[1] = static_cast<uint8_t>(code & 0xFF);
      // The string may also carry the symbol class word.
      NoteBinaryStore(address);
      return value;
    }
    default:
      FatalError("Aref: object for aref/set-aref must be array or string");
  }
}

Ref FqfnAref() { return Aref(false); }
Ref FqfnSetAref() { return Aref(true); }

}  // namespace zvr
