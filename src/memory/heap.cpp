// Allocation, resizing, cloning and the heap walk. (Being written.)
#include "memory/heap.h"
#include "startup/fatal.h"
namespace zvr {
uint32_t AllocateObject(uint32_t, uint8_t) { FatalError("AllocateObject: not written yet"); }
void ResizeObject(uint32_t, uint32_t) { FatalError("ResizeObject: not written yet"); }
Ref CloneObject(Ref) { FatalError("CloneObject: not written yet"); }
uint32_t FreeBytes() { return gHeapEnd - gAllocationPointer; }
uint32_t FirstObject() { return 0; }
uint32_t NextObject(uint32_t) { return 0; }
}  // namespace zvr
