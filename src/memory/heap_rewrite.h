// Rewriting the Refs that heap objects hold, for ReplaceRef and ShiftRefs
// (gc.h): the walk over the words of each object that can hold a Ref, and the
// test of ShiftRefs on one word as a single unsigned comparison. Both work
// through host pointers into the heap block and read no byte outside the
// object they are in.
#pragma once

#include <bit>
#include <cstdint>

#include "memory/ref.h"

namespace zvr {

// The number of words of an object, from offset 8 on, that hold Refs: for an
// array or frame the class or map word and every slot after it, for a binary
// object its class word alone (its data are bytes), for other kinds none.
// (Every object is 12 bytes or more, so these words lie inside it.)
inline uint32_t RefWordCount(uint32_t header) {
  const uint8_t kind = static_cast<uint8_t>(header) & kKindMask;
  if (kind == kKindArray || kind == kKindFrame) return ((header >> 8) - kHeaderSize) / 4 + 1;
  return kind == kKindBinary ? 1 : 0;
}

// Applies rewrite, a pure function of one word, to every Ref field of the
// heap objects that lie from the host address p up to end (that of the
// allocation pointer), in heap order. Each field is rewritten on its own, so
// the order of the fields within an object does not matter; every field is
// stored back, changed or not, which keeps the loop free of branches (and
// lets the compiler take several words at once).
template <typename Rewrite>
inline void RewriteHeapRefs(uint8_t* p, uint8_t* const end, const Rewrite& rewrite) {
  while (p < end) {
    const uint32_t header = LoadRef(p);
    uint8_t* const last = p + 8 + 4 * RefWordCount(header);
    for (uint8_t* field = p + 8; field < last; field += 4) StoreRef(field, rewrite(LoadRef(field)));
    p += RoundUp8(header >> 8);
  }
}

// What ShiftRefs does to one word: a Ref that is IsInHeap and not below
// limit (unsigned) gets delta added to it, every other word stays.
//
// The Refs that move are the pointer Refs (low bits 01) from low, the least
// one that is neither below limit nor below heap start + 1, up to heap end
// (the Ref of the last heap address). Less low, each of them is a multiple
// of 4 below 4 * count, so that rotated right by 2 it is one of 0 to
// count - 1; a word with other low bits keeps one of them in bits 30 and 31,
// and a pointer Ref below low wraps to 2^32 - low or more, so both rotate to
// 2^30 - 2^27 or more, which no count reaches (heap end lies below 2^29).
class RefShift {
 public:
  RefShift(Ref limit, int32_t delta, uint32_t heapStart, uint32_t heapEnd)
      : offset_(static_cast<uint32_t>(delta)) {
    uint32_t first = limit > heapStart + 1 ? limit : heapStart + 1;
    if (first > heapEnd) return;  // no Ref moves
    first = ((first + 2) & ~3u) + 1;  // the least pointer Ref not below it
    if (first > heapEnd) return;
    low_ = first;
    count_ = ((heapEnd - first) >> 2) + 1;
  }

  bool Moves(Ref ref) const { return std::rotr(ref - low_, 2) < count_; }
  Ref operator()(Ref ref) const { return Moves(ref) ? ref + offset_ : ref; }

 private:
  uint32_t low_ = 1;
  uint32_t count_ = 0;
  uint32_t offset_;
};

}  // namespace zvr
