// The routines behind make-array, make-frame, get-path and set-path. They
// take their operands from the Ref stack and leave their result there; every
// new object has its class or map and all its slots filled before anything
// else is allocated.
#include "interp/paths.h"

#include "interp/stacks.h"
#include "memory/heap.h"
#include "objects/arrays.h"
#include "objects/frames.h"
#include "prims/prims.h"
#include "startup/fatal.h"

namespace zvr {

namespace {
constexpr uint16_t kSizedArray = 0xFFFF;
}  // namespace

void InsMakeArray(uint16_t count) {
  if (count == kSizedArray) {
    SwapTopRefs();
    Ref size = PopRef();
    if (!IsInt(size) || RefToInt(size) < 0 || static_cast<uint32_t>(RefToInt(size)) > kMaxArraySlots) {
      FatalError("InsMakeArray: array size must be an integer from 0 to 4194300");
    }
    const uint32_t slots = static_cast<uint32_t>(RefToInt(size));
    uint32_t array = AllocateObject(4 * slots, kKindArray);  // the class stays on the Ref stack meanwhile
    SetClassOrMap(array, PopRef());
    for (uint32_t i = 0; i < slots; ++i) SetObjectSlot(array, i, kNil);
    PushRef(PointerToRef(array));
    return;
  }
  RequireRefs(count + 1);
  uint32_t array = AllocateObject(4u * count, kKindArray);  // elements and class stay on the Ref stack
  SetClassOrMap(array, PopRef());
  for (uint32_t i = count; i > 0; --i) SetObjectSlot(array, i - 1, PopRef());
  PushRef(PointerToRef(array));
}

void InsMakeFrame(uint16_t count) {
  // The frame is allocated first, so that a short heap collects and fails
  // here whatever the map is; the values and the map stay on the Ref stack
  // meanwhile, and nothing else is allocated until the frame is filled.
  uint32_t frame = AllocateObject(4u * count, kKindFrame);
  // The map must name exactly the frame's slots: an array whose own level
  // names count slots, and whose supermaps, if any, name nothing (their
  // names would describe slots that the frame doesn't have).
  static constexpr char kLargerMap[] = "InsMakeFrame: frame map larger than frame; not implemented";
  Ref map = PeekRef(0);
  if (!IsArray(map)) FatalError("InsMakeFrame: frame map must be an array");
  uint32_t mapObject = RefToPointer(map);
  if (SlotCount(mapObject) != count + 1u || FirstNamingMapLevel(ObjectSlot(mapObject, 0), kLargerMap) != kNil) {
    FatalError(kLargerMap);
  }
  RequireRefs(count + 1);
  SetClassOrMap(frame, PopRef());
  for (uint32_t i = count; i > 0; --i) SetObjectSlot(frame, i - 1, PopRef());
  PushRef(PointerToRef(frame));
}

Ref DoPathIteration(Ref object, Ref element, uint8_t flag) {
  if (flag != 0 && object == kNil) FatalError("DoPathIteration: B equals 1 and object is nil");
  if (IsSymbol(element)) {
    // nil and a magic pointer end the chain at once: nothing is found, but
    // the look-up still interns _proto.
    if (object != kNil && !IsMagicPointer(object) && !IsFrame(object)) {
      FatalError("DoPathIteration: slot name applied to an object that is not a frame");
    }
    return GetProtoSlot(object, element);
  }
  if (IsInt(element)) {
    PushRef(object);
    PushRef(element);
    return Aref(false);
  }
  FatalError("DoPathIteration: path expression element is not symbol or integer");
}

void InsGetPath(uint8_t flag) {
  Ref path = PopRef();
  Ref object = PopRef();
  if (!IsFrame(object) && !IsArray(object)) FatalError("InsGetPath: object must be array or frame");
  if (!IsArray(path)) {
    PushRef(DoPathIteration(object, path, flag));
    return;
  }
  // The path stays on the Ref stack during the walk; each element is read
  // from it there.
  PushRef(path);
  const uint32_t steps = SlotCount(RefToPointer(path));
  Ref current = object;
  for (uint32_t i = 0; i < steps; ++i) current = DoPathIteration(current, GetArrayElement(PeekRef(0), i), flag);
  PeekRef(0) = current;
}

void InsGetPathRemembering(uint8_t flag) {
  if (gRefTop >= 1) {
    PathSlotMemo& memo = PathMemoAt(gGetPathMemo, gFunctionStack[gDepth].pc);
    Ref* const top = &gRefStack[gRefTop];
    const Ref path = top[0];
    const Ref object = top[-1];
    const uint8_t* slot = MemoSlotBySecondShape(memo, object, path);
    if (slot == nullptr) slot = KnownGetPathSlot(object, path, memo);
    Ref value;
    if (slot != nullptr || GetOwnPathSlot(object, path, value)) {
      top[-1] = slot != nullptr ? LoadRef(slot) : value;
      --gRefTop;
      return;
    }
  }
  InsGetPath(flag);
}

void InsSetPathRemembering(uint8_t flag) {
  if (gRefTop >= 2) {
    PathSlotMemo& memo = PathMemoAt(gSetPathMemo, gFunctionStack[gDepth].pc);
    Ref* const top = &gRefStack[gRefTop];
    const Ref value = top[0];
    const Ref path = top[-1];
    const Ref object = top[-2];
    uint8_t* slot = IsInHeap(object) ? MemoSlotBySecondShape(memo, object, path) : nullptr;
    if (slot == nullptr) slot = KnownSetPathSlot(object, path, memo);
    if (slot == nullptr) slot = ExistingSlot(object, path);
    if (slot != nullptr) {
      StoreRef(slot, value);
      gRefTop = static_cast<int16_t>(gRefTop - (flag != 0 ? 2 : 3));
      if (flag != 0) gRefStack[gRefTop] = value;
      return;
    }
  }
  InsSetPath(flag);
}

void InsSetPath(uint8_t flag) {
  Ref value = PopRef();
  Ref path = PopRef();
  Ref object = PopRef();
  if (!IsFrame(object) && !IsArray(object)) FatalError("InsSetPath: object must be array or frame");
  if (IsReadOnly(object)) FatalError("InsSetPath: read-only");
  if (IsArray(path)) FatalError("InsSetPath: path expression arrays not implemented yet");
  // The value is held on the Ref stack, where a collection during the
  // assignment (adding a slot) keeps it up to date.
  PushRef(value);
  SetSlotOrArrayElement(object, path, value);
  if (flag == 0) PopRef();
}

void SetSlotOrArrayElement(Ref object, Ref path, Ref value) {
  if (IsFrame(object) && IsSymbol(path)) {
    SetSlot(object, path, value);
    return;
  }
  if (IsArray(object) && IsInt(path)) {
    int32_t index = RefToInt(path);
    if (index < 0 || static_cast<uint32_t>(index) >= SlotCount(RefToPointer(object))) {
      FatalError("SetSlotOrArrayElement: array index out of bounds");
    }
    SetArrayElement(object, static_cast<uint32_t>(index), value);
    return;
  }
  FatalError("SetSlotOrArrayElement: expected array & integer or frame & symbol");
}

}  // namespace zvr
