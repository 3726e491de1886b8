// Path and object-building instructions. (Being written.)
#include "interp/paths.h"
#include "startup/fatal.h"
namespace zvr {
void InsMakeArray(uint16_t) { FatalError("InsMakeArray: not written yet"); }
void InsMakeFrame(uint16_t) { FatalError("InsMakeFrame: not written yet"); }
void InsGetPath(uint8_t) { FatalError("InsGetPath: not written yet"); }
void InsSetPath(uint8_t) { FatalError("InsSetPath: not written yet"); }
Ref DoPathIteration(Ref, Ref, uint8_t) { FatalError("DoPathIteration: not written yet"); }
void SetSlotOrArrayElement(Ref, Ref, Ref) { FatalError("SetSlotOrArrayElement: not written yet"); }
}  // namespace zvr
