// The global environment: the global variables frame (functions, vars,
// printDepth) and the global functions frame. Both Refs are collector roots.
#pragma once

#include "memory/ref.h"

namespace zvr {

extern Ref gGlobalVariables;
extern Ref gGlobalFunctions;

void CreateGlobalEnvironment();

}  // namespace zvr
