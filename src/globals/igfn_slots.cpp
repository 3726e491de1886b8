// The built-in functions that read frames: GetSlot and HasSlot (the frame's
// own slots), GetVariable and HasVariable (with _proto and _parent
// inheritance). The Has forms run the Get handlers and report gSlotFound.
#include "globals/builtin_table.h"
#include "globals/igfn.h"
#include "objects/frames.h"
#include "startup/fatal.h"

namespace zvr {

Ref IgfnGetSlot() {
  if (!IsFrame(gScratch[0])) FatalError("IgfnGetSlot: object is not a frame");
  if (!IsSymbol(gScratch[1])) FatalError("IgfnGetSlot: slot name is not a symbol");
  return GetOwnSlot(gScratch[0], gScratch[1]);
}

Ref IgfnHasSlot() {
  IgfnGetSlot();
  return gSlotFound ? kTrue : kNil;
}

// The walk may intern _proto and _parent; the arguments stay in the
// registers meanwhile.
Ref IgfnGetVariable() {
  if (!IsFrame(gScratch[0])) FatalError("IgfnGetVariable: object is not a frame");
  if (!IsSymbol(gScratch[1])) FatalError("IgfnGetVariable: slot name is not a symbol");
  return GetInheritedSlot(gScratch[0], gScratch[1]);
}

Ref IgfnHasVariable() {
  IgfnGetVariable();
  return gSlotFound ? kTrue : kNil;
}

}  // namespace zvr
