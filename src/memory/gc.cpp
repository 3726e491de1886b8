// The mark-and-compact collector, ReplaceRef and ShiftRefs.
// A collection marks what the roots reach with a mark stack, gives every
// survivor its new address in one pass over the heap (survivors keep their
// order and slide down over the garbage) while listing them, rewrites every
// Ref of the survivors and the roots once through that forwarding table, and
// only then moves the bytes, run by run of the listed survivors. The result
// is the same heap, byte for byte, as closing up each garbage run in turn and
// replacing the Refs of every moved object one by one, at linear cost instead
// of a rewrite of the whole heap per moved object. The side tables are sized
// once for the heap and reused by every collection. Objects are read through
// host pointers into the heap block; ReplaceRef and ShiftRefs go through the
// walk of memory/heap_rewrite.h.
#include <cstdio>
#include <cstring>
#include <vector>

#include "globals/igfn.h"
#include "interp/global_env.h"
#include "interp/stacks.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "memory/heap_rewrite.h"
#include "objects/symbol_index.h"
#include "objects/symbols.h"
#include "package/loader.h"

namespace zvr {

bool gGCMessages = false;

namespace {

// Heap objects reached but not yet scanned.
std::vector<uint32_t> markStack;
// New address of the survivor that starts at heap start + 8 * i. Only read
// for the survivors, whose entries each collection writes.
std::vector<uint32_t> forwarding;
// The survivors of the collection, in heap order.
std::vector<uint32_t> survivors;

// Host address of the heap object at object.
inline uint8_t* HeapHost(uint32_t object) { return WindowHost(kHeapWindow) + (object - kHeapBase); }

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
inline void StoreWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }

bool IsSlotted(uint8_t kind) { return kind == kKindArray || kind == kKindFrame; }

// Applies rewrite to every Ref field of the heap object at host address p:
// slots first, then the class or map word, for arrays and frames; the class
// word of binary objects.
template <typename Rewrite>
inline void RewriteObjectRefs(uint8_t* p, Rewrite& rewrite) {
  const uint32_t header = LoadWord(p);
  const uint8_t kind = static_cast<uint8_t>(header) & kKindMask;
  if (IsSlotted(kind)) {
    const uint32_t slots = ((header >> 8) - kHeaderSize) / 4;
    uint8_t* field = p + kHeaderSize;
    for (uint32_t i = 0; i < slots; ++i, field += 4) {
      const Ref old = LoadWord(field);
      const Ref now = rewrite(old);
      if (now != old) StoreWord(field, now);
    }
  } else if (kind != kKindBinary) {
    return;  // other kinds hold no Refs
  }
  const Ref old = LoadWord(p + 8);
  const Ref now = rewrite(old);
  if (now != old) StoreWord(p + 8, now);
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
  if (gHeapStart != gAllocationPointer) RewriteHeapRefs(HeapHost(gHeapStart), HeapHost(gAllocationPointer), rewrite);
  RewriteStackAndOtherRoots(rewrite);
  RefreshCachedPointers();
  RewriteGlobalFrames(rewrite);
}

void MarkAndQueue(Ref ref) {
  if (!IsInHeap(ref)) return;
  uint32_t object = RefToPointer(ref);
  uint8_t* flags = HeapHost(object);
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
    RewriteObjectRefs(HeapHost(object), mark);
  }
}

uint32_t ForwardingIndex(uint32_t object) { return (object - gHeapStart) >> 3; }

// The side tables, sized for the largest number of objects the heap holds.
void SizeSideTables() {
  const size_t objects = ((gHeapEnd - gHeapStart) >> 3) + 1;
  if (forwarding.size() < objects) forwarding.resize(objects);
  if (survivors.capacity() < objects) survivors.reserve(objects);
  if (markStack.capacity() < objects) markStack.reserve(objects);
}

