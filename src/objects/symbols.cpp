// Symbol equality and InternSymbol. Interning answers a repeated text from a
// small direct-mapped cache of earlier answers, checked against the object it
// names; the cache is no root and is dropped whenever an answer could change
// (collection, resize, ReplaceRef, ShiftRefs, stores into binary objects).
#include "objects/symbols.h"

#include <cstring>
#include <string>

#include "memory/heap.h"

namespace zvr {

namespace {

constexpr uint32_t kCacheBits = 9;
constexpr uint32_t kCacheSize = 1u << kCacheBits;

struct CacheEntry {
  uint32_t hash;
  Ref symbol;  // 0: empty
};
CacheEntry symbolCache[kCacheSize];

// Whether the name held in the n bytes at a equals the 0-terminated text, the
// name ending at its 0 byte; a name without one within n bytes equals nothing.
bool BoundedNameEquals(const uint8_t* a, uint32_t n, const char* text) {
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t x = FoldSymbolByte(a[i]);
    uint8_t y = FoldSymbolByte(static_cast<uint8_t>(text[i]));
    if (x != y) return false;
    if (x == 0) return true;
  }
  return false;
}

uint32_t HashWord(uint32_t object) {
  uint32_t hash;
  std::memcpy(&hash, DataAddress(object), 4);
  return hash;
}

// The test of the heap walk: a binary symbol object with hash and name.
bool IsHeapSymbolFor(uint32_t object, uint32_t hash, const char* text) {
  return ObjectKind(object) == kKindBinary && ClassOrMap(object) == kSymbolClassMark && DataLength(object) >= 4 &&
         HashWord(object) == hash && SymbolObjectNamed(object, text);
}

}  // namespace

bool SymbolObjectNamed(uint32_t object, const char* text) {
  uint32_t length = DataLength(object);
  if (length < 4) return false;
  return BoundedNameEquals(DataAddress(object) + 4, length - 4, text);
}

bool SymbolsEqual(Ref a, Ref b) {
  if (a == b) return true;
  uint32_t x = RefToPointer(a);
  uint32_t y = RefToPointer(b);
  uint32_t lengthX = DataLength(x);
  uint32_t lengthY = DataLength(y);
  if (lengthX < 4 || lengthY < 4 || HashWord(x) != HashWord(y)) return false;
  const uint8_t* p = DataAddress(x) + 4;
  const uint8_t* q = DataAddress(y) + 4;
  uint32_t n = lengthX - 4 < lengthY - 4 ? lengthX - 4 : lengthY - 4;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t c = FoldSymbolByte(p[i]);
    if (c != FoldSymbolByte(q[i])) return false;
    if (c == 0) return true;
  }
  return false;
}

uint32_t gSymbolCacheGeneration = 1;

void InvalidateSymbolCache() {
  std::memset(symbolCache, 0, sizeof symbolCache);
  ++gSymbolCacheGeneration;
}

Ref InternSymbol(const char* text) {
  // A text inside the heap would be moved by the allocation below: copy it.
  const auto heapBytes = reinterpret_cast<uintptr_t>(gWindowHost[kHeapWindow]);
  const auto bytes = reinterpret_cast<uintptr_t>(text);
  if (heapBytes != 0 && bytes >= heapBytes && bytes - heapBytes < gHeapEnd - gHeapStart) {
    std::string copy(text);
    return InternSymbol(copy.c_str());
  }
  const uint32_t hash = SymbolHash(text);
  CacheEntry& entry = symbolCache[hash >> (32 - kCacheBits)];
  if (entry.symbol != 0 && entry.hash == hash) {
    uint32_t object = RefToPointer(entry.symbol);
    if (object >= gHeapStart && object < gAllocationPointer && IsHeapSymbolFor(object, hash, text)) return entry.symbol;
  }

  for (uint32_t object = FirstObject(); object != 0; object = NextObject(object)) {
    if (IsHeapSymbolFor(object, hash, text)) {
      entry = {hash, PointerToRef(object)};
      return entry.symbol;
    }
  }

  const uint32_t length = static_cast<uint32_t>(std::strlen(text));
  const uint32_t object = AllocateObject(length + 5, kKindBinary);
  SetClassOrMap(object, kSymbolClassMark);
  std::memcpy(DataAddress(object), &hash, 4);
  std::memcpy(DataAddress(object) + 4, text, length + 1);
  // The allocation may have dropped the cache; the new symbol is the answer
  // from now on, being the only match in the heap.
  symbolCache[hash >> (32 - kCacheBits)] = {hash, PointerToRef(object)};
  return PointerToRef(object);
}

}  // namespace zvr
