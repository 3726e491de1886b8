// Apply and Perform: the built-in functions that call a function value or
// send a message with the arguments taken from an array. Both set up the
// call with PushFunction and return kNoResult; the callee's value reaches the
// Ref stack when it returns (at once for a native function).
#include "globals/builtin_table.h"
#include "globals/igfn.h"
#include "interp/call.h"
#include "interp/stacks.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

// Pushes the elements of array in order, then extra more entries must fit:
// an array too long for the Ref stack stops before anything is pushed.
uint16_t PushElements(Ref array, int extra) {
  const uint32_t count = SlotCount(RefToPointer(array));
  const uint32_t room = static_cast<uint32_t>(kRefStackSize - 1 - gRefTop);
  if (count + static_cast<uint32_t>(extra) > room) RefStackOverflow();
  for (uint32_t i = 0; i < count; ++i) PushRef(ObjectSlot(RefToPointer(array), i));
  return static_cast<uint16_t>(count);
}

}  // namespace

Ref IgfnApply() {
  if (!IsArray(gScratch[1])) FatalError("IgfnApply: expected an array");
  const uint16_t count = PushElements(gScratch[1], 1);
  PushRef(gScratch[0]);
  PushFunction(kCallInvoke, count);
  return kNoResult;
}

Ref IgfnPerform() {
  if (!IsArray(gScratch[2])) FatalError("IgfnPerform: expected an array");
  const uint16_t count = PushElements(gScratch[2], 2);
  PushRef(gScratch[0]);
  PushRef(gScratch[1]);
  PushFunction(kCallSend, count);
  return kNoResult;
}

}  // namespace zvr
