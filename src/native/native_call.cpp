// DOSCall8086Function: the call of an 8086Function object. The function
// frame comes from a package and is checked before anything is read from it;
// the arguments are converted by their declared types, the code runs on the
// emulated machine, what it wrote into the code and binary arguments is copied back, and
// DX:AX becomes the result by the declared output type.
#include "native/native_call.h"

#include "native/native_machine.h"
#include "native/native_types.h"
#include "startup/fatal.h"

namespace zvr {

Ref DOSCall8086Function(Ref function, uint16_t count) {
  if (!IsFrame(function) || SlotCount(RefToPointer(function)) < kNativeFunctionSlots) {
    FatalError("DOSCall8086Function: function must be a frame of class, code, in and out");
  }
  const uint32_t object = RefToPointer(function);
  const Ref code = ObjectSlot(object, kNativeCodeSlot);
  if (!IsBinary(code)) FatalError("DOSCall8086Function: function's code must be a binary object");

  // From here to the copy back nothing allocates, so no object moves while
  // its data is in the machine.
  Cpu8086& cpu = NativeMachine();
  NativeArena arena(cpu);
  const uint32_t entry = arena.Place(code);

  const Ref in = ObjectSlot(object, kNativeInSlot);
  if (!IsArray(in)) FatalError("DOSCall8086Function: function's \"in\" slot must be an array");
  if (SlotCount(RefToPointer(in)) != count) FatalError("DosCall8086Function: wrong number of parameters");

  uint16_t words[kMaxParameterWords];
  const uint32_t wordCount = ConvertNativeParameters(in, words, count, arena);
  const uint32_t result = RunNativeCode(cpu, entry, words, wordCount);
  arena.CopyBack();

  // The output type is looked at only now: a bad one stops the run after
  // the code's effects have happened.
  return NativeTypeToRef(result, ResolveNativeType(ObjectSlot(object, kNativeOutSlot)));
}

}  // namespace zvr
