// The routines behind the object-building and path instructions: make-array,
// make-frame, get-path and set-path. All work on the Ref stack.
#pragma once

#include <cstdint>

#include "memory/ref.h"

namespace zvr {

inline constexpr uint32_t kMaxArraySlots = 4194300;

void InsMakeArray(uint16_t count);
void InsMakeFrame(uint16_t count);
void InsGetPath(uint8_t flag);
void InsSetPath(uint8_t flag);
Ref DoPathIteration(Ref object, Ref element, uint8_t flag);
void SetSlotOrArrayElement(Ref object, Ref path, Ref value);

}  // namespace zvr
