// The memory windows and the heap block: obtaining it at start, releasing it
// at exit, and the heap bounds that every read-only test reads.
#include <cstdlib>

#include "memory/gc.h"
#include "memory/heap.h"
#include "objects/symbol_index.h"

namespace zvr {

// Every window starts in no use: its host address is nullptr.
#define ZVR_UNUSED_WINDOW(window) (uintptr_t{0} - WindowBase(window))
uintptr_t gWindowBias[kWindowCount] = {
    ZVR_UNUSED_WINDOW(0),  ZVR_UNUSED_WINDOW(1),  ZVR_UNUSED_WINDOW(2),  ZVR_UNUSED_WINDOW(3),
    ZVR_UNUSED_WINDOW(4),  ZVR_UNUSED_WINDOW(5),  ZVR_UNUSED_WINDOW(6),  ZVR_UNUSED_WINDOW(7),
    ZVR_UNUSED_WINDOW(8),  ZVR_UNUSED_WINDOW(9),  ZVR_UNUSED_WINDOW(10), ZVR_UNUSED_WINDOW(11),
    ZVR_UNUSED_WINDOW(12), ZVR_UNUSED_WINDOW(13), ZVR_UNUSED_WINDOW(14), ZVR_UNUSED_WINDOW(15),
};
#undef ZVR_UNUSED_WINDOW
static_assert(kWindowCount == 16);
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
  SetWindowHost(kHeapWindow, heapBlock);
  gHeapStart = kHeapBase;
  gHeapEnd = kHeapBase + size;
  gAllocationPointer = gHeapStart;
  ClearSymbolIndex();
  InvalidateAddressCaches();  // nothing cached of an earlier heap holds
  return true;
}

void ReleaseHeap() {
  std::free(heapBlock);
  heapBlock = nullptr;
  SetWindowHost(kHeapWindow, nullptr);
  gHeapStart = gHeapEnd = gAllocationPointer = 0;
  ClearSymbolIndex();
  InvalidateAddressCaches();
}

}  // namespace zvr
