// PushFunction. (Being written.)
#include "interp/call.h"
#include "startup/fatal.h"
namespace zvr {
void PushFunction(CallKind, uint16_t) { FatalError("PushFunction: not written yet"); }
}  // namespace zvr