// Gives every survivor its new address and lists it; returns the new
// allocation pointer and whether any survivor moves.
uint32_t AssignNewAddresses(bool& anyMoves) {
  survivors.clear();
  uint32_t destination = gHeapStart;
  anyMoves = false;
  const uint8_t* const base = HeapHost(gHeapStart);
  const uint32_t used = gAllocationPointer - gHeapStart;
  for (uint32_t offset = 0; offset < used;) {
    const uint32_t header = LoadWord(base + offset);
    const uint32_t length = RoundUp8(header >> 8);
    if ((header & kMarkBit) != 0) {
      const uint32_t object = gHeapStart + offset;
      forwarding[offset >> 3] = destination;
      survivors.push_back(object);
      if (destination != object) anyMoves = true;
      destination += length;
    }
    offset += length;
  }
  return destination;
}

// A heap object's address after the collection, once every survivor has its
// new one; 0 for an object that dies.
uint32_t AddressAfterCollection(uint32_t object) {
  return (*HeapHost(object) & kMarkBit) != 0 ? forwarding[ForwardingIndex(object)] : 0;
}

// Slides every survivor, with its padding, to its new address and clears its
// mark bit; consecutive survivors move as one block.
void MoveSurvivors() {
  uint32_t runSource = 0, runDestination = 0, runLength = 0;
  auto flush = [&] {
    if (runLength != 0 && runSource != runDestination)
      std::memmove(HeapHost(runDestination), HeapHost(runSource), runLength);
    runLength = 0;
  };
  for (uint32_t object : survivors) {
    uint8_t* p = HeapHost(object);
    *p = static_cast<uint8_t>(*p & kKindMask);
    const uint32_t length = RoundUp8(LoadWord(p) >> 8);
    if (runLength != 0 && runSource + runLength != object) flush();
    if (runLength == 0) {
      runSource = object;
      runDestination = forwarding[ForwardingIndex(object)];
    }
    runLength += length;
  }
  flush();
}

// The message follows what the scripts printed before it, also where both
// streams go to one file.
void ReportFreeBytes(const char* when) {
  if (!gGCMessages) return;
  std::fflush(stdout);
  std::fprintf(stderr, "*** GCEntryPoint: %s %ld\n", when, static_cast<long>(static_cast<int32_t>(FreeBytes())));
}

void Collect(Ref* extraRoot) {
  ReportFreeBytes("before");
  SizeSideTables();
  MarkEverything(extraRoot);

  bool anyMoves = false;
  const uint32_t newAllocationPointer = AssignNewAddresses(anyMoves);
  // The symbol index follows its symbols and forgets those that die.
  ForwardSymbolIndex(AddressAfterCollection);
  if (anyMoves) {
    const uint32_t oldAllocationPointer = gAllocationPointer;
    auto forward = [oldAllocationPointer](Ref ref) {
      if (!IsInHeap(ref)) return ref;
      uint32_t object = RefToPointer(ref);
      if (object >= oldAllocationPointer || (*HeapHost(object) & kMarkBit) == 0) return ref;
      return PointerToRef(forwarding[ForwardingIndex(object)]);
    };
    for (uint32_t object : survivors) RewriteObjectRefs(HeapHost(object), forward);
    RewriteStackAndOtherRoots(forward);
    RewriteGlobalFrames(forward);
    if (extraRoot != nullptr) *extraRoot = forward(*extraRoot);
  }
  MoveSurvivors();
  gAllocationPointer = newAllocationPointer;
  NoteObjectMoves();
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
  NoteObjectMoves();
  RewriteEverywhere([oldRef, newRef](Ref ref) { return ref == oldRef ? newRef : ref; });
  ReindexAfterReplaceRef(oldRef, newRef);
  InvalidateAddressCaches();
}

void ShiftRefs(Ref limit, int32_t delta) {
  NoteObjectMoves();
  RewriteEverywhere(RefShift(limit, delta, gHeapStart, gHeapEnd));
  ShiftSymbolCaches(limit, delta);
}

void InvalidateAddressCaches() { InvalidateSymbolCache(); }

}  // namespace zvr
