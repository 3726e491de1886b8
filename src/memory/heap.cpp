// Allocation, resizing in place, shallow copies and the heap walk. Both
// AllocateObject and ResizeObject run the collector when the heap is short,
// and at every call while gStressCollections is set (by default in the
// ZVR_GC_STRESS build; option G output then differs).
#include <cstring>

#include "interp/stacks.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "objects/symbol_index.h"
#include "objects/symbols.h"
#include "startup/fatal.h"

namespace zvr {

uint32_t gObjectMoves = 0;
uint32_t gLookupEpochs[kLookupEpochs] = {};

#ifdef ZVR_GC_STRESS
bool gStressCollections = true;
#else
bool gStressCollections = false;
#endif

namespace {

// Whether an object of dataLength bytes placed at the allocation pointer ends
// strictly below heap end. Computed in 64 bits so that a huge request cannot
// wrap around and look small; a size the header can't hold never fits.
bool AllocationFits(uint32_t dataLength) {
  if (dataLength > kMaxDataLength) return false;
  uint64_t newEnd = (static_cast<uint64_t>(gAllocationPointer) + dataLength + kHeaderSize + 7) & ~uint64_t{7};
  return newEnd < gHeapEnd;
}

// The address where the object after object begins, or the allocation
// pointer when object is the last one.
uint32_t FollowingAddress(uint32_t object) {
  uint32_t next = NextObject(object);
  return next != 0 ? next : gAllocationPointer;
}

// The rounded end of object once it holds newDataLength bytes, in 64 bits.
int64_t ResizedEnd(uint32_t object, uint32_t newDataLength) {
  return static_cast<int64_t>((static_cast<uint64_t>(object) + newDataLength + kHeaderSize + 7) & ~uint64_t{7});
}

}  // namespace

uint32_t AllocateObjectCollecting(uint32_t dataLength, uint8_t flags) {
  if (gStressCollections) GCEntryPoint();
  if (!AllocationFits(dataLength)) {
    GCEntryPoint();
    if (!AllocationFits(dataLength)) FatalError("AllocateObject: GC done, still not enough memory");
  }
  uint32_t object = gAllocationPointer;
  WriteWord(object, ((dataLength + kHeaderSize) << 8) | flags);
  gAllocationPointer = RoundUp8(object + dataLength + kHeaderSize);
  return object;
}

void ResizeObject(uint32_t object, uint32_t newDataLength) {
  if (object < gHeapStart || object >= gAllocationPointer) FatalError("ResizeObject: object is not in the heap");
  // Without using a Ref stack entry, which could overflow where the
  // ordinary path would not.
  if (gStressCollections) object = CollectKeeping(object);
  // A new data length the header can't hold can never be had: it is short.
  bool expressible = newDataLength <= kMaxDataLength;
  int64_t next = FollowingAddress(object);
  int64_t newEnd = ResizedEnd(object, newDataLength);
  const int64_t delta = newEnd - next;
  if (!expressible || (delta > 0 && FreeBytes() < delta)) {
    PushRef(PointerToRef(object));
    GCEntryPoint();
    object = RefToPointer(PopRef());
    next = FollowingAddress(object);
    newEnd = ResizedEnd(object, newDataLength);
    if (!expressible || (delta > 0 && FreeBytes() < delta)) FatalError("ResizeObject: GC done, still not enough memory");
  }
  WriteWord(object, ((newDataLength + kHeaderSize) << 8) | ObjectFlags(object));
  NoteObjectMoves();
  // A symbol's name or hash may have changed. (The objects that move below
  // take the cached symbols with them, in ShiftRefs.)
  const bool symbolClass = ClassOrMap(object) == kSymbolClassMark;
  if (symbolClass) InvalidateSymbolCache();
  if (delta != 0) {
    const uint32_t oldNext = static_cast<uint32_t>(next);
    const bool objectsFollow = oldNext < gAllocationPointer;
    std::memmove(HostAddress(static_cast<uint32_t>(newEnd)), HostAddress(oldNext), gAllocationPointer - oldNext);
    gAllocationPointer = RoundUp8(gAllocationPointer + static_cast<uint32_t>(delta));
    if (objectsFollow) {
      ShiftRefs(PointerToRef(oldNext), static_cast<int32_t>(delta));
    } else {
      RefreshCachedPointers();
    }
  }
  // Its length, and with it its hash word or name, as they now lie.
  if (symbolClass) ReindexObject(object);
}

Ref CloneObjectCollecting(Ref ref) {
  const uint32_t length = DataLength(RefToPointer(ref));
  PushRef(ref);
  uint32_t copy = AllocateObject(length, 0);
  uint32_t source = RefToPointer(PopRef());
  std::memcpy(HostAddress(copy), HostAddress(source), length + kHeaderSize);
  NoteObjectCopied(copy);
  return PointerToRef(copy);
}

uint32_t FreeBytes() { return gHeapEnd - gAllocationPointer; }

uint32_t FirstObject() { return gHeapStart != gAllocationPointer ? gHeapStart : 0; }

uint32_t NextObject(uint32_t object) {
  uint32_t next = RoundUp8(object + ObjectSize(object));
  return next < gAllocationPointer ? next : 0;
}

}  // namespace zvr
