// Variables by name: find-var searches the call's argFrame chain, then the
// receiver's _proto and _parent inheritance, then the global variables;
// find-and-set-var assigns in the same order and, when the name exists
// nowhere, makes it a new local of the running call.
#include "interp/global_env.h"
#include "interp/instructions.h"
#include "interp/stacks.h"
#include "objects/frames.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

// Literal index of the running function, read through the cached addresses
// (right after any collection, which refreshes them). The loop has checked
// the index; the literals can't have shrunk since.
Ref Literal(uint32_t index) {
  if (index >= gCached.literalCount) FatalError("InstructionLoop: literal index beyond the literals");
  return ObjectSlot(gCached.literals, index);
}

// Whether self is searched, as a frame, or walked to no result, as nil or a
// magic pointer.
bool HasInheritance(Ref receiver) { return receiver == kNil || IsMagicPointer(receiver) || IsFrame(receiver); }

}  // namespace

void InsFindVar(Ref name) {
  if (!IsSymbol(name)) FatalError("InstructionLoop: find-var of a literal that is not a symbol");
  const CallRecord& record = gFunctionStack[gDepth];
  // The lookups intern _nextArgFrame, _proto and _parent, so the name is kept
  // on the Ref stack meanwhile and read from there after each (still a
  // symbol, so they need not check it again); it is replaced by the value
  // found.
  PushRef(name);
  Ref value = GetArgFrameVariableChecked(record.argFrame, name);
  if (gSlotFound) {
    PeekRef(0) = value;
    return;
  }
  // A nil self (a function value made outside any method) has no slots,
  // but the walk still interns its link names, as every inherited lookup
  // does.
  if (HasInheritance(record.receiver)) {
    value = GetInheritedSlotChecked(record.receiver, PeekRef(0));
    if (gSlotFound) {
      PeekRef(0) = value;
      return;
    }
  }
  name = PeekRef(0);
  if (IsFrame(gGlobalVariables)) {
    value = GetOwnSlot(gGlobalVariables, name);
    if (gSlotFound) {
      PeekRef(0) = value;
      return;
    }
  }
  FatalErrorWithName("InstructionLoop: find-var failed for ", SymbolText(name));
}

void InsFindAndSetVar(uint32_t literalIndex) {
  Ref name = Literal(literalIndex);
  if (!IsSymbol(name)) FatalError("InstructionLoop: find-and-set-var of a literal that is not a symbol");
  // The value stays on top of the Ref stack until the end, where the
  // collector keeps it up to date; it is read from there after each step.
  RequireRefs(1);
  const CallRecord& record = gFunctionStack[gDepth];
  if (!SetArgFrameVariable(record.argFrame, name, PeekRef(0))) {
    name = Literal(literalIndex);
    bool assigned = HasInheritance(record.receiver) && SetInheritedSlot(record.receiver, name, PeekRef(0));
    if (!assigned) {
      name = Literal(literalIndex);  // the lookups may have moved it
      Ref target = record.argFrame;
      if (IsFrame(gGlobalVariables)) {
        GetOwnSlot(gGlobalVariables, name);
        if (gSlotFound) target = gGlobalVariables;
      }
      SetSlot(target, name, PeekRef(0));
    }
  }
  PopRef();
}

}  // namespace zvr
