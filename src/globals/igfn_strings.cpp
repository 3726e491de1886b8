// The built-in functions on the bytes of binary objects and on strings and
// symbols: ExtractByte, StuffByte, StrLen, Intern, _SymbolName and
// _RealNumberStr, and TextToString, which makes a string of an 8-bit text.
#include <cstring>

#include "globals/builtin_table.h"
#include "globals/igfn.h"
#include "interp/stacks.h"
#include "memory/heap.h"
#include "objects/arrays.h"
#include "objects/symbols.h"
#include "print/printer.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

constexpr int32_t kMaxInternLength = 254;

WellKnownSymbol stringSymbol("String");

// A new string of length units, one per byte, high bytes 0, no terminating
// unit. The bytes are read after the allocation: from text when it is given
// (it must not lie in the heap), else from the name of the symbol in
// gScratch[0], which the allocation may have moved.
Ref MakeByteString(const char* text, uint32_t length) {
  PushRef(stringSymbol.Get());
  const uint32_t object = AllocateObject(2 * length, kKindBinary);
  SetClassOrMap(object, PopRef());
  const uint8_t* source = text != nullptr ? reinterpret_cast<const uint8_t*>(text)
                                          : reinterpret_cast<const uint8_t*>(SymbolText(gScratch[0]));
  uint8_t* data = DataAddress(object);
  for (uint32_t i = 0; i < length; ++i) {
    data[2 * i] = 0;
    data[2 * i + 1] = source[i];
  }
  return PointerToRef(object);
}

// The checks shared by ExtractByte and StuffByte: a non-negative offset below
// the data length, compared unsigned.
bool OffsetInBounds(Ref binary, int32_t offset) {
  return offset >= 0 && static_cast<uint32_t>(offset) < DataLength(RefToPointer(binary));
}

}  // namespace

Ref TextToString(const char* text) { return MakeByteString(text, static_cast<uint32_t>(std::strlen(text))); }

Ref IgfnExtractByte() {
  const Ref a = gScratch[0];
  const Ref b = gScratch[1];
  if (!IsBinary(a)) FatalError("IgfnExtractByte: must be a binary object");
  if (!IsInt(b)) FatalError("IgfnExtractByte: offset must be an integer");
  const int32_t offset = RefToInt(b);
  if (!OffsetInBounds(a, offset)) FatalError("IgfnExtractByte: offset out of bounds");
  return IntToRef(DataAddress(RefToPointer(a))[offset]);
}

// The read-only check comes before the bounds: a package object is refused
// whatever the offset.
Ref IgfnStuffByte() {
  const Ref a = gScratch[0];
  const Ref b = gScratch[1];
  const Ref c = gScratch[2];
  if (!IsBinary(a)) FatalError("IgfnStuffByte: must be a binary object");
  if (!IsInt(b) || !IsInt(c)) FatalError("IgfnStuffByte: offset and data must be integers");
  if (IsReadOnly(a)) FatalError("IgfnStuffByte: read-only");
  const int32_t offset = RefToInt(b);
  if (!OffsetInBounds(a, offset)) FatalError("IgfnStuffByte: offset out of bounds");
  DataAddress(RefToPointer(a))[offset] = static_cast<uint8_t>(static_cast<uint32_t>(RefToInt(c)) & 0xFFu);
  // The byte may belong to a symbol's hash or name.
  NoteBinaryStore(RefToPointer(a));
  return kNil;
}

// Whole 16-bit units, less one trailing unit 0.
Ref IgfnStrLen() {
  const Ref a = gScratch[0];
  if (!IsString(a)) FatalError("IgfnStrLen: not a string");
  const uint32_t object = RefToPointer(a);
  uint32_t units = DataLength(object) / 2;
  const uint8_t* data = DataAddress(object);
  if (units > 0 && data[2 * units - 2] == 0 && data[2 * units - 1] == 0) --units;
  return UIntToRef(units);
}

Ref IgfnIntern() {
  const Ref a = gScratch[0];
  if (!IsString(a)) FatalError("IgfnIntern: expected a string");
  const int32_t length = RefToInt(IgfnStrLen());
  if (length > kMaxInternLength) FatalError("IgfnIntern: string must be 254 or less characters long");
  char name[kMaxInternLength + 2];
  StringToText(a, name, static_cast<uint32_t>(length));
  return InternSymbol(name);
}

Ref Igfn_SymbolName() {
  if (!IsSymbol(gScratch[0])) FatalError("Igfn_SymbolName: not a symbol");
  // The length stays the same when the symbol moves; its bytes are taken
  // from where it lies after the allocation.
  return MakeByteString(nullptr, SymbolNameLength(gScratch[0]));
}

Ref Igfn_RealNumberStr() {
  const Ref a = gScratch[0];
  if (!IsReal(a)) FatalError("Igfn_RealNumberStr: not a real");
  return TextToString(RealToText(a));
}

}  // namespace zvr
