// The Ref stack and the function stack, their limit reports, and the
// derivation of the running function's cached addresses.
#include "interp/stacks.h"

#include "memory/heap.h"

namespace zvr {

Ref gRefStack[kRefStackSize];
int16_t gRefTop = -1;
CallRecord gFunctionStack[kFunctionStackSize];
int16_t gDepth = -1;
CachedFunction gCached = {nullptr, 0, 0, 0, 0, 0, kNil, kNil};

void RefStackOverflow() { FatalError("PushRef: Ref stack overflow"); }
void RefStackUnderflow() { FatalError("PopRef: Ref stack underflow"); }

namespace {
// Slot i of a frame by position, when the frame has it; nil otherwise.
Ref SlotOrNil(uint32_t object, uint32_t index) {
  return index < SlotCount(object) ? ObjectSlot(object, index) : kNil;
}
}  // namespace

SavedCache gSavedCaches[kFunctionStackSize];
uint32_t gCachedMoves = 0;

void RestoreCallerCache() {
  if (gDepth < 0) return;
  // Unless something moved or changed size, the record's function and
  // argFrame Refs are those of the time, and so are the objects' sizes: what
  // was derived holds if the function's two slots still hold the same Refs.
  const SavedCache& saved = gSavedCaches[gDepth];
  const Ref function = gFunctionStack[gDepth].function;
  if (saved.moves == gObjectMoves && saved.cached.code != nullptr && IsPointer(function)) {
    // Nothing of a function in a package ever changes.
    if (!IsInHeap(function)) {
      gCached = saved.cached;
      gCachedMoves = saved.moves;
      return;
    }
    // Header and slots through one translation of the address.
    const uint8_t* host = HostAddress(RefToPointer(function));
    if ((HostHeader(host) & kKindMask) == kKindFrame && HostSlotCount(host) > kCodeBlockLiterals) {
      if (HostSlot(host, kCodeBlockInstructions) == saved.cached.instructionsRef &&
          HostSlot(host, kCodeBlockLiterals) == saved.cached.literalsRef) {
        gCached = saved.cached;
        gCachedMoves = saved.moves;
        return;
      }
    }
  }
  RefreshCachedPointers();
}

void RefreshCachedPointers() {
  if (gDepth < 0) return;
  const CallRecord& record = gFunctionStack[gDepth];
  if (record.function == kNil) return;
  gCached = {nullptr, 0, 0, 0, 0, 0, kNil, kNil};
  gCachedMoves = gObjectMoves;
  if (!IsFrame(record.function)) return;
  uint32_t function = RefToPointer(record.function);
  Ref instructions = SlotOrNil(function, kCodeBlockInstructions);
  Ref literals = SlotOrNil(function, kCodeBlockLiterals);
  gCached.instructionsRef = instructions;
  gCached.literalsRef = literals;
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
