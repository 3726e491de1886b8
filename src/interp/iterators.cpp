// iter-next and iter-done: advance and test the 7-slot iterator of a foreach
// loop (made by the new-iterator primitive) over an array's elements or a
// frame's slots, map level by map level. An iterator is only ever an array
// made by that primitive; anything else, or one already used up, is refused
// before any element is read or written.
#include "interp/instructions.h"
#include "interp/stacks.h"
#include "memory/heap.h"
#include "objects/frames.h"
#include "objects/iterator_slots.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

[[noreturn, gnu::cold]] void Malformed() { FatalError("InstructionLoop: malformed iterator"); }

// The address of the iterator I, after checking that it is an array of 7
// slots; writable when it is to be advanced.
uint32_t IteratorAddress(Ref iterator, bool writable) {
  if (!IsArray(iterator) || SlotCount(RefToPointer(iterator)) < kIteratorSlots) Malformed();
  if (writable && IsReadOnly(iterator)) Malformed();
  return RefToPointer(iterator);
}

}  // namespace

void InsIterNext() {
  uint32_t it = IteratorAddress(PopRef(), true);
  NoteArrayStore();  // the iterator is an array, which could serve as a map
  Ref object = ObjectSlot(it, kIteratorObject);
  if (IsArray(object)) {
    Ref tag = ObjectSlot(it, kIteratorTag);
    Ref count = ObjectSlot(it, kIteratorCount);
    if (!IsInt(tag) || !IsInt(count)) Malformed();
    if (tag == count) FatalError("InstructionLoop: iter-next on an exhausted iterator");
    Ref next = tag + IntToRef(1);
    SetObjectSlot(it, kIteratorTag, next);
    if (next == count) return;
    int32_t index = RefToInt(next);
    uint32_t array = RefToPointer(object);
    if (index < 0 || static_cast<uint32_t>(index) >= SlotCount(array)) {
      FatalError("InstructionLoop: iter-next beyond the end of the array");
    }
    SetObjectSlot(it, kIteratorValue, ObjectSlot(array, static_cast<uint32_t>(index)));
    return;
  }
  if (!IsFrame(object)) Malformed();
  Ref level = ObjectSlot(it, kIteratorMapLevel);
  if (level == kNil) FatalError("InstructionLoop: iter-next on an exhausted iterator");
  Ref position = ObjectSlot(it, kIteratorPosition);
  if (!IsArray(level) || !IsInt(position)) Malformed();
  position += IntToRef(1);
  SetObjectSlot(it, kIteratorPosition, position);
  if (RefToInt(position) == static_cast<int32_t>(SlotCount(RefToPointer(level)))) {
    // On to the next supermap that names a slot.
    level = FirstNamingMapLevel(ObjectSlot(RefToPointer(level), 0), "InstructionLoop: malformed iterator");
    SetObjectSlot(it, kIteratorMapLevel, level);
    if (level == kNil) return;
    position = IntToRef(1);
    SetObjectSlot(it, kIteratorPosition, position);
  }
  int32_t index = RefToInt(position);
  uint32_t map = RefToPointer(level);
  if (index < 1 || static_cast<uint32_t>(index) >= SlotCount(map)) Malformed();
  Ref name = ObjectSlot(map, static_cast<uint32_t>(index));
  if (!IsSymbol(name)) Malformed();
  SetObjectSlot(it, kIteratorTag, name);
  SetObjectSlot(it, kIteratorValue, GetOwnSlot(object, name));
}

void InsIterDone() {
  uint32_t it = IteratorAddress(PopRef(), false);
  bool done = IsArray(ObjectSlot(it, kIteratorObject)) ? ObjectSlot(it, kIteratorTag) == ObjectSlot(it, kIteratorCount)
                                               : ObjectSlot(it, kIteratorMapLevel) == kNil;
  PushRef(done ? kTrue : kNil);
}

}  // namespace zvr
