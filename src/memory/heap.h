// The heap: one fixed block in memory window 1, filled from the bottom by
// bump allocation, objects 8-byte aligned with no gaps but their padding.
// Objects grow and shrink in place by sliding everything above them; space
// comes back only through the collector (gc.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "interp/stacks.h"
#include "memory/ref.h"
#include "objects/symbol_index.h"

namespace zvr {

// Whether AllocateObject and ResizeObject collect at every call, before their
// own work, so that a Ref held across an allocation outside a root shows up
// at once. On by default in the ZVR_GC_STRESS build, off otherwise; unit
// tests switch it on and off around what they check. (Option G then reports
// every one of those extra collections, so its output differs.)
extern bool gStressCollections;

// Counts the events after which object addresses or sizes may differ from
// what was read before: collections, resizes and ReplaceRef. Caches of
// derived addresses compare it with the count they were taken at.
extern uint32_t gObjectMoves;
// The lookup epochs, one word for each kind of remembered lookup answer:
// each steps at every event that may change such an answer, so that an
// answer holds while its epoch is the one it was found at. kSymbolsEpoch
// steps with every new symbol generation (the answer lies wholly in
// packages, a symbol may have been renamed); kMovesEpoch with those and
// every count of gObjectMoves (a name or a map in the heap may have moved);
// kStoresEpoch with all of those and every store into a slot of an existing
// heap array (element stores, set-aref, the iterator's updates), any of
// which may be a frame map. All of them only step forward.
enum LookupEpoch : uint32_t { kSymbolsEpoch, kMovesEpoch, kStoresEpoch, kLookupEpochs };
extern uint32_t gLookupEpochs[kLookupEpochs];
inline void NoteObjectMoves() {
  ++gObjectMoves;
  ++gLookupEpochs[kMovesEpoch];
  ++gLookupEpochs[kStoresEpoch];
}
inline void NoteArrayStore() { ++gLookupEpochs[kStoresEpoch]; }

// Obtains a block for a heap of size bytes and makes it window 1. A size of
// 0 obtains none. Returns whether the block was obtained.
bool CreateHeap(uint32_t size);
// Releases the heap block (at exit).
void ReleaseHeap();

// Returns the address (not the Ref) of a new heap object with dataLength bytes
// of data; only its size and flags word is written. The caller stores valid
// Refs in the class or map word and every slot before it allocates again.
// May run the collector; stops with "AllocateObject: GC done, still not enough memory".
inline uint32_t AllocateObject(uint32_t dataLength, uint8_t flags);
// AllocateObject when the heap may be short or every allocation collects.
uint32_t AllocateObjectCollecting(uint32_t dataLength, uint8_t flags);

// Gives a heap object newDataLength bytes of data, in place. May run the
// collector: the caller keeps the object's Ref in a root and takes its address
// again afterwards.
void ResizeObject(uint32_t object, uint32_t newDataLength);

// A byte-for-byte copy, header included, of the object that ref designates,
// made in the heap. May run the collector; ref is protected meanwhile.
inline Ref CloneObject(Ref ref);
// CloneObject when the heap may be short or every allocation collects, once
// the entry that protects ref is known to fit.
Ref CloneObjectCollecting(Ref ref);

uint32_t FreeBytes();
// Heap walk: 0 stands for "no object".
uint32_t FirstObject();
uint32_t NextObject(uint32_t object);

// The common case at once: no collection at every allocation, and room for
// the object below heap end. (The allocation pointer lies in window 1, below
// 0x20000000, so the sum with a data length the header can hold cannot wrap.)
// Returns the address of the space taken, its header not yet written, or 0
// when the slow path must run.
inline uint32_t TakeSpaceWithoutCollecting(uint32_t dataLength) {
  if (!gStressCollections && dataLength <= kMaxDataLength) {
    const uint32_t object = gAllocationPointer;
    const uint32_t end = RoundUp8(object + dataLength + kHeaderSize);
    if (end < gHeapEnd) {
      gAllocationPointer = end;
      return object;
    }
  }
  return 0;
}

// A copy of a symbol is a new symbol, which the symbol index must hold.
inline void NoteObjectCopied(uint32_t copy) {
  if (ClassOrMap(copy) == kSymbolClassMark) IndexNewObject(copy);
}

inline uint32_t AllocateObject(uint32_t dataLength, uint8_t flags) {
  const uint32_t object = TakeSpaceWithoutCollecting(dataLength);
  if (object == 0) return AllocateObjectCollecting(dataLength, flags);
  WriteWord(object, ((dataLength + kHeaderSize) << 8) | flags);
  return object;
}

// size bytes (from part up to 2 * part) as their first and last part bytes.
template <uint32_t part>
inline void CopyEnds(uint8_t* target, const uint8_t* source, uint32_t size) {
  uint8_t first[part], last[part];
  std::memcpy(first, source, part);
  std::memcpy(last, source + size - part, part);
  std::memcpy(target, first, part);
  std::memcpy(target + size - part, last, part);
}

inline Ref CloneObject(Ref ref) {
  const uint8_t* source = HostAddress(RefToPointer(ref));
  const uint32_t size = HostHeader(source) >> 8;
  // Without a collection ref needs no protection, but the entry that would
  // protect it must fit all the same; the entry above the top is left as
  // the push and pop would leave it.
  if (gRefTop >= kRefStackSize - 1) RefStackOverflow();
  if (const uint32_t copy = TakeSpaceWithoutCollecting(size - kHeaderSize)) {
    gRefStack[gRefTop + 1] = ref;
    uint8_t* target = HostAddress(copy);
    if (size <= 32) {
      // Every object has 12 bytes or more; most copies (argFrames) are
      // small: the first and the last 8 or 16 bytes, which may overlap,
      // cover them without a call.
      if (size > 16) {
        CopyEnds<16>(target, source, size);
      } else {
        CopyEnds<8>(target, source, size);
      }
    } else {
      std::memcpy(target, source, size);
    }
    NoteObjectCopied(copy);
    return PointerToRef(copy);
  }
  return CloneObjectCollecting(ref);
}

}  // namespace zvr
