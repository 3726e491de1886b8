// The value printer. (Being written.)
#include "print/printer.h"
#include "startup/fatal.h"
namespace zvr {
void PrintRef(Ref, std::FILE*, bool) { FatalError("PrintRef: not written yet"); }
const char* RealToText(Ref) { FatalError("RealToText: not written yet"); }
}  // namespace zvr
