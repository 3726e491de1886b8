// The mark-and-compact collector, ReplaceRef and ShiftRefs.
// A collection marks what the roots reach with a mark stack, gives every
// survivor its new address in one pass (survivors keep their order and slide
// down over the garbage), rewrites every Ref of the survivors and the roots
// once through that forwarding table, and only then moves the bytes. The
// result is the same heap, byte for byte, as closing up each garbage run in
// turn and replacing the Refs of every moved object one by one, at linear
// cost instead of a rewrite of the whole heap per moved object.
#include <cstdio>
#include <cstring>
#include <vector>

#include "globals/igfn.h"
#include "interp/global_env.h"
#include "interp/stacks.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "objects/symbols.h"
#include "package/loader.h"

namespace zvr {

bool gGCMessages = false;

namespace {

// Heap objects reached but not yet scanned.
std::vector<uint32_t> markStack;
// New address of the survivor that starts at heap start + 8 * i. Only read
// for objects whose mark bit is set, whose entries the collection has written.
std::vector<uint32_t> forwarding;

bool IsSlotted(uint8_t kind) { return kind == kKindArray || kind == kKindFrame; }

// Applies rewrite to every Ref field of the object: slots first, then the
// class or map word, for arrays and frames; the class word of binary objects.
template <typename Rewrite>
void RewriteObjectRefs(uint32_t object, Rewrite& rewrite) {
  uint8_t kind = ObjectKind(object);
  if (IsSlotted(kind)) {
    uint32_t slots = SlotCount(object);
    for (uint32_t i = 0; i < slots; ++i) {
      uint32_t field = object + kHeaderSize + 4 * i;
      Ref old = ReadWord(field);
      Ref now = rewrite(old);
      if (now != old) WriteWord(field, now);
    }
  } else if (kind != kKindBinary) {
    return;  // other kinds hold no Refs
  }
  Ref old = ClassOrMap(object);
  Ref now = rewrite(old);
  if (now != old) SetClassOrMap(object, now);
}

void RewriteRoot(Ref& root, auto& rewrite) { root = rewrite(root); }

// Every root but the two global frames, in the order Ref stack, function
// stack, scratch registers, package remove frames.
template <typename Rewrite>
void RewriteStackAndOtherRoots(Rewrite& rewrite) {
  for (int i = 0; i <= gRefTop; ++i) RewriteRoot(gRefStack[i], rewrite);
  for (int i = 0; i <= gDepth; ++i) {
    CallRecord& record = gFunctionStack[i];
    RewriteRoot(record.function, rewrite);
    RewriteRoot(record.argFrame, rewrite);
    RewriteRoot(record.receiver, rewrite);
    RewriteRoot(record.implementor, rewrite);
    RewriteRoot(record.name, rewrite);
  }
  for (Ref& scratch : gScratch) RewriteRoot(scratch, rewrite);
  for (int i = 0; i < gPackageCount; ++i) RewriteRoot(gPackages[i].removeFrame, rewrite);
}

template <typename Rewrite>
void RewriteGlobalFrames(Rewrite& rewrite) {
  RewriteRoot(gGlobalVariables, rewrite);
  RewriteRoot(gGlobalFunctions, rewrite);
}

// The walk of ReplaceRef and ShiftRefs: every heap object in heap order, the
// roots, the cached pointers, then the global frames.
template <typename Rewrite>
void RewriteEverywhere(Rewrite rewrite) {
  for (uint32_t object = FirstObject(); object != 0; object = NextObject(object)) RewriteObjectRefs(object, rewrite);
  RewriteStackAndOtherRoots(rewrite);
  RefreshCachedPointers();
  RewriteGlobalFrames(rewrite);
}

void MarkAndQueue(Ref ref) {
  if (!IsInHeap(ref)) return;
  uint32_t object = RefToPointer(ref);
  uint8_t* flags = HostAddress(object);
  if ((*flags & kMarkBit) != 0) return;
  *flags = static_cast<uint8_t>(*flags | kMarkBit);
  markStack.push_back(object);
}

void MarkEverything(const Ref* extraRoot) {
  auto mark = [](Ref ref) {
    MarkAndQueue(ref);
    return ref;
  };
  RewriteStackAndOtherRoots(mark);
  RewriteGlobalFrames(mark);
  if (extraRoot != nullptr) MarkAndQueue(*extraRoot);
  while (!markStack.empty()) {
    uint32_t object = markStack.back();
    markStack.pop_back();
    RewriteObjectRefs(object, mark);
  }
}

bool IsMarked(uint32_t object) { return (ObjectFlags(object) & kMarkBit) != 0; }

uint32_t ForwardingIndex(uint32_t object) { return (object - gHeapStart) >> 3; }

// Gives every survivor its new address; returns the new allocation pointer
// and whether any survivor moves.
uint32_t AssignNewAddresses(bool& anyMoves) {
  forwarding.resize(ForwardingIndex(gAllocationPointer) + 1);
  uint32_t destination = gHeapStart;
  anyMoves = false;
  for (uint32_t object = FirstObject(); object != 0; object = NextObject(object)) {
    if (!IsMarked(object)) continue;
    forwarding[ForwardingIndex(object)] = destination;
    if (destination != object) anyMoves = true;
    destination += RoundUp8(ObjectSize(object));
  }
  return destination;
}

// Slides every survivor, with its padding, to its new address and clears its
// mark bit; consecutive survivors move as one block.
void MoveSurvivors() {
  uint32_t runSource = 0, runDestination = 0, runLength = 0;
  auto flush = [&] {
    if (runLength != 0 && runSource != runDestination)
      std::memmove(HostAddress(runDestination), HostAddress(runSource), runLength);
    runLength = 0;
  };
  for (uint32_t object = FirstObject(); object != 0; object = NextObject(object)) {
    if (!IsMarked(object)) {
      flush();
      continue;
    }
    uint8_t* flags = HostAddress(object);
    *flags = static_cast<uint8_t>(*flags & kKindMask);
    uint32_t length = RoundUp8(ObjectSize(object));
    if (runLength == 0) {
      runSource = object;
      runDestination = forwarding[ForwardingIndex(object)];
    }
    runLength += length;
  }
  flush();
}

void ReportFreeBytes(const char* when) {
  if (gGCMessages) std::fprintf(stderr, "*** GCEntryPoint: %s %ld\n", when, static_cast<long>(static_cast<int32_t>(FreeBytes())));
}

void Collect(Ref* extraRoot) {
  ReportFreeBytes("before");
  MarkEverything(extraRoot);

  bool anyMoves = false;
  const uint32_t newAllocationPointer = AssignNewAddresses(anyMoves);
  if (anyMoves) {
    const uint32_t oldAllocationPointer = gAllocationPointer;
    auto forward = [oldAllocationPointer](Ref ref) {
      if (!IsInHeap(ref)) return ref;
      uint32_t object = RefToPointer(ref);
      if (object >= oldAllocationPointer || !IsMarked(object)) return ref;
      return PointerToRef(forwarding[ForwardingIndex(object)]);
    };
    for (uint32_t object = FirstObject(); object != 0; object = NextObject(object))
      if (IsMarked(object)) RewriteObjectRefs(object, forward);
    RewriteStackAndOtherRoots(forward);
    RewriteGlobalFrames(forward);
    if (extraRoot != nullptr) *extraRoot = forward(*extraRoot);
  }
  MoveSurvivors();
  gAllocationPointer = newAllocationPointer;
  // Derived again even when nothing moved: the running function's slots may
  // have changed since the cache was taken, and the instructions or literals
  // it designated may be among the objects just freed.
  RefreshCachedPointers();
  InvalidateAddressCaches();
  ReportFreeBytes("after");
}

}  // namespace

void GCEntryPoint() { Collect(nullptr); }

uint32_t CollectKeeping(uint32_t object) {
  Ref kept = PointerToRef(object);
  Collect(&kept);
  return RefToPointer(kept);
}

void MarkRef(Ref ref) {
  if (IsInHeap(ref)) {
    uint8_t* flags = HostAddress(RefToPointer(ref));
    *flags = static_cast<uint8_t>(*flags | kMarkBit);
  }
}

void ReplaceRef(Ref oldRef, Ref newRef) {
  RewriteEverywhere([oldRef, newRef](Ref ref) { return ref == oldRef ? newRef : ref; });
  InvalidateAddressCaches();
}

void ShiftRefs(Ref limit, int32_t delta) {
  const uint32_t offset = static_cast<uint32_t>(delta);
  RewriteEverywhere([limit, offset](Ref ref) { return IsInHeap(ref) && ref >= limit ? ref + offset : ref; });
  ShiftSymbolCaches(limit, delta);
}

void InvalidateAddressCaches() { InvalidateSymbolCache(); }

}  // namespace zvr
