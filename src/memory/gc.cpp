// The collector. (Being written.)
#include "memory/gc.h"
#include "startup/fatal.h"
namespace zvr {
bool gGCMessages = false;
void GCEntryPoint() { FatalError("GCEntryPoint: not written yet"); }
void MarkRef(Ref) {}
void ReplaceRef(Ref, Ref) { FatalError("ReplaceRef: not written yet"); }
void ShiftRefs(Ref, int32_t) { FatalError("ShiftRefs: not written yet"); }
void InvalidateAddressCaches() {}
}  // namespace zvr
