// new-iterator, the start of a foreach loop: a 7-slot heap array that the
// iter-next and iter-done instructions advance over an array's elements or a
// frame's slots, from the frame's own map level out through its supermaps.
#include "interp/stacks.h"
#include "memory/heap.h"
#include "objects/arrays.h"
#include "objects/frames.h"
#include "objects/iterator_slots.h"
#include "prims/prims.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

[[noreturn]] void MalformedMap() { FatalError("FqfnNewIterator: malformed frame map"); }

// The first level of the frame's map chain that names a slot, or nil when no
// level does; levels that name nothing are stepped over.
Ref FirstNamedLevel(uint32_t frame) {
  const Ref level = FirstNamingMapLevel(ClassOrMap(frame), "FqfnNewIterator: malformed frame map");
  if (level != kNil && !IsSymbol(ObjectSlot(RefToPointer(level), 1))) MalformedMap();
  return level;
}

}  // namespace

Ref FqfnNewIterator() {
  if (PopRef() != kNil) FatalError("FqfnNewIterator: deeply not implemented yet");
  const Ref target = PeekRef(0);
  if (!IsArray(target) && !IsFrame(target)) FatalError("FqfnNewIterator: object must be array or frame");
  // The object stays on the Ref stack while the iterator is made.
  const uint32_t iterator = AllocateObject(4 * kIteratorSlots, kKindArray);
  const Ref object = PopRef();
  const uint32_t address = RefToPointer(object);
  const uint32_t count = SlotCount(address);
  SetClassOrMap(iterator, kNil);
  SetObjectSlot(iterator, kIteratorTag, kNil);
  SetObjectSlot(iterator, kIteratorValue, kNil);
  SetObjectSlot(iterator, kIteratorObject, object);
  SetObjectSlot(iterator, kIteratorDeeply, kNil);
  SetObjectSlot(iterator, kIteratorPosition, IntToRef(1));
  SetObjectSlot(iterator, kIteratorCount, UIntToRef(count));
  SetObjectSlot(iterator, kIteratorMapLevel, kNil);
  if (ObjectKind(address) == kKindArray) {
    SetObjectSlot(iterator, kIteratorTag, IntToRef(0));
    if (count > 0) SetObjectSlot(iterator, kIteratorValue, ObjectSlot(address, 0));
  } else if (count > 0) {
    const Ref level = FirstNamedLevel(address);
    if (level != kNil) {
      const Ref name = ObjectSlot(RefToPointer(level), 1);
      SetObjectSlot(iterator, kIteratorTag, name);
      SetObjectSlot(iterator, kIteratorValue, GetOwnSlot(object, name));
      SetObjectSlot(iterator, kIteratorMapLevel, level);
    }
  }
  return PointerToRef(iterator);
}

}  // namespace zvr
