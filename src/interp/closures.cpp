// set-lex-scope: makes a function value from a CodeBlock by copying it and
// its argFrame template, and binding the copy to the running call: its
// _nextArgFrame, receiver and implementor.
#include "interp/call.h"
#include "interp/instructions.h"
#include "interp/stacks.h"
#include "memory/heap.h"
#include "objects/arrays.h"
#include "startup/fatal.h"

namespace zvr {

void InsSetLexScope() {
  Ref function = PopRef();
  // Only a CodeBlock is copied: anything else could be an immediate or an
  // object without an argFrame template to bind.
  if (!IsCodeBlock(function)) FatalError("InstructionLoop: set-lex-scope of a value that is not a CodeBlock");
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
