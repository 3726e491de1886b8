// Element access by position, MakeReal and StringToText. Kinds and bounds
// are the callers' to check and report; these routines still refuse any
// access that would fall outside the object.
#include "objects/arrays.h"

#include <cstring>

#include "interp/stacks.h"
#include "memory/heap.h"
#include "objects/symbols.h"
#include "startup/fatal.h"

namespace zvr {

Ref GetArrayElement(Ref ref, uint32_t index) {
  if (!IsPointer(ref) || index >= SlotCount(RefToPointer(ref))) FatalError("GetArrayElement: no such slot");
  return ObjectSlot(RefToPointer(ref), index);
}

void SetArrayElement(Ref ref, uint32_t index, Ref value) {
  if (IsReadOnly(ref)) FatalError("SetArrayElement: read-only");
  if (!IsPointer(ref) || index >= SlotCount(RefToPointer(ref))) FatalError("SetArrayElement: no such slot");
  uint32_t object = RefToPointer(ref);
  // A store into a binary object's data may rename a symbol; one into an
  // array may change a frame map.
  SetObjectSlot(object, index, value);
  NoteArrayStore();
  if (ObjectKind(object) == kKindBinary) NoteBinaryStore(object);
}

namespace {
WellKnownSymbol realSymbol("Real");
}

Ref MakeReal(double value) {
  // The heap symbol Real as InternSymbol gives it, made again at this moment
  // when it went with a collection.
  PushRef(realSymbol.Get());
  const uint32_t object = AllocateObject(8, kKindBinary);
  uint8_t* p = HostAddress(object);
  const Ref cls = PopRef();
  std::memcpy(p + 8, &cls, 4);
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  WriteBigEndian64(p + kHeaderSize, bits);
  return PointerToRef(object);
}

void StringToText(Ref string, char* destination, uint32_t count) {
  if (!IsPointer(string) || count > DataLength(RefToPointer(string)) / 2) FatalError("StringToText: count exceeds the string");
  const uint8_t* data = DataAddress(RefToPointer(string));
  for (uint32_t i = 0; i < count; ++i) destination[i] = static_cast<char>(data[2 * i + 1]);
  destination[count] = 0;
}

}  // namespace zvr
