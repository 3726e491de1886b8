// Starting a package's install and remove scripts: the part frame (element 0
// of the package's first object), the remove frame that the package's two
// scripts share, the choice between theForm and the part frame, and the send
// set up on the interpreter's stacks for the loop to run.
#include "package/scripts.h"

#include "interp/call.h"
#include "interp/paths.h"
#include "interp/stacks.h"
#include "objects/arrays.h"
#include "objects/frames.h"
#include "objects/symbols.h"
#include "package/loader.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

// The part frame of package n. The package's first object must be an array
// whose element 0 is a frame; package objects never move, so the Ref stays
// good across allocations.
Ref PartFrame(int packageIndex, const char* report) {
  Ref root = PointerToRef(gPackages[packageIndex].base);
  if (!IsArray(root) || SlotCount(RefToPointer(root)) < 1) FatalError(report);
  Ref partFrame = GetArrayElement(root, 0);
  if (!IsFrame(partFrame)) FatalError(report);
  return partFrame;
}

// The slot theForm of the part frame itself (no inheritance); nil if absent.
// Its value is a package object or an immediate, which never moves.
Ref Form(Ref partFrame) { return GetOwnSlot(partFrame, InternSymbol("theForm")); }

}  // namespace

void StartInstallScript(int packageIndex) {
  EmptyRefStack();
  Ref partFrame = PartFrame(packageIndex, "StartInstallScript: the package has no part frame");

  // The remove frame: no slots, a map [nil] of class 2.
  PushRef(kNil);
  PushRef(IntToRef(2));
  InsMakeArray(1);
  InsMakeFrame(0);
  gPackages[packageIndex].removeFrame = PopRef();

  Ref form = Form(partFrame);
  if (form == kNil) {
    PushRef(partFrame);
    PushRef(gPackages[packageIndex].removeFrame);
    PushRef(partFrame);
    PushRef(InternSymbol("devInstallScript"));
    PushFunction(kCallSend, 2);
  } else {
    PushRef(gPackages[packageIndex].removeFrame);
    PushRef(form);
    PushRef(InternSymbol("_ZVRInstallScript"));
    PushFunction(kCallSend, 1);
  }
}

bool StartRemoveScript(int packageIndex) {
  EmptyRefStack();
  Ref partFrame = PartFrame(packageIndex, "StartRemoveScript: the package has no part frame");
  Ref form = Form(partFrame);
  PushRef(gPackages[packageIndex].removeFrame);
  PushRef(form != kNil ? form : partFrame);
  PushRef(InternSymbol(form != kNil ? "_ZVRRemoveScript" : "devRemoveScript"));
  PushFunction(kCallSendIfDefined, 1);
  return gDepth == 0;
}

}  // namespace zvr
