// The memory windows and the heap block: obtaining it at start, releasing it
// at exit, and the heap bounds that every read-only test reads.
#include <cstdlib>

#include "memory/gc.h"
#include "memory/heap.h"

namespace zvr {

uint8_t* gWindowHost[kWindowCount] = {};
uint32_t gHeapStart = 0;
uint32_t gHeapEnd = 0;
uint32_t gAllocationPointer = 0;

namespace {
uint8_t* heapBlock = nullptr;
}

bool CreateHeap(uint32_t size) {
  if (size == 0) return false;
  // Aligned to 8 already, so heap start is the block itself; 8 spare bytes
  // keep a word read at the very end inside the block.
  heapBlock = static_cast<uint8_t*>(std::aligned_alloc(8, RoundUp8(size) + 8));
  if (heapBlock == nullptr) return false;
  gWindowHost[kHeapWindow] = heapBlock;
  gHeapStart = kHeapBase;
  gHeapEnd = kHeapBase + size;
  gAllocationPointer = gHeapStart;
  InvalidateAddressCaches();  // nothing cached of an earlier heap holds
  return true;
}

void ReleaseHeap() {
  std::free(heapBlock);
  heapBlock = nullptr;
  gWindowHost[kHeapWindow] = nullptr;
  gHeapStart = gHeapEnd = gAllocationPointer = 0;
  InvalidateAddressCaches();
}

}  // namespace zvr
