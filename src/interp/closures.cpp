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
  if (!IsFrame(function) || SlotCount(RefToPointer(function)) < 5) return false;
  Ref argFrame = ObjectSlot(RefToPointer(function), 3);
  return IsFrame(argFrame) && SlotCount(RefToPointer(argFrame)) >= 3;
}

}  // namespace

void InsSetLexScope() {
  Ref function = PopRef();
  // Anything else could be an immediate or an object without an argFrame
  // template to bind.
  if (!IsBindable(function)) FatalError("InstructionLoop: set-lex-scope of a value that is not a CodeBlock");
  Ref closure = CloneObject(function);
  PushRef(closure);
  Ref argFrame = CloneObject(GetArrayElement(PeekRef(0), 3));
  const CallRecord& record = gFunctionStack[gDepth];
  SetArrayElement(argFrame, 0, record.argFrame);
  SetArrayElement(argFrame, 1, record.receiver);
  SetArrayElement(argFrame, 2, record.implementor);
  closure = PopRef();
  SetArrayElement(closure, 3, argFrame);
  PushRef(closure);
}

}  // namespace zvr
