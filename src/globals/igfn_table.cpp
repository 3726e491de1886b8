// The built-in function table and CallIgfn. (Being written.)
#include "globals/igfn.h"
#include "startup/fatal.h"
namespace zvr {
Ref gScratch[3] = {kNil, kNil, kNil};
void CallIgfn(Ref, uint16_t) { FatalError("CallIgfn: not written yet"); }
Ref IgfnStrLen() { FatalError("IgfnStrLen: not written yet"); }
Ref IgfnWrite() { FatalError("IgfnWrite: not written yet"); }
Ref TextToString(const char*) { FatalError("TextToString: not written yet"); }
}  // namespace zvr
