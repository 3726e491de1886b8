// Frames. (Being written.)
#include "objects/frames.h"
#include "startup/fatal.h"
namespace zvr {
bool gSlotFound = false;
Ref gFoundInFrame = kNil;
Ref GetOwnSlot(Ref, Ref) { FatalError("GetOwnSlot: not written yet"); }
Ref GetInheritedSlot(Ref, Ref) { FatalError("GetInheritedSlot: not written yet"); }
bool SetInheritedSlot(Ref, Ref, Ref) { FatalError("SetInheritedSlot: not written yet"); }
Ref GetChainSlot(Ref, Ref, Ref) { FatalError("GetChainSlot: not written yet"); }
Ref GetArgFrameVariable(Ref, Ref) { FatalError("GetArgFrameVariable: not written yet"); }
Ref GetProtoSlot(Ref, Ref) { FatalError("GetProtoSlot: not written yet"); }
bool SetArgFrameVariable(Ref, Ref, Ref) { FatalError("SetArgFrameVariable: not written yet"); }
void SetSlot(Ref, Ref, Ref) { FatalError("SetSlot: not written yet"); }
}  // namespace zvr
