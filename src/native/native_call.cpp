// Calls of 8086Function objects. (Being written.)
#include "native/native_call.h"
#include "startup/fatal.h"
namespace zvr {
Ref DOSCall8086Function(Ref, uint16_t) { FatalError("DOSCall8086Function: not written yet"); }
}  // namespace zvr
