// The heap part of ShiftRefs, with the stretches it remembers below the
// resized object: runs of whole objects, each with a copy of its bytes as the
// pass left them and, once a later pass found them unchanged, the highest
// heap Ref among its Ref words. A stretch whose bytes still equal its copy,
// and whose first byte the walk reaches from heap start object by object or
// over such stretches, holds exactly the objects and Refs it held then. When
// its highest Ref lies below the limit, nothing in it moves and the pass goes
// over it with one comparison of bytes instead of a walk. Every store, resize
// or collection that touched it shows in that comparison, so the skip is
// exact though nothing reports stores. The resized object and the objects
// that moved are walked as they are and not remembered.
#include "memory/heap_shift.h"

#include <bit>
#include <cstring>
#include <vector>

namespace zvr {

namespace {

// A stretch ends with the object that makes it this long or longer.
constexpr uint32_t kStretchBytes = 256;

// Stretches that nothing touched are joined up to this many bytes.
constexpr uint32_t kMergedBytes = 4096;

// The highest Ref of a stretch before a pass has found it: above every Ref.
constexpr Ref kNotFound = 0xFFFFFFFF;

struct Stretch {
  uint32_t begin;  // offset from heap start of its first object
  uint32_t end;    // offset of the rounded end of its last object
  Ref highest;     // the highest Ref into the heap's window among its Ref words (0 for none), or kNotFound
};

// In heap order, each beginning where the one before ends, the first at 0;
// they end below the object resized last.
std::vector<Stretch> stretches;
// The list a pass makes in place of the other (kept for its room).
std::vector<Stretch> nextStretches;
// Each stretch's bytes, at the stretch's own offsets.
std::vector<uint8_t> copies;

// ref when it is a pointer into the heap's window (every Ref that a shift
// can move is one), else 0. As in RefShift: less the window's first pointer,
// the window's pointers are the multiples of 4 below the window's size.
inline Ref HeapWindowPointerOrZero(Ref ref) {
  constexpr uint32_t kWindowPointers = (kWindowOffsetMask + 1) / 4;
  return std::rotr(ref - PointerToRef(kHeapBase), 2) < kWindowPointers ? ref : 0;
}

// The highest heap-window Ref among the Ref words of the objects from p up
// to end.
Ref HighestHeapRef(const uint8_t* p, const uint8_t* const end) {
  Ref highest = 0;
  while (p < end) {
    const uint32_t header = LoadRef(p);
    const uint8_t* const last = p + 8 + 4 * RefWordCount(header);
    for (const uint8_t* field = p + 8; field < last; field += 4) {
      const Ref pointer = HeapWindowPointerOrZero(LoadRef(field));
      highest = pointer > highest ? pointer : highest;
    }
    p += RoundUp8(header >> 8);
  }
  return highest;
}

}  // namespace

void ShiftHeapRefs(const RefShift shift, Ref limit, int32_t delta) {
  const uint32_t unmovedEnd = RefToPointer(limit) + static_cast<uint32_t>(delta);
  const uint32_t used = gAllocationPointer - gHeapStart;
  if (used == 0) return;
  uint8_t* const heap = HostAddress(gHeapStart);
  const uint32_t heapSize = gHeapEnd - gHeapStart;
  if (copies.size() < heapSize) copies.resize(heapSize);
  uint32_t unmoved = unmovedEnd < gHeapStart ? 0 : unmovedEnd - gHeapStart;
  if (unmoved > used) unmoved = used;
  auto takeCopy = [&](const Stretch& stretch) {
    std::memcpy(copies.data() + stretch.begin, heap + stretch.begin, stretch.end - stretch.begin);
  };

  nextStretches.clear();
  size_t next = 0;  // the first remembered stretch that the walk has not passed
  uint32_t offset = 0;
  // The stretch being made of objects walked one by one.
  bool open = false;
  Stretch made = {0, 0, kNotFound};
  auto closeMade = [&] {
    if (!open) return;
    made.end = offset;
    takeCopy(made);
    nextStretches.push_back(made);
    open = false;
  };

  while (offset < unmoved) {
    while (next < stretches.size() && stretches[next].begin < offset) ++next;
    if (next < stretches.size()) {
      Stretch kept = stretches[next];
      if (kept.begin == offset && kept.end <= unmoved &&
          std::memcmp(heap + kept.begin, copies.data() + kept.begin, kept.end - kept.begin) == 0) {
        ++next;
        closeMade();
        if (kept.highest == kNotFound) kept.highest = HighestHeapRef(heap + kept.begin, heap + kept.end);
        if (kept.highest >= limit) {
          // Some of its Refs move: its objects, as the copy holds them.
          RewriteHeapRefs(heap + kept.begin, heap + kept.end, shift);
          takeCopy(kept);
          kept.highest = kNotFound;
        }
        // Two stretches in a row that nothing touched become one, up to a
        // size: what stays unchanged is gone over in fewer comparisons.
        if (kept.highest != kNotFound && !nextStretches.empty()) {
          Stretch& last = nextStretches.back();
          if (last.end == kept.begin && last.highest != kNotFound && kept.end - last.begin <= kMergedBytes) {
            last.end = kept.end;
            last.highest = last.highest > kept.highest ? last.highest : kept.highest;
            offset = kept.end;
            continue;
          }
        }
        nextStretches.push_back(kept);
        offset = kept.end;
        continue;
      }
    }
    // The last object below the point, the resized one, changes with every
    // resize: it goes with the objects that moved.
    if (offset + RoundUp8(LoadRef(heap + offset) >> 8) >= unmoved) break;
    if (!open) {
      open = true;
      made = {offset, offset, kNotFound};
    }
    offset += RewriteObjectRefWords(heap + offset, shift);
    if (offset - made.begin >= kStretchBytes) closeMade();
  }
  closeMade();
  stretches.swap(nextStretches);

  // The resized object and the objects that moved.
  if (offset < used) RewriteHeapRefs(heap + offset, heap + used, shift);
}

}  // namespace zvr
