// set-lex-scope: makes a function value from a CodeBlock by copying it and
// its argFrame template, and binding the copy to the running call: its
// _nextArgFrame, receiver and implementor.
#include "interp/instructions.h"
#include "interp/stacks.h"
#include "memory/heap.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

// Whether function has the shape of a CodeBlock that can be bound: a frame of
// the five CodeBlock slots whose argFrame template (slot 3) is a frame with
// the three slots that are bound. Its class is not looked up, which would
// intern the symbol class: it is checked when the closure is called.
bool IsBindable(Ref function) {
  if (!IsFrame(function) || SlotCount(RefToPointer(function)) < kCodeBlockSlots) return false;
  Ref argFrame = ObjectSlot(RefToPointer(function), kCodeBlockArgFrame);
  return IsFrame(argFrame) && SlotCount(RefToPointer(argFrame)) >= kArgFrameFirstArgument;
}

}  // namespace

void InsSetLexScope() {
  Ref function = PopRef();
  // Anything else could be an immediate or an object without an argFrame
  // template to bind.
  if (!IsBindable(function)) FatalError("InstructionLoop: set-lex-scope of a value that is not a CodeBlock");
  Ref closure = CloneObject(function);
  PushRef(closure);
  // Both copies are heap frames of the slots the shape check found, so the
  // stores below stay inside them, and none of them is a frame map (an
  // array): no lookup that remembers map answers has to forget any.
  Ref argFrame = CloneObject(ObjectSlot(RefToPointer(PeekRef(0)), kCodeBlockArgFrame));
  const CallRecord& record = gFunctionStack[gDepth];
  const uint32_t argFrameObject = RefToPointer(argFrame);
  SetObjectSlot(argFrameObject, kArgFrameNextArgFrame, record.argFrame);
  SetObjectSlot(argFrameObject, kArgFrameReceiver, record.receiver);
  SetObjectSlot(argFrameObject, kArgFrameImplementor, record.implementor);
  closure = PeekRef(0);
  SetObjectSlot(RefToPointer(closure), kCodeBlockArgFrame, argFrame);
}

}  // namespace zvr
