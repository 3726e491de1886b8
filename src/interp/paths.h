// The routines behind the object-building and path instructions: make-array,
// make-frame, get-path and set-path. All work on the Ref stack.
#pragma once

#include <cstdint>

#include "memory/ref.h"
#include "objects/frames.h"

namespace zvr {

inline constexpr uint32_t kMaxArraySlots = 4194300;

void InsMakeArray(uint16_t count);
void InsMakeFrame(uint16_t count);
void InsGetPath(uint8_t flag);
void InsSetPath(uint8_t flag);
// get-path and set-path when the loop's memo for the instruction
// (objects/frames.h), found by the running record's pc, has not answered: a
// path of one symbol to a slot the frame has itself is done at once (by the
// memo's second shape, or by an answer of the slot cache, which is then left
// in the memo), anything else by InsGetPath and InsSetPath.
void InsGetPathRemembering(uint8_t flag);
void InsSetPathRemembering(uint8_t flag);
Ref DoPathIteration(Ref object, Ref element, uint8_t flag);
void SetSlotOrArrayElement(Ref object, Ref path, Ref value);

}  // namespace zvr
