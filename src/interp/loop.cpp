// The instruction loop. (Being written.)
#include "interp/loop.h"
#include "startup/fatal.h"
namespace zvr {
void InstructionLoop() { FatalError("InstructionLoop: not written yet"); }
}  // namespace zvr
