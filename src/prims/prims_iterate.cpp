// new-iterator, the start of a foreach loop: a 7-slot heap array that the
// iter-next and iter-done instructions advance over an array's elements or a
// frame's slots, from the frame's own map level out through its supermaps.
#include "interp/stacks.h"
#include "memory/heap.h"
#include "objects/arrays.h"
#include "objects/frames.h"
#include "prims/prims.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

enum IteratorSlot : uint32_t {
  kTag = 0,       // array: current index; frame: current slot name
  kValue = 1,     // current element or slot value
  kObject = 2,    // the array or frame
  kDeeply = 3,    // nil
  kPosition = 4,  // frame: index of the current name in the current map level
  kCount = 5,     // slot count of the object
  kMapLevel = 6,  // frame: current map level; nil when there is nothing left
  kIteratorSlots = 7,
};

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
  SetObjectSlot(iterator, kTag, kNil);
  SetObjectSlot(iterator, kValue, kNil);
  SetObjectSlot(iterator, kObject, object);
  SetObjectSlot(iterator, kDeeply, kNil);
  SetObjectSlot(iterator, kPosition, IntToRef(1));
  SetObjectSlot(iterator, kCount, UIntToRef(count));
  SetObjectSlot(iterator, kMapLevel, kNil);
  if (ObjectKind(address) == kKindArray) {
    SetObjectSlot(iterator, kTag, IntToRef(0));
    if (count > 0) SetObjectSlot(iterator, kValue, ObjectSlot(address, 0));
  } else if (count > 0) {
    const Ref level = FirstNamedLevel(address);
    if (level != kNil) {
      const Ref name = ObjectSlot(RefToPointer(level), 1);
      SetObjectSlot(iterator, kTag, name);
      SetObjectSlot(iterator, kValue, GetOwnSlot(object, name));
      SetObjectSlot(iterator, kMapLevel, level);
    }
  }
  return PointerToRef(iterator);
}

}  // namespace zvr
