// The global environment. (Being written.)
#include "interp/global_env.h"
#include "startup/fatal.h"
namespace zvr {
Ref gGlobalVariables = kNil;
Ref gGlobalFunctions = kNil;
void CreateGlobalEnvironment() {}
}  // namespace zvr
