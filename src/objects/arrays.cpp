// Arrays, reals, strings. (Being written.)
#include "objects/arrays.h"
#include "startup/fatal.h"
namespace zvr {
Ref GetArrayElement(Ref ref, uint32_t index) { return ObjectSlot(RefToPointer(ref), index); }
void SetArrayElement(Ref, uint32_t, Ref) { FatalError("SetArrayElement: not written yet"); }
Ref MakeReal(double) { FatalError("MakeReal: not written yet"); }
void StringToText(Ref, char*, uint32_t) { FatalError("StringToText: not written yet"); }
}  // namespace zvr
