// CallFqfn: the freq-func instruction's dispatcher. The jump table is built
// from the one list of primitives in primitive_table.h, so the numbering, the
// operand counts and the routines cannot drift apart.
#include "interp/stacks.h"
#include "prims/prims.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

using Primitive = Ref (*)();

constexpr Primitive kPrimitives[kPrimitiveCount] = {
#define ZVR_PRIMITIVE_ENTRY(number, routine, operands, name) &routine,
    ZVR_PRIMITIVES(ZVR_PRIMITIVE_ENTRY)
#undef ZVR_PRIMITIVE_ENTRY
};

// The list must be written in number order for the index to be the number.
#define ZVR_PRIMITIVE_CHECK(number, routine, operands, name) \
  static_assert(kPrimitives[number] == &routine, #routine " is out of order in ZVR_PRIMITIVES");
ZVR_PRIMITIVES(ZVR_PRIMITIVE_CHECK)
#undef ZVR_PRIMITIVE_CHECK

}  // namespace

void CallFqfn(uint16_t number) {
  if (number >= kPrimitiveCount) FatalError("CallFqfn: invalid primitive function index");
  // A short Ref stack is refused before the primitive looks at any operand.
  RequireRefs(kPrimitiveOperands[number]);
  Ref result = kPrimitives[number]();
  if (result != kNoResult) PushRef(result);
}

}  // namespace zvr
