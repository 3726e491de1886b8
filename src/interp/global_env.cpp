// The global environment: the global functions frame (empty at start) and the
// global variables frame (functions, vars, printDepth), made once before the
// first script. Both Refs are collector roots and never change afterwards.
#include "interp/global_env.h"

#include "globals/igfn.h"
#include "interp/paths.h"
#include "interp/stacks.h"
#include "objects/arrays.h"
#include "objects/symbols.h"

namespace zvr {

Ref gGlobalVariables = kNil;
Ref gGlobalFunctions = kNil;

namespace {
// The class word of the maps made here.
constexpr Ref kMapClass = IntToRef(2);
}  // namespace

// Every value being built lies on the Ref stack (at most 8 entries) while the
// next object is allocated or a symbol interned.
void CreateGlobalEnvironment() {
  for (Ref& scratch : gScratch) scratch = kNil;
  gGlobalVariables = kNil;
  gGlobalFunctions = kNil;

  PushRef(kNil);  // the map [nil]: no supermap, no names
  PushRef(kMapClass);
  InsMakeArray(1);
  InsMakeFrame(0);
  gGlobalFunctions = PopRef();
  PushRef(gGlobalFunctions);  // slot functions

  PushRef(kNil);         // slot vars, set to the frame itself below
  PushRef(IntToRef(0));  // slot printDepth
  PushRef(kNil);         // the map: no supermap, then the three names
  PushRef(InternSymbol("functions"));
  PushRef(InternSymbol("vars"));
  PushRef(InternSymbol("printDepth"));
  PushRef(kMapClass);
  InsMakeArray(4);
  InsMakeFrame(3);
  gGlobalVariables = PopRef();
  SetArrayElement(gGlobalVariables, 1, gGlobalVariables);
}

}  // namespace zvr
