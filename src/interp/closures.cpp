// set-lex-scope: makes a function value from a CodeBlock by copying it and
// its argFrame template, and binding the copy to the running call: its
// _nextArgFrame, receiver and implementor.
#include "interp/instructions.h"
#include "interp/stacks.h"
#include "memory/heap.h"
#include "objects/arrays.h"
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
  Ref argFrame = CloneObject(GetArrayElement(PeekRef(0), kCodeBlockArgFrame));
  const CallRecord& record = gFunctionStack[gDepth];
  SetArrayElement(argFrame, kArgFrameNextArgFrame, record.argFrame);
  SetArrayElement(argFrame, kArgFrameReceiver, record.receiver);
  SetArrayElement(argFrame, kArgFrameImplementor, record.implementor);
  closure = PopRef();
  SetArrayElement(closure, kCodeBlockArgFrame, argFrame);
  PushRef(closure);
}

}  // namespace zvr
