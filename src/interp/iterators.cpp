// iter-next and iter-done: advance and test the 7-slot iterator of a foreach
// loop (made by the new-iterator primitive) over an array's elements or a
// frame's slots, map level by map level. An iterator is only ever an array
// made by that primitive; anything else, or one already used up, is refused
// before any element is read or written.
#include "interp/instructions.h"
#include "interp/stacks.h"
#include "memory/heap.h"
#include "objects/frames.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

enum IteratorSlot : uint32_t {
  kTag = 0,       // array: current index; frame: current slot name
  kValue = 1,     // current element or slot value
  kObject = 2,    // the array or frame iterated
  kDeeply = 3,    // always nil
  kPosition = 4,  // frame: index of the name in the current map level, from 1
  kCount = 5,     // array: element count when the iterator was made
  kMapLevel = 6,  // frame: current map level, nil when used up
  kIteratorSlots = 7,
};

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
  Ref object = ObjectSlot(it, kObject);
  if (IsArray(object)) {
    Ref tag = ObjectSlot(it, kTag);
    Ref count = ObjectSlot(it, kCount);
    if (!IsInt(tag) || !IsInt(count)) Malformed();
    if (tag == count) FatalError("InstructionLoop: iter-next on an exhausted iterator");
    Ref next = tag + IntToRef(1);
    SetObjectSlot(it, kTag, next);
    if (next == count) return;
    int32_t index = RefToInt(next);
    uint32_t array = RefToPointer(object);
    if (index < 0 || static_cast<uint32_t>(index) >= SlotCount(array)) {
      FatalError("InstructionLoop: iter-next beyond the end of the array");
    }
    SetObjectSlot(it, kValue, ObjectSlot(array, static_cast<uint32_t>(index)));
    return;
  }
  if (!IsFrame(object)) Malformed();
  Ref level = ObjectSlot(it, kMapLevel);
  if (level == kNil) FatalError("InstructionLoop: iter-next on an exhausted iterator");
  Ref position = ObjectSlot(it, kPosition);
  if (!IsArray(level) || !IsInt(position)) Malformed();
  position += IntToRef(1);
  SetObjectSlot(it, kPosition, position);
  if (RefToInt(position) == static_cast<int32_t>(SlotCount(RefToPointer(level)))) {
    // On to the next supermap that names a slot.
    level = FirstNamingMapLevel(ObjectSlot(RefToPointer(level), 0), "InstructionLoop: malformed iterator");
    SetObjectSlot(it, kMapLevel, level);
    if (level == kNil) return;
    position = IntToRef(1);
    SetObjectSlot(it, kPosition, position);
  }
  int32_t index = RefToInt(position);
  uint32_t map = RefToPointer(level);
  if (index < 1 || static_cast<uint32_t>(index) >= SlotCount(map)) Malformed();
  Ref name = ObjectSlot(map, static_cast<uint32_t>(index));
  if (!IsSymbol(name)) Malformed();
  SetObjectSlot(it, kTag, name);
  SetObjectSlot(it, kValue, GetOwnSlot(object, name));
}

void InsIterDone() {
  uint32_t it = IteratorAddress(PopRef(), false);
  bool done = IsArray(ObjectSlot(it, kObject)) ? ObjectSlot(it, kTag) == ObjectSlot(it, kCount)
                                               : ObjectSlot(it, kMapLevel) == kNil;
  PushRef(done ? kTrue : kNil);
}

}  // namespace zvr
