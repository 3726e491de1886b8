// Symbol equality and InternSymbol, which asks the index of the heap's
// symbols (symbol_index.h) and makes a symbol only when the index has none.
// The class tests of reals and strings keep their answers for one symbol
// generation, which a new generation ends whenever an answer could change
// (collection, ReplaceRef, a resize or store that touches a symbol object);
// their Refs are shifted with the objects when a resize slides the heap.
#include "objects/symbols.h"

#include <cstring>
#include <string>

#include "memory/heap.h"
#include "objects/symbol_index.h"

namespace zvr {

namespace {

Ref ShiftedRef(Ref ref, Ref limit, uint32_t offset) { return IsInHeap(ref) && ref >= limit ? ref + offset : ref; }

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
  for (uint32_t& epoch : gLookupEpochs) ++epoch;
  if (++gSymbolCacheGeneration != 0) return;
  // Once in 2^32 generations the count wraps: everything that was tagged
  // with an earlier generation is forgotten outright.
  gSymbolCacheGeneration = 1;
  gRealClass.generation = gStringClass.generation = 0;
}

void NoteBinaryStore(uint32_t object) {
  if (ClassOrMap(object) != kSymbolClassMark) return;
  InvalidateSymbolCache();
  ReindexObject(object);
}

void NoteClassStore(uint32_t object, Ref oldClass) {
  InvalidateSymbolCache();
  ReindexAfterClassStore(object, oldClass);
}

void ShiftSymbolCaches(Ref limit, int32_t delta) {
  const uint32_t offset = static_cast<uint32_t>(delta);
  ShiftSymbolIndex(limit, delta);
  for (KnownClass* k : {&gRealClass, &gStringClass}) {
    if (k->generation != gSymbolCacheGeneration) continue;
    for (Ref& ref : k->refs) ref = ShiftedRef(ref, limit, offset);
  }
}

KnownClass gRealClass = {"Real", {0, 0}, 0, 0};
KnownClass gStringClass = {"String", {0, 0}, 0, 0};

bool IsKnownClassSlow(Ref cls, KnownClass& known) {
  if (!IsSymbolNamed(cls, known.text)) return false;
  // Only a binary symbol object is remembered: the stores that could rename
  // one start a new generation. (An array or frame whose class word is the
  // symbol mark also reads as a symbol, but its slots change freely.)
  if (ObjectKind(RefToPointer(cls)) != kKindBinary) return true;
  if (known.generation != gSymbolCacheGeneration) {
    known.generation = gSymbolCacheGeneration;
    known.refs[0] = known.refs[1] = cls;
    return true;
  }
  known.refs[known.next] = cls;
  known.next ^= 1;
  return true;
}

Ref InternSymbol(const char* text) {
  // A text inside the heap would be moved by the allocation below: copy it.
  const auto heapBytes = reinterpret_cast<uintptr_t>(WindowHost(kHeapWindow));
  const auto bytes = reinterpret_cast<uintptr_t>(text);
  if (heapBytes != 0 && bytes >= heapBytes && bytes - heapBytes < gHeapEnd - gHeapStart) {
    std::string copy(text);
    return InternSymbol(copy.c_str());
  }
  const uint32_t hash = SymbolHash(text);
  const uint32_t found = FindIndexedSymbol(hash, text);
#ifdef ZVR_CHECK_SYMBOL_INDEX
  CheckSymbolAnswer(text, found);
#endif
  if (found != 0) return PointerToRef(found);

  const uint32_t length = static_cast<uint32_t>(std::strlen(text));
  const uint32_t object = AllocateObject(length + 5, kKindBinary);
  SetClassOrMap(object, kSymbolClassMark);
  std::memcpy(DataAddress(object), &hash, 4);
  std::memcpy(DataAddress(object) + 4, text, length + 1);
  IndexNewObject(object);
  return PointerToRef(object);
}

}  // namespace zvr
