// The slots of a foreach loop's iterator: a heap array of 7 slots that the
// new-iterator primitive makes and the iter-next and iter-done instructions
// advance, over an array's elements or a frame's slots, map level by map
// level.
#pragma once

#include <cstdint>

namespace zvr {

enum IteratorSlot : uint32_t {
  kIteratorTag = 0,       // array: current index; frame: current slot name
  kIteratorValue = 1,     // current element or slot value
  kIteratorObject = 2,    // the array or frame iterated
  kIteratorDeeply = 3,    // always nil
  kIteratorPosition = 4,  // frame: index of the current name in the current map level, from 1
  kIteratorCount = 5,     // the object's slot count when the iterator was made
  kIteratorMapLevel = 6,  // frame: current map level, nil when used up
  kIteratorSlots = 7,
};

}  // namespace zvr
