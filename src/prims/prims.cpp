// The primitives. (Being written.)
#include "prims/prims.h"
#include "startup/fatal.h"
namespace zvr {
void CallFqfn(uint16_t) { FatalError("CallFqfn: not written yet"); }
// FatalError ends the run, so control never reaches the closing brace and no Ref has to be
// returned.
Ref Aref(bool) { FatalError("Aref: not written yet"); }
Ref FqfnBitNot() { FatalError("FqfnBitNot: not written yet"); }
Ref FqfnEquals() { FatalError("FqfnEquals: not written yet"); }
}  // namespace zvr
