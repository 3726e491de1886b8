// The Ref stack and the function stack, their limit reports, and the
// derivation of the running function's cached addresses.
#include "interp/stacks.h"

namespace zvr {

Ref gRefStack[kRefStackSize];
int16_t gRefTop = -1;
CallRecord gFunctionStack[kFunctionStackSize];
int16_t gDepth = -1;
CachedFunction gCached = {nullptr, 0, 0, 0, 0, 0};

void RefStackOverflow() { FatalError("PushRef: Ref stack overflow"); }
void RefStackUnderflow() { FatalError("PopRef: Ref stack underflow"); }

namespace {
// Slot i of a frame by position, when the frame has it; nil otherwise.
Ref SlotOrNil(uint32_t object, uint32_t index) {
  return index < SlotCount(object) ? ObjectSlot(object, index) : kNil;
}
}  // namespace

void RefreshCachedPointers() {
  if (gDepth < 0) return;
  const CallRecord& record = gFunctionStack[gDepth];
  if (record.function == kNil) return;
  gCached = {nullptr, 0, 0, 0, 0, 0};
  if (!IsFrame(record.function)) return;
  uint32_t function = RefToPointer(record.function);
  Ref instructions = SlotOrNil(function, kCodeBlockInstructions);
  Ref literals = SlotOrNil(function, kCodeBlockLiterals);
  if (IsBinary(instructions)) {
    uint32_t object = RefToPointer(instructions);
    gCached.code = DataAddress(object);
    gCached.codeLength = DataLength(object);
  }
  if (IsArray(literals)) {
    gCached.literals = RefToPointer(literals);
    gCached.literalCount = SlotCount(gCached.literals);
  }
  if (IsFrame(record.argFrame)) {
    gCached.argFrame = RefToPointer(record.argFrame);
    gCached.argFrameSlots = SlotCount(gCached.argFrame);
  }
}

}  // namespace zvr
